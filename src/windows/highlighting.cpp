// The highlight list and the menu of function 23. The emphasis itself is
// applied by the receive path to the full-width area and the back-scroll
// buffer; the chat windows always stay in the normal attribute.
#include "windows/highlighting.h"

#include "app/environment.h"
#include "screen/addressing.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/screen_services.h"
#include "traffic/member_list.h"

namespace chat3 {

namespace {

constexpr int HighlightFunction = 23;

constexpr std::string_view MenuTitle = "\x8B\xAD\x92\xB2\x95\x5C\x8E\xA6"; // 強調表示
// The order of the four items must match cases 1 to 4 of runHighlightItem.
constexpr std::string_view MenuItems =
    "_\x93\x6F__\x98\x5E _\x8D\xED__\x8F\x9C _\x83\x4E\x83\x8A\x83\x41 "
    "_\x8E\xA9\x95\xAA\x88\xB6"; // _登__録 _削__除 _クリア _自分宛
constexpr std::string_view RegisterTitle =
    "\x8B\xAD\x92\xB2\x95\x5C\x8E\xA6\x93\x6F\x98\x5E"; // 強調表示登録
constexpr std::string_view DeleteTitle =
    "\x8B\xAD\x92\xB2\x95\x5C\x8E\xA6\x8D\xED\x8F\x9C"; // 強調表示削除
constexpr std::string_view ClearTitle = "\x91\x53\x83\x6E\x83\x93\x83\x68\x83\x8B"; // 全ハンドル
// The "off" item comes first: chooseOwnAddressed stores the item number less one.
constexpr std::string_view OwnItems =
    "\x8B\xAD\x92\xB2\x82\xB5\x82\xC8\x82\xA2 \x8B\xAD\x92\xB2_\x82\xB7\x82\xE9"; // 強調しない
                                                                                  // 強調_する
constexpr std::string_view OwnTitle = "\x8E\xA9\x95\xAA\x88\xB6\x94\xAD\x8C\xBE"; // 自分宛発言
constexpr std::string_view ListFull =
    "\x93\x6F\x98\x5E\x90\x94\x8C\xC0\x8A\x45\x82\xC5\x82\xB7"; // 登録数限界です

void registerHighlight(ScreenPosition anchor) {
    // Finds the first free entry, with -1 meaning none. A full list is reported before the user is
    // asked to choose a member.
    int empty = -1;
    for (int i = 0; i < HighlightEntries && empty < 0; ++i)
        if (HighlightList[i].empty()) empty = i;
    if (empty < 0) {
        showAlert(ListFull);
        return;
    }
    if (realMemberCount() == 0) {
        services::consoleBeep();
        return;
    }
    SjisText<20> handle = chooseMember(RegisterTitle, anchor, 2);
    // An empty handle means no member was chosen; the free entry then stays free.
    if (handle.empty()) return;
    HighlightList[empty] = handle;
    flashRegistered();
}

void deleteHighlight(ScreenPosition anchor) {
    // Free entries can lie between used ones, so items need a map back: with entries 0 and 3 in
    // use, item 2 leads to entry 3.
    std::array<int, HighlightEntries> entryOfItem{};
    int items = 0;
    beginList(DeleteTitle, anchor);
    for (int i = 0; i < HighlightEntries; ++i) {
        if (HighlightList[i].empty()) continue;
        addItem(HighlightList[i]);
        entryOfItem[items++] = i;
    }
    // The list is already begun here but never run when it has no items.
    if (items == 0) {
        services::consoleBeep();
        return;
    }
    if (!runList(1)) return;
    int chosen = chosenIndex();
    if (chosen < 1 || chosen > items) return;
    // Clears the entry in place without moving the others; registerHighlight fills the gap later.
    HighlightList[entryOfItem[chosen - 1]].clear();
    flashDeleted();
}

void chooseOwnAddressed(ScreenPosition anchor) {
    // The setting is 0 or 1 while menu items count from 1: a stored 1 preselects item 2, and
    // choosing item 1 stores 0. A result of 0 keeps the setting.
    int current = EnvironmentRecord.highlightOwnAddressed != 0 ? 2 : 1;
    int chosen = choiceMenu(OwnItems, OwnTitle, anchor, current);
    if (chosen != 0) EnvironmentRecord.highlightOwnAddressed = static_cast<uint16_t>(chosen - 1);
}

// Called back by runChoiceMenu with the chosen item; the anchor is passed on so that the follow-up
// lists and boxes open at the same place.
void runHighlightItem(int item, ScreenPosition anchor) {
    switch (item) {
    case 1: registerHighlight(anchor); break;
    case 2: deleteHighlight(anchor); break;
    case 3:
        if (confirmClear(ClearTitle, anchor))
            for (auto& entry : HighlightList) entry.clear();
        break;
    case 4: chooseOwnAddressed(anchor); break;
    default: break;
    }
}

} // namespace

int isHighlightedSpeaker(std::string_view handle) {
    // Free entries are empty too, so without this test an empty handle would match one of them in
    // the last loop.
    if (handle.empty()) return 0;
    // sameTwentyBytes gets bare pointers without a length, so both sides must be known to hold 20
    // bytes before it is called.
    if (handle.size() == 20) {
        // A speaker's handle always is; compared without a call per entry.
        for (const auto& entry : HighlightList)
            if (entry.size() == 20 && sameTwentyBytes(entry.view().data(), handle.data())) return 1;
        return 0;
    }
    // For any other length the whole text must be equal; a shortened handle does not match its
    // blank-filled entry.
    for (const auto& entry : HighlightList)
        if (entry.view() == handle) return 1;
    return 0;
}

void highlightMenu() {
    prepareForPopup();
    runChoiceMenu(MenuItems, MenuTitle, labelPosition(HighlightFunction), runHighlightItem);
}

} // namespace chat3
