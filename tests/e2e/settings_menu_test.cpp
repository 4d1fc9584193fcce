// The settings menu seen from the terminal: a cancelled list changes nothing and the menu
// reopens on its item, a new log directory gets the log at once, and recording switched back
// on offers the back log.

#include "list_choosing_fixture.h"

#include <filesystem>
#include <string>

namespace chat3::e2e {
namespace {

class SettingsMenu : public ListChoosingFixture {};

TEST_F(SettingsMenu, CancellingASettingsListChangesNothingAndTheMenuReopensOnTheItem) {
    startChat();
    chat.key(Key::F9, Shift);
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    choose("記録パス", "エ コ ー");
    ASSERT_TRUE(waitForRowContaining("/ECHO OFF"));
    int row = rowContaining("/ECHO OFF");
    EXPECT_TRUE(chat.cellAttributes(row, columnOf(row, "/ECHO OFF")).reverse); // the setting
    chat.key(Key::Down); // would choose /ECHO_ON after wrapping, but is cancelled
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("/ECHO OFF") == 0; }));
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    chat.key(Key::Enter); // the highlighted item is still エコー
    ASSERT_TRUE(waitForRowContaining("/ECHO OFF"));
    row = rowContaining("/ECHO OFF");
    EXPECT_TRUE(chat.cellAttributes(row, columnOf(row, "/ECHO OFF")).reverse);
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("/ECHO OFF") == 0; }));
    ASSERT_TRUE(waitForRowContaining("受信ベル")); // keys typed before a list opens are dropped
    chat.key(Key::Escape);
    // /ECHO OFF stays: a typed line is not followed by an echo wait, so it goes out at once
    // and the next one too.
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("環境変更") == 0; }));
    chat.type("one");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("one\r"));
    chat.type("two");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("two\r", 3000ms));
}

TEST_F(SettingsMenu, NewLogDirectoryGetsTheLogAtOnce) {
    std::filesystem::path logs = std::filesystem::path(chat.directory()) / "logs";
    std::filesystem::create_directory(logs);
    startChat();
    chat.key(Key::F9, Shift);
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    chat.key(Key::Enter); // 記録パス
    ASSERT_TRUE(chat.waitForScreenContains("記録ファイルパス名"));
    chat.ctrl('y'); // clear the field
    chat.type(logs.string() + "/");
    chat.key(Key::Enter);
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    chat.key(Key::Escape);
    auto logThere = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(logs))
            if (entry.path().filename().string().rfind("CB.", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(chat.waitFor(logThere, DefaultTimeout, "a log file in the new directory"));
}

TEST_F(SettingsMenu, RecordingSwitchedBackOnOffersTheBackLog) {
    startChat();
    chat.sendHostLine("[12:00:ABC]kept in the ring");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:ABC]kept in the ring"));
    chat.key(Key::F9, Shift);
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    choose("記録パス", "ログ記録");
    choose("記 録 し な い", "記 録 し な い"); // recording off: the log is closed
    ASSERT_TRUE(waitForRowContaining("受信ベル"));
    choose("記録パス", "ログ記録");
    choose("記 録 し な い", "メッセージのみ");
    ASSERT_TRUE(chat.waitForScreenContains("バックログを記録しますか(CR=yes,他=no)"));
    chat.key(Key::Enter);
    ASSERT_TRUE(waitForRowContaining("受信ベル"));
    chat.key(Key::Escape);
    auto backLogWritten = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(chat.directory())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("CB.", 0) != 0) continue;
            std::string log = chat.readRawFile(name);
            return log.find("+--back log-->") != std::string::npos &&
                   log.find("kept in the ring") != log.rfind("kept in the ring");
        }
        return false;
    };
    // The line was logged when it came and once more in the back-log block.
    ASSERT_TRUE(chat.waitFor(backLogWritten, DefaultTimeout, "the back-log block in the log"));
}

} // namespace
} // namespace chat3::e2e
