// The fixed 80 x 25 screen in terminals of other sizes: centred in a larger one, replaced by a
// notice in a smaller one, and whole again after every resize.

#include "harness.h"

namespace chat3::e2e {
namespace {

// Where the prompt of the input line (row 22, column 1 of the screen) lands in a terminal of
// rows x columns: the screen is centred, so the offsets are half the spare rows and columns.
Position promptIn(int rows, int columns) {
    return {22 + (rows - 25) / 2, 1 + (columns - 80) / 2};
}

testing::AssertionResult waitForPromptAt(Chat3Run& chat, Position at, std::string_view typed) {
    return chat.waitFor(
        [&] {
            return chat.textAt(at.row, at.column, "入力＞") &&
                   chat.textAt(at.row, at.column + 6, typed);
        },
        DefaultTimeout,
        "the input line at row " + std::to_string(at.row) + ", column " +
            std::to_string(at.column));
}

TEST(TerminalSize, LargerTerminalShowsTheScreenCentredAndFollowsResizes) {
    Chat3Options options;
    options.rows = 29;
    options.columns = 100;
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(waitForPromptAt(chat, promptIn(29, 100), ""));
    chat.type("abc");
    ASSERT_TRUE(waitForPromptAt(chat, promptIn(29, 100), "abc"));
    // Nothing is drawn outside the centred screen: the spare rows stay blank.
    EXPECT_EQ(chat.row(1), "");
    EXPECT_EQ(chat.row(29), "");

    chat.resize(25, 80);
    ASSERT_TRUE(waitForPromptAt(chat, {22, 1}, "abc"));
    chat.resize(35, 120);
    ASSERT_TRUE(waitForPromptAt(chat, promptIn(35, 120), "abc"));
    EXPECT_EQ(chat.row(1), "");
}

// A terminal resized while the program starts, before or after its first frame and its first
// read of the keyboard, shows the screen at the new size.
TEST(TerminalSize, ResizeWhileStartingIsFollowed) {
    Chat3Run chat;
    chat.start();
    chat.resize(29, 100);
    ASSERT_TRUE(waitForPromptAt(chat, promptIn(29, 100), ""));
    chat.type("x");
    ASSERT_TRUE(waitForPromptAt(chat, promptIn(29, 100), "x"));
    EXPECT_EQ(chat.row(1), "");
}

TEST(TerminalSize, SmallerTerminalShowsANoticeAndLosesNothing) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("kept");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "kept"));

    chat.resize(20, 60);
    ASSERT_TRUE(chat.waitFor(
        [&] {
            bool anyText = false;
            for (int r = 1; r <= 20; ++r) anyText = anyText || !chat.row(r).empty();
            // The banner and the start-up notice were within these rows: a notice replaces them.
            return anyText && !chat.screenContains("おしゃべり") &&
                   !chat.screenContains("backscroll");
        },
        DefaultTimeout, "a notice instead of the screen"));
    // Typing goes on while the screen is hidden.
    chat.type("+more");
    chat.sendHostLine("[12:34:ABC]while small");

    chat.resize(25, 80);
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "kept+more"));
    EXPECT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]while small"));
}

} // namespace
} // namespace chat3::e2e
