// The settings menu. Each item runs its own list or dialogue; a change is
// applied at once (log reopened, mouse or line restarted) and saved with the
// environment at shutdown. A cancelled second-level list changes nothing.
#include "logging/settings_menu.h"

#include "app/environment.h"
#include "logging/log_file.h"
#include "logging/serial_setup.h"
#include "screen/addressing.h"
#include "screen/canned_messages.h"
#include "screen/file_selector.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/service_layer.h"

#include <string>

#include <algorithm>

namespace chat3 {

namespace {

// The program's texts are written here in UTF-8 and shown in Shift-JIS.
std::string sj(std::string_view utf8) {
    return sjis::fromUtf8(utf8);
}

constexpr int SettingsFunction = 36;
constexpr int QuietPollsNeeded = 4;

constexpr std::string_view MenuItems =
    "記録パス 選択ﾌｧｲﾙ エ_コ_ー マ_ウ_ス ハンドル 通信速度 ログ記録 コマンド 受信ベル";

ScreenPosition anchor() {
    return labelPosition(SettingsFunction);
}

// A second-level list starting on the item that shows the field's value;
// the field becomes the chosen number less one. False when cancelled.
bool chooseValue(std::string_view items, std::string_view title, int itemCount, uint16_t& field) {
    int initial = std::clamp(field + 1, 1, itemCount);
    int chosen = choiceMenu(items, title, anchor(), initial);
    if (chosen == 0) return false;
    field = static_cast<uint16_t>(chosen - 1);
    return true;
}

void changeLogDirectory() {
    EnvironmentSettings& record = EnvironmentRecord;
    DialogueResult entered = askPath(sj("記録ファイルパス名"), record.logDirectory);
    if (!entered.accepted) return;
    // The log is closed while the field still names the directory it is in.
    closeLog();
    record.logDirectory.assign(entered.path);
    openLog(0);
}

void changeSelectionFile() {
    EnvironmentSettings& record = EnvironmentRecord;
    DialogueResult entered = askFileName(sj("選択ファイル名"), record.selectionFile, ".SEL");
    if (!entered.accepted) return;
    record.selectionFile.assign(entered.path);
    SelectionList.selectionStamp = 0;
    loadSelectionFile();
}

void changeMouse() {
    uint16_t enabled = EnvironmentRecord.mouseEnabled;
    if (!chooseValue(sj("使用しない 使用_する"), sj("マウス"), 2, enabled)) return;
    showMessage(sj("設定中"));
    hidePointer();
    stopMouse();
    EnvironmentRecord.mouseEnabled = enabled;
    startMouse();
    clearMessage();
}

void changeRecording() {
    uint16_t recording = EnvironmentRecord.messageRecording;
    if (!chooseValue(sj("記_録_し_な_い メッセージのみ コマンドもする"), sj("メッセージ記録"), 3,
                     recording))
        return;
    closeLog();
    EnvironmentRecord.messageRecording = recording;
    if (recording != 0) openLog(1);
}

void runItem(int item) {
    EnvironmentSettings& record = EnvironmentRecord;
    switch (item) {
    case 1: changeLogDirectory(); break;
    case 2: changeSelectionFile(); break;
    case 3: chooseValue("/ECHO_ON /ECHO_OFF", sj("エコー"), 2, record.echoSetting); break;
    case 4: changeMouse(); break;
    case 5: chooseDelimiter(anchor()); break;
    case 6: chooseLineSpeed(); break;
    case 7: changeRecording(); break;
    case 8: chooseValue(sj("表示しない 表示_する"), sj("コマンド"), 2, record.showCommands); break;
    case 9:
        chooseValue(sj("_鳴らさない _鳴__ら__す 新人は鳴らす"), sj("受信ベル"), 3,
                    record.receiveBell);
        break;
    default: break;
    }
}

// Keys of an auto-repeat may still be arriving when the menu opens.
void discardArrivingKeys() {
    for (int quiet = 0; quiet < QuietPollsNeeded;) quiet = services::pollKey() ? 0 : quiet + 1;
}

} // namespace

void settingsMenu() {
    hidePointer();
    discardArrivingKeys();
    discardPendingInput();
    int current = 1;
    for (;;) {
        int chosen = choiceMenu(sj(MenuItems), sj("環境変更"), anchor(), current);
        if (chosen == 0) return;
        current = chosen;
        runItem(chosen);
    }
}

} // namespace chat3
