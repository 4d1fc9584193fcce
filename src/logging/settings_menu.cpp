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

#include <algorithm>
#include <array>
#include <string>

namespace chat3 {

namespace {

constexpr int SettingsFunction = 36;
constexpr int QuietPollsNeeded = 4;

constexpr std::string_view MenuItems =
    "記録パス 選択ﾌｧｲﾙ エ_コ_ー マ_ウ_ス ハンドル 通信速度 ログ記録 コマンド 受信ベル";

ScreenPosition anchor() {
    return labelPosition(SettingsFunction);
}

struct ValueList {
    int item;
    std::string_view items;
    std::string_view title;
    int count;
    uint16_t EnvironmentSettings::*field;
};

// The items whose own list sets one field to the chosen number less one.
constexpr std::array<ValueList, 5> ValueLists = {{
    {3, "/ECHO_ON /ECHO_OFF", "エコー", 2, &EnvironmentSettings::echoSetting},
    {4, "使用しない 使用_する", "マウス", 2, &EnvironmentSettings::mouseEnabled},
    {7, "記_録_し_な_い メッセージのみ コマンドもする", "メッセージ記録", 3,
     &EnvironmentSettings::messageRecording},
    {8, "表示しない 表示_する", "コマンド", 2, &EnvironmentSettings::showCommands},
    {9, "_鳴らさない _鳴__ら__す 新人は鳴らす", "受信ベル", 3, &EnvironmentSettings::receiveBell},
}};

const ValueList* valueListOf(int item) {
    for (const ValueList& list : ValueLists)
        if (list.item == item) return &list;
    return nullptr;
}

// The list of a value item, starting on the item that shows the field.
void chooseValue(const ValueList& list) {
    int initial = std::clamp(EnvironmentRecord.*list.field + 1, 1, list.count);
    int chosen = choiceMenu(sj(list.items), sj(list.title), anchor(), initial);
    if (chosen != 0) applySettingChoice(list.item, chosen);
}

void runItem(int item) {
    EnvironmentSettings& record = EnvironmentRecord;
    if (const ValueList* list = valueListOf(item)) {
        chooseValue(*list);
        return;
    }
    switch (item) {
    case 1: {
        DialogueResult entered = askPath(sj("記録ファイルパス名"), record.logDirectory);
        if (entered.accepted) applyLogDirectory(entered.path);
        break;
    }
    case 2: {
        DialogueResult entered = askFileName(sj("選択ファイル名"), record.selectionFile, ".SEL");
        if (entered.accepted) applySelectionFile(entered.path);
        break;
    }
    case 5: chooseDelimiter(anchor()); break;
    case 6: chooseLineSpeed(); break;
    default: break;
    }
}

// Keys of an auto-repeat may still be arriving when the menu opens.
void discardArrivingKeys() {
    for (int quiet = 0; quiet < QuietPollsNeeded;) quiet = services::pollKey() ? 0 : quiet + 1;
}

} // namespace

void applySettingChoice(int item, int chosen) {
    const ValueList* list = valueListOf(item);
    if (list == nullptr || chosen < 1 || chosen > list->count) return;
    EnvironmentSettings& record = EnvironmentRecord;
    uint16_t value = static_cast<uint16_t>(chosen - 1);
    switch (item) {
    case 4:
        showMessage(sj("設定中"));
        hidePointer();
        stopMouse();
        record.mouseEnabled = value;
        startMouse();
        clearMessage();
        break;
    case 7:
        closeLog();
        record.messageRecording = value;
        if (value != 0) openLog(1);
        break;
    default: record.*list->field = value; break;
    }
}

void applyLogDirectory(std::string_view path) {
    // The log is closed while the field still names the directory it is in.
    closeLog();
    EnvironmentRecord.logDirectory.assign(path);
    openLog(0);
}

void applySelectionFile(std::string_view path) {
    EnvironmentRecord.selectionFile.assign(path);
    SelectionList.selectionStamp = 0;
    loadSelectionFile();
}

void settingsMenu() {
    hidePointer();
    discardArrivingKeys();
    discardPendingInput();
    runChoiceMenu(sj(MenuItems), sj("環境変更"), anchor(),
                  [](int item, ScreenPosition) { runItem(item); });
}

} // namespace chat3
