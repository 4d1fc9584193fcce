// The window menus: moving a speaker to the first window (function 43) and
// registering, deleting and clearing window members (function 44).
#include "windows/window_menus.h"

#include "app/environment.h"
#include "screen/addressing.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/screen_services.h"
#include "traffic/member_list.h"
#include "windows/window_registry.h"

#include <array>

namespace chat3 {

namespace {

constexpr int FrontFunction = 43;
constexpr int MenuFunction = 44;

constexpr std::string_view FrontTitle =
    "\x90\xE6\x93\xAA\x83\x45\x83\x43\x83\x93\x83\x68";                    // 先頭ウインド
constexpr std::string_view MenuTitle = "\x83\x45\x83\x43\x83\x93\x83\x68"; // ウインド
// The order of the four items must match cases 1 to 4 of runWindowItem.
constexpr std::string_view MenuItems =
    "_\x83\x81\x83\x93\x83\x6F\x93\x6F\x98\x5E _\x83\x81\x83\x93\x83\x6F\x8D\xED\x8F\x9C "
    "_\x91\x53\x95\x94\x83\x4E\x83\x8A\x83\x41 "
    "\x82\xBB\x82\xCC\x91\xBC\x83\x4E\x83\x8A\x83\x41"; // _メンバ登録 _メンバ削除 _全部クリア
                                                        // その他クリア
constexpr std::string_view RegisterTitle =
    "\x83\x45\x83\x43\x83\x93\x83\x68\x93\x6F\x98\x5E"; // ウインド登録
constexpr std::string_view DeleteTitle =
    "\x83\x45\x83\x43\x83\x93\x83\x68\x8D\xED\x8F\x9C"; // ウインド削除
constexpr std::string_view ClearAllTitle = "\x91\x53\x83\x45\x83\x43\x83\x93\x83\x68"; // 全ウインド
constexpr std::string_view ClearOthersTitle =
    "\x82\xBB\x82\xCC\x91\xBC\x83\x45\x83\x43\x83\x93\x83\x68"; // その他ウインド
constexpr std::string_view RegistryFull =
    "\x93\x6F\x98\x5E\x90\x94\x8C\xC0\x8A\x45\x82\xC5\x82\xB7"; // 登録数限界です

// Registering by hand works whatever automatic registration says, and leaves
// that setting as it was.
void registerMember(ScreenPosition anchor) {
    // There is no early return between here and the restoring line at the end, so each path,
    // including the beep and a cancelled choice, puts the setting back.
    uint16_t savedAutoRegister = EnvironmentRecord.autoRegister;
    EnvironmentRecord.autoRegister = 1;
    if (realMemberCount() == 0) {
        services::consoleBeep();
    } else {
        SjisText<20> handle = chooseMember(RegisterTitle, anchor, 2);
        if (!handle.empty()) {
            // With the setting on, lookupSlot can give a new handle a slot; 0 means that the
            // handle has none even so, which is reported as a full registry.
            if (lookupSlot(handle) == 0)
                showAlert(RegistryFull);
            else
                flashRegistered();
        }
    }
    EnvironmentRecord.autoRegister = savedAutoRegister;
}

void deleteMember() {
    int k = pickRegisteredSlot(DeleteTitle, MenuFunction);
    // 0 stands for an empty list as well as for a cancelled choice, so both beep.
    if (k == 0) {
        services::consoleBeep();
        return;
    }
    // The slots close up before the redraw, because the windows after the removed one now belong
    // to other speakers.
    removeSlot(k);
    redrawAllWindows();
    flashDeleted();
}

void runWindowItem(int item, ScreenPosition anchor) {
    switch (item) {
    case 1: registerMember(anchor); break;
    case 2: deleteMember(); break;
    case 3:
        // Nothing is cleared or redrawn unless the user confirms.
        if (confirmClear(ClearAllTitle, anchor)) {
            clearSpeakerSlots();
            redrawAllWindows();
        }
        break;
    case 4:
        if (confirmClear(ClearOthersTitle, anchor)) {
            clearCatchAllHistories();
            redrawAllWindows();
        }
        break;
    default: break;
    }
}

} // namespace

void moveSlotRecordToFront(int k) {
    // Slot 1 is already in front, and numbers outside the speaker slots are ignored.
    if (k <= 1 || k > SpeakerSlots) return;
    WindowSlots[ScratchSlot] = WindowSlots[k];
    // Runs downwards so that each record is copied before it is overwritten. For k = 4: 4 goes to
    // scratch, 3 to 4, 2 to 3, 1 to 2, then scratch to 1; slots from 5 on stay where they are.
    for (int i = k; i >= 2; --i) WindowSlots[i] = WindowSlots[i - 1];
    WindowSlots[1] = WindowSlots[ScratchSlot];
    // Leaves no second copy of the moved record in the scratch slot.
    WindowSlots[ScratchSlot] = WindowSlot{};
}

void removeSlot(int k) {
    if (k < 1 || k > SpeakerSlots) return;
    // Closes the gap and keeps the order of the rest: removing slot 3 moves 4 to 3, 5 to 4 and so
    // on. The last slot is then a duplicate of the one before it, or the removed record itself,
    // and is cleared below.
    for (int i = k; i < SpeakerSlots; ++i) WindowSlots[i] = WindowSlots[i + 1];
    clearSlot(SpeakerSlots);
}

// Returns the slot number, not the item number, or 0 when no slot is registered or none was
// picked. The caller calls prepareForPopup beforehand.
int pickRegisteredSlot(std::string_view title, int function) {
    std::array<int, SpeakerSlots> slotOfItem{};
    int items = 0;
    beginList(title, labelPosition(function));
    for (int k = 1; k <= SpeakerSlots; ++k) {
        if (WindowSlots[k].handle.empty()) continue;
        addItem(WindowSlots[k].handle);
        // Empty slots are left out of the list, so the map is needed to get from an item back to
        // its slot.
        slotOfItem[items++] = k;
    }
    if (items == 0 || !runList(1)) return 0;
    int chosen = chosenIndex();
    return chosen >= 1 && chosen <= items ? slotOfItem[chosen - 1] : 0;
}

void moveSlotToFront() {
    prepareForPopup();
    int k = pickRegisteredSlot(FrontTitle, FrontFunction);
    // Covers both 0, nothing picked, and 1, already in front; neither needs a redraw.
    if (k <= 1) return;
    moveSlotRecordToFront(k);
    redrawAllWindows();
}

void windowMenu() {
    prepareForPopup();
    // labelPosition ties the menu to the label of function 44; runWindowItem then receives the
    // chosen item.
    runChoiceMenu(MenuItems, MenuTitle, labelPosition(MenuFunction), runWindowItem);
}

} // namespace chat3
