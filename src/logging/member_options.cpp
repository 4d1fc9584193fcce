// Member options (function 25), the hand-over of a member, a selection line
// or a canned message into the input line (functions 24, 26, 28), storing the
// input line as a canned message (27), and the extra names of HANDLE.TXT.
#include "logging/member_options.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "screen/addressing.h"
#include "screen/canned_messages.h"
#include "screen/input_line.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/file_services.h"
#include "services/keyboard.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"

#include <string>

namespace chat3 {

namespace {

constexpr std::string_view MenuTitle = "\x83\x81\x83\x93\x83\x6F"; // メンバ
constexpr std::string_view MenuItems =
    "\x83\x4E\x83\x8A\x83\x41 \x8C\x68__\x8F\xCC \x91\x97__\x90\x4D"; // クリア 敬__称 送__信
constexpr std::string_view ClearNotice = "\x83\x4E\x83\x8A\x83\x41";  // クリア
constexpr std::string_view HonorificTitle = "\x8C\x68\x81\x40\x8F\xCC"; // 敬　称
constexpr std::string_view HonorificItems =
    "(\x82\xB3\x82\xF1)\x96\xB3\x82\xB5 (\x82\xB3\x82\xF1)\x97\x4C\x82\xE8"; // (さん)無し
                                                                             // (さん)有り
constexpr std::string_view SendTitle = "\x91\x97\x81\x40\x90\x4D";           // 送　信
constexpr std::string_view SendItems = "_\x82\xB7\x82\xE9 \x82\xB5\x82\xC8\x82\xA2"; // _する しない
constexpr std::string_view MemberTitle = "\x83\x81\x83\x93\x83\x6F\x91\x49\x91\xF0"; // メンバ選択

// A two-item setting: the menu opens on its value, ESC leaves it.
void chooseSetting(uint16_t& setting, std::string_view items, std::string_view title,
                   ScreenPosition anchor) {
    int chosen = choiceMenu(items, title, anchor, setting != 0 ? 2 : 1);
    if (chosen != 0) setting = static_cast<uint16_t>(chosen - 1);
}

bool occursIn(std::string_view text, std::string_view name) {
    return !name.empty() && sjis::findTextOffset(text, name) != std::string_view::npos;
}

void runMemberOptionsItem(int item, ScreenPosition anchor) {
    switch (item) {
    case 1:
        flashMessage(ClearNotice);
        resetMemberList();
        break;
    case 2:
        chooseSetting(EnvironmentRecord.honorific, HonorificItems, HonorificTitle, anchor);
        break;
    case 3: chooseSetting(EnvironmentRecord.sendOnSelect, SendItems, SendTitle, anchor); break;
    default: break;
    }
}

} // namespace

void memberOptionsMenu() {
    prepareForPopup();
    runChoiceMenu(MenuItems, MenuTitle, labelPosition(25), runMemberOptionsItem);
}

ShortText memberTypeAhead(std::string_view handle, bool ctrlHeld) {
    if (handle.empty()) return {};
    ShortText tag = addressTag(handle);
    // Sending at once is the default; Ctrl held while choosing turns it
    // around, and so does the "送　信" setting.
    bool onlyType = (EnvironmentRecord.sendOnSelect == 1) != ctrlHeld;
    if (!tag.empty() && !onlyType) tag.append("\r");
    return tag;
}

void selectMemberIntoLine() {
    prepareForPopup();
    SjisText<20> handle = chooseMember(MemberTitle, labelPosition(24), 0);
    services::TypeAheadText = memberTypeAhead(handle, chosenWithCtrl());
}

void chooseSelectionLine() {
    prepareForPopup();
    services::TypeAheadText = chooseSelection(labelPosition(26));
}

void storeCannedMessage() {
    registerMessage(currentInputText());
}

void chooseCannedMessage() {
    prepareForPopup();
    services::TypeAheadText = chooseMessage(labelPosition(28));
}

void loadAddressNames() {
    AddressNameCount = 0;
    for (auto& name : AddressNames) name.clear();
    std::string path(programFile("HANDLE.TXT").view());
    if (!openLines(path)) {
        services::clearError();
        return;
    }
    while (AddressNameCount < AddressNamesMax && readLine()) {
        std::string_view line = LineFileText.view();
        FittedText head = fitToWidth(line, 20);
        AddressNames[AddressNameCount++].assignTruncated(head);
    }
    closeLines();
}

int addressedToUser(std::string_view text) {
    if (EnvironmentRecord.highlightOwnAddressed == 0) return 0;
    if (occursIn(text, sjis::trimRight(OwnHandle.view()))) return 2;
    for (int i = 0; i < AddressNameCount; ++i)
        if (occursIn(text, AddressNames[i])) return 2;
    return 0;
}

} // namespace chat3
