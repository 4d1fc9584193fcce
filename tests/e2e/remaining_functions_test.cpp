// The mouse on the labels and the display area, the user list and ID commands, the file
// selector with the text-file view and its paced sending, and the help, seen from the terminal.

#include "harness.h"

#include <filesystem>
#include <string>

namespace chat3::e2e {
namespace {

class RemainingFunctions : public testing::Test {
protected:
    void startChat() {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }
    // Row of the first screen row from `top` whose text contains utf8, 0 if none.
    int rowContaining(std::string_view utf8, int top = 1) {
        for (int row = top; row <= 23; ++row)
            if (chat.row(row).find(utf8) != std::string::npos) return row;
        return 0;
    }
    // Lists open just above the label row, over the chat lines: the lowest row with utf8.
    int listRowContaining(std::string_view utf8) {
        for (int row = 23; row >= 1; --row)
            if (chat.row(row).find(utf8) != std::string::npos) return row;
        return 0;
    }
    // In an open list that shows `from` and `to`: moves the highlight to `to` and chooses it.
    void choose(std::string_view from, std::string_view to) {
        // The list arrives in pieces: both items and the highlight must be there first. The
        // highlighted item is the one inside the frame shown in reverse.
        int target = 0;
        int highlighted = 0;
        auto ready = [&] {
            target = listRowContaining(to);
            if (listRowContaining(from) == 0 || target == 0) return false;
            int column = columnOf(target, to);
            highlighted = 0;
            for (int row = 1; row <= 23 && highlighted == 0; ++row)
                if (chat.text(row, column - 1, 1) == "│" &&
                    chat.cellAttributes(row, column).reverse)
                    highlighted = row;
            return highlighted != 0;
        };
        ASSERT_TRUE(chat.waitFor(ready, DefaultTimeout, to));
        for (int row = highlighted; row < target; ++row) chat.key(Key::Down);
        for (int row = highlighted; row > target; --row) chat.key(Key::Up);
        chat.key(Key::Enter);
    }
    // Column where utf8 starts on a row (its last place there), 0 if it is not there.
    int columnOf(int row, std::string_view utf8) {
        for (int column = 80; column >= 1; --column)
            if (chat.textAt(row, column, utf8)) return column;
        return 0;
    }
    testing::AssertionResult waitForRowContaining(std::string_view utf8) {
        return chat.waitFor([&] { return rowContaining(utf8) != 0; }, DefaultTimeout, utf8);
    }
    void prefix(char second) {
        chat.ctrl('x');
        chat.type(std::string(1, second));
    }
    // The settings menu: the mouse item, then "使用 する".
    void enableMouse() {
        chat.key(Key::F9, Shift);
        ASSERT_TRUE(waitForRowContaining("環境変更"));
        choose("記録パス", "マ ウ ス");
        ASSERT_TRUE(waitForRowContaining("使用しない"));
        choose("使用しない", "使用 する");
        ASSERT_TRUE(chat.waitFor([&] { return chat.mouseMode() != 0; }, DefaultTimeout,
                                 "mouse reporting on"));
        ASSERT_TRUE(waitForRowContaining("環境変更")); // the menu reopens on the item
        chat.key(Key::Escape);
        ASSERT_TRUE(chat.waitFor([&] { return rowContaining("環境変更") == 0; }));
    }
    Chat3Run chat;
};

TEST_F(RemainingFunctions, LabelClicksActAsTheirKeysAndTheSoftShiftReachesTheOtherHalf) {
    startChat();
    enableMouse();
    chat.moveMouse(24, 54);
    chat.click(24, 54); // F7: two windows
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(12).find("その他大勢") != std::string::npos; },
                             DefaultTimeout, "the catch-all window of two windows"));
    chat.moveMouse(24, 3);
    chat.click(24, 3); // SHIFT: the labels of Shift+F1..F10
    ASSERT_TRUE(chat.waitFor([&] { return chat.text(24, 66, 6) == " 環境 "; }, DefaultTimeout,
                             "the Shift labels"));
    chat.moveMouse(24, 68);
    chat.click(24, 68); // now F19: the settings menu
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    chat.key(Key::Escape);
}

TEST_F(RemainingFunctions, RightClicksCloseTheViewAndClearTheLine) {
    startChat();
    enableMouse();
    chat.sendHostLine("[12:00:ABC]hello");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:ABC]hello"));
    chat.key(Key::PageUp); // opens the back-scroll view
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) == std::string(80, '-'); }));
    chat.click(10, 40, MouseButton::Right);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) != std::string(80, '-'); }, DefaultTimeout,
                             "the view closed"));
    chat.type("draft");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "draft"));
    chat.click(22, 40, MouseButton::Right);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }, DefaultTimeout,
                             "the input line cleared"));
}

TEST_F(RemainingFunctions, IdCommandBeforeAnyUserListOnlyAlerts) {
    startChat();
    prefix('i');
    ASSERT_TRUE(chat.waitForScreenContains("ＩＤが登録されていません"));
    EXPECT_EQ(rowContaining("/SEND"), 0);
}

TEST_F(RemainingFunctions, UserListGivesTheMembersIdsForTheIdCommand) {
    startChat();
    prefix('u');
    ASSERT_TRUE(waitForRowContaining("/U 1"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("/U\r"));
    chat.sendHostLine("No. 状態 ID HANDLE");
    chat.sendHostLine("1 * ABC12345 たろう");
    chat.sendHostLine("2 * XYZ-1234 はなこ");
    chat.sendHostLine("以上 2 名");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "以上 2 名"));

    prefix('i');
    ASSERT_TRUE(waitForRowContaining("/PROF"));
    choose("/SEND", "/PROF");
    ASSERT_TRUE(waitForRowContaining("ＩＤ選択"));
    ASSERT_TRUE(waitForRowContaining("XYZ-1234 はなこ"));
    choose("ABC12345 たろう", "ABC12345 たろう");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "/PROF ABC12345 "));
    chat.host().drain();
    EXPECT_EQ(chat.host().unread(), ""); // typed only; nothing is sent before Enter
}

TEST_F(RemainingFunctions, FileViewSendsFromTheTopLinePacedByTheHostUntilEscape) {
    std::string numbered;
    for (int n = 1; n <= 20; ++n) numbered += "line " + std::to_string(n) + "\n";
    chat.writeTextFile("TWENTY.TXT", numbered);
    startChat();

    chat.key(Key::F3, Shift);
    ASSERT_TRUE(waitForRowContaining("TWENTY TXT"));
    int driveChange = rowContaining("ドライブ切り換え");
    ASSERT_GT(driveChange, 0);
    EXPECT_LT(driveChange, rowContaining(".. "));
    EXPECT_EQ(rowContaining("chat3 "), 0) << chat.dump(); // the program itself is not listed
    choose("ドライブ切り換え", "TWENTY TXT");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(1) == "line 1" && chat.row(14) == "line 14"; },
                             DefaultTimeout, "the first 14 lines"));
    ASSERT_TRUE(chat.waitForTextAt(15, 37, " file "));

    // Keys typed ahead of a scroll step are dropped, so each waits for the one before.
    for (int n = 2; n <= 10; ++n) {
        chat.key(Key::PageDown);
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(1) == "line " + std::to_string(n); }));
    }
    chat.key(Key::F4, Shift);
    ASSERT_TRUE(chat.waitForScreenContains("送信中(ESC=中止)"));
    ASSERT_TRUE(chat.readHostUntilRaw("line 10\r"));
    chat.host().drain();
    EXPECT_EQ(chat.host().unread(), ""); // the next line waits for the host's answer
    chat.sendHostLine("[12:00:HOST]ok 10");
    ASSERT_TRUE(chat.readHostUntilRaw("line 11\r"));
    chat.sendHostLine("[12:00:HOST]ok 11");
    ASSERT_TRUE(chat.readHostUntilRaw("line 12\r"));
    chat.key(Key::Escape); // while the host has not answered line 12
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("送信中") == 0; }, DefaultTimeout,
                             "the sending message gone"));
    chat.sendHostLine("[12:00:HOST]ok 12");
    ASSERT_TRUE(chat.waitForScreenContains("ok 12"));
    chat.host().drain();
    EXPECT_EQ(chat.host().unread().find("line 13"), std::string::npos);
    EXPECT_EQ(chat.row(1), "line 10"); // the view did not move
}

TEST_F(RemainingFunctions, UserListCommandCanBeEdited) {
    startChat();
    prefix('u');
    ASSERT_TRUE(waitForRowContaining("/U 1"));
    choose("/U 1", "入力");
    // The box sits above the label of function 31, which no F key carries: column 70. The
    // field starts one column right of its frame with "/U " typed in.
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.textAt(22, 71, "/U ") && chat.cursor() == Position{22, 74};
        },
        DefaultTimeout, "the command field"));
    chat.type("2");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("/U 2\r"));
}

TEST_F(RemainingFunctions, SelectorWalksIntoADirectoryAndBackToTheParent) {
    std::filesystem::create_directory(std::filesystem::path(chat.directory()) / "docs");
    chat.writeTextFile("docs/INNER.TXT", "inside\n");
    chat.writeTextFile("TWENTY.TXT", "line 1\n");
    startChat();
    chat.key(Key::F3, Shift);
    ASSERT_TRUE(waitForRowContaining("docs "));
    choose("ドライブ切り換え", "docs ");
    ASSERT_TRUE(waitForRowContaining("INNER TXT"));
    EXPECT_EQ(rowContaining("TWENTY TXT"), 0);
    choose("ドライブ切り換え", ".. ");
    ASSERT_TRUE(waitForRowContaining("TWENTY TXT"));
    // The parent opens with the first item highlighted.
    int row = rowContaining("ドライブ切り換え");
    int column = columnOf(row, "ドライブ切り換え");
    ASSERT_GT(column, 0);
    EXPECT_TRUE(chat.cellAttributes(row, column).reverse);
    EXPECT_FALSE(chat.cellAttributes(rowContaining("TWENTY TXT"), column).reverse);
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("ドライブ切り換え") == 0; }));
}

TEST_F(RemainingFunctions, CancellingASettingsListChangesNothingAndTheMenuReopensOnTheItem) {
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

TEST_F(RemainingFunctions, NewLogDirectoryGetsTheLogAtOnce) {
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

TEST_F(RemainingFunctions, RecordingSwitchedBackOnOffersTheBackLog) {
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

TEST_F(RemainingFunctions, HelpShowsTheHelpFile) {
    startChat();
    prefix('h');
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(1).find("chat3 ヘルプ") != std::string::npos; },
                             DefaultTimeout, "the help text"));
    ASSERT_TRUE(chat.waitForTextAt(15, 37, " file "));
}

TEST_F(RemainingFunctions, HelpFallsBackToTheKeyFile) {
    chat.removeFile("CHAT3.HLP");
    startChat();
    prefix('h');
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(1).find("CHAT3.KEY") != std::string::npos; },
                             DefaultTimeout, "the key file in the view"));
}

} // namespace
} // namespace chat3::e2e
