// The file selector and the text-file view: walking into a directory and back, and a file's
// lines sent from the view's top line, paced by the host's answers, until Escape.

#include "list_choosing_fixture.h"

#include <filesystem>
#include <string>

namespace chat3::e2e {
namespace {

class FileSelector : public ListChoosingFixture {};

TEST_F(FileSelector, FileViewSendsFromTheTopLinePacedByTheHostUntilEscape) {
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

TEST_F(FileSelector, SelectorWalksIntoADirectoryAndBackToTheParent) {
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

} // namespace
} // namespace chat3::e2e
