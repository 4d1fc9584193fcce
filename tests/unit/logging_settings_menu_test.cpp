// The settings take effect as soon as an item's value is chosen: the field
// changes, and the log, the mouse and the selection file follow at once.
#include "logging/settings_menu.h"

#include "backlog_screen_test_support.h"
#include "logging/log_file.h"
#include "screen/canned_messages.h"
#include "support/temporary_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace chat3;
using namespace chat3::backlog_screen_testing;

namespace {

// Adds a directory of its own, with two subdirectories for the log to move between, to the screen
// fixture.
class SettingsTest : public BacklogScreenTest {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so TERM is still set when
    // the mouse is stopped there.
    TerminalTypeForMouse terminalType;
    std::filesystem::path directory;

    // The base part comes first because it resets the process-wide state that the tests then fill
    // in.
    void SetUp() override {
        BacklogScreenTest::SetUp();
        directory = testing_support::makeTemporaryDirectory("chat3-settings");
        ASSERT_FALSE(directory.empty());
        std::filesystem::create_directory(directory / "first");
        std::filesystem::create_directory(directory / "second");
    }
    // The log is closed before its directory is deleted, and the mouse is stopped so that neither
    // stays active in the next test of the process.
    void TearDown() override {
        closeLog();
        stopMouse();
        std::filesystem::remove_all(directory);
        BacklogScreenTest::TearDown();
    }
    // The closing slash is needed because the log's name is appended to the directory as it
    // stands.
    std::string dir(const char* name) const { return (directory / name).string() + "/"; }
    // Uses the name of the log opened last, so the check holds on any date.
    static bool logIn(const std::string& path) {
        return std::filesystem::exists(path + std::string(LogFileName.view()));
    }
};

TEST_F(SettingsTest, ValueItemsSetTheirFieldToTheChoiceLessOne) {
    struct Case {
        int item;
        int chosen;
        uint16_t EnvironmentSettings::*field;
        uint16_t expected;
    };
    // The first choice stores 0, the second 1, the third 2. The field is set to 7 before each
    // case, so a choice that stores 0 is also seen to have been written.
    const std::vector<Case> cases = {
        {3, 1, &EnvironmentSettings::echoSetting, 0},
        {3, 2, &EnvironmentSettings::echoSetting, 1},
        {8, 2, &EnvironmentSettings::showCommands, 1},
        {8, 1, &EnvironmentSettings::showCommands, 0},
        {9, 3, &EnvironmentSettings::receiveBell, 2},
        {9, 1, &EnvironmentSettings::receiveBell, 0},
    };
    for (const Case& c : cases) {
        EnvironmentRecord.*c.field = 7;
        applySettingChoice(c.item, c.chosen);
        EXPECT_EQ(EnvironmentRecord.*c.field, c.expected) << c.item << "/" << c.chosen;
    }
    // A choice outside the item's list changes nothing.
    EnvironmentRecord.receiveBell = 1;
    // By the rule of choice less one this would store 3; the field must keep its 1.
    applySettingChoice(9, 4);
    EXPECT_EQ(EnvironmentRecord.receiveBell, 1);
}

// Choice 1 stores 0, which closes the open log without another call. Choice 3 stores 2, and the
// log is open again in the same directory.
TEST_F(SettingsTest, RecordingClosesAndReopensTheLog) {
    EnvironmentRecord.logDirectory.assign(dir("first"));
    EnvironmentRecord.messageRecording = 1;
    openLog(0);
    ASSERT_EQ(LogOpen, 1);

    applySettingChoice(7, 1);
    EXPECT_EQ(EnvironmentRecord.messageRecording, 0);
    EXPECT_EQ(LogOpen, 0);

    applySettingChoice(7, 3);
    EXPECT_EQ(EnvironmentRecord.messageRecording, 2);
    EXPECT_EQ(LogOpen, 1);
    EXPECT_TRUE(logIn(dir("first")));
}

// LogOpen is 1 before and after the change, so it cannot show that the log moved. The file in the
// second directory does: it exists only if the log was closed and opened again under the new path.
TEST_F(SettingsTest, NewLogDirectoryReopensTheLogThere) {
    EnvironmentRecord.logDirectory.assign(dir("first"));
    EnvironmentRecord.messageRecording = 1;
    openLog(0);
    ASSERT_EQ(LogOpen, 1);
    applyLogDirectory(dir("second"));
    EXPECT_EQ(EnvironmentRecord.logDirectory.view(), dir("second"));
    EXPECT_EQ(LogOpen, 1);
    EXPECT_TRUE(logIn(dir("second")));
}

// The mouse starts out switched off in the settings. After each choice the setting, the program's
// own mouse state and the answer of the service layer have to agree; a setting changed without a
// restart would leave the last two behind.
TEST_F(SettingsTest, MouseIsStoppedAndStartedWithTheNewSetting) {
    EnvironmentRecord.mouseEnabled = 0;
    startMouse();
    applySettingChoice(4, 2);
    EXPECT_EQ(EnvironmentRecord.mouseEnabled, 1);
    EXPECT_EQ(MouseState.mouseInUse, 1);
    EXPECT_TRUE(services::mouseStarted());
    EXPECT_EQ(messageDepth, 0);
    applySettingChoice(4, 1);
    EXPECT_EQ(EnvironmentRecord.mouseEnabled, 0);
    EXPECT_EQ(MouseState.mouseInUse, 0);
    EXPECT_FALSE(services::mouseStarted());
}

TEST_F(SettingsTest, NewSelectionFileIsLoadedAtOnce) {
    std::string path = (directory / "OTHER.SEL").string();
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // it is loaded.
    std::ofstream(path, std::ios::binary) << "one\r\ntwo\r\nthree\r\n";
    // Emptied first, so that the count of 3 can only come from this load. The third entry also
    // shows that the CR LF is not kept as part of the text.
    SelectionList.selectionCount = 0;
    applySelectionFile(path);
    EXPECT_EQ(EnvironmentRecord.selectionFile.view(), path);
    EXPECT_EQ(SelectionList.selectionCount, 3);
    EXPECT_EQ(SelectionList.entries[2].view(), "three");
}

} // namespace
