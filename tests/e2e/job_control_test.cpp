// Job control and paced frames as the user meets them: a stop request
// (kill -TSTP) stops chat3 with the terminal given back to the shell, and on
// SIGCONT the chat screen comes back whole and keeps working; while a command
// has the screen, the stop comes at once; lines that
// arrive while the program keeps drawing frames are all shown, the last one
// too, and a key typed in the middle of them is echoed; the clock's seconds
// land in place.
#include "harness.h"

#include <signal.h>

#include <string>

using namespace chat3::e2e;

namespace {

TEST(JobControl, StopRequestGivesTheTerminalBackAndContinueRedraws) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("*** before the stop ***");
    ASSERT_TRUE(chat.waitForScreenContains("*** before the stop ***"));

    chat.sendSignal(SIGTSTP);
    ASSERT_TRUE(chat.waitFor([&] { return processState(chat.pid()) == 'T'; }, DefaultTimeout,
                             "the process stopped"));
    ASSERT_TRUE(chat.waitFor([&] { return !chat.altScreen(); }, DefaultTimeout,
                             "the normal screen while stopped"));
    EXPECT_TRUE(chat.cursorVisible());

    chat.sendSignal(SIGCONT);
    ASSERT_TRUE(
        chat.waitFor([&] { return chat.altScreen(); }, DefaultTimeout, "the chat screen back"));
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitForScreenContains("*** before the stop ***"));
    chat.type("abc");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "abc"));
    chat.sendHostLine("*** after the stop ***");
    EXPECT_TRUE(chat.waitForScreenContains("*** after the stop ***"));
}

TEST(JobControl, StopRequestDuringACommandStopsTheProgramAtOnce) {
    Chat3Options options;
    options.environment = {"SHELL=/bin/sh", "COMSPEC=/bin/sh"};
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("sleep 1; echo command-done");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "sleep 1; echo command-done"));
    chat.ctrl('x'); // Ctrl-X C runs the input line as a command
    chat.type("c");
    ASSERT_TRUE(chat.waitFor([&] { return !chat.altScreen(); }, DefaultTimeout,
                             "the normal screen for the command"));
    // The shell has the screen: the program stops as its job would, not
    // after the command, and goes on when continued.
    chat.sendSignal(SIGTSTP);
    ASSERT_TRUE(chat.waitFor([&] { return processState(chat.pid()) == 'T'; }, DefaultTimeout,
                             "the process stopped"));
    chat.sendSignal(SIGCONT);
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.screenContains("command-done") &&
                   chat.screenContains("なにかキーを押してください:");
        },
        DefaultTimeout, "the command's output and the key prompt"));
    chat.type("q");
    EXPECT_TRUE(chat.waitForChatScreen());
    EXPECT_TRUE(chat.waitFor([&] { return chat.altScreen(); }));
}

TEST(PacedFrames, EveryLineOfAStreamIsShownAndAKeyInTheMiddleIsEchoed) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    // Lines one by one, as a busy room sends them; the screen shows the last
    // 21 of them in order once the stream stops.
    for (int n = 0; n < 400; ++n) {
        chat.sendHostLine("stream line " + std::to_string(n));
        if (n == 200) chat.type("x");
        if (n % 50 == 0) chat.pump();
    }
    ASSERT_TRUE(chat.waitForText(21, "stream line 399"));
    // Row 1 may carry the clock at its right end.
    for (int row = 1; row <= 20; ++row)
        EXPECT_TRUE(chat.textAt(row, 1, "stream line " + std::to_string(378 + row) + " "))
            << chat.dump();
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "x"));
}

bool sameLook(const CellAttributes& a, const CellAttributes& b) {
    return a.bold == b.bold && a.reverse == b.reverse && a.underline == b.underline &&
           a.foreground == b.foreground && a.background == b.background;
}

// The clock's seconds, once a second while nothing else changes, go out
// without curses: each must land in its place with the clock's look, leave
// the cursor in the input line and the colours normal for what comes next.
TEST(PacedFrames, TheClockTicksInPlaceAndLeavesTheCursorAndColoursAsTheyWere) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitForTextAt(1, 73, "00:00:00"));
    CellAttributes clock = chat.cellAttributes(1, 80);
    ASSERT_TRUE(chat.waitForTextAt(1, 73, "00:00:02")) << chat.dump();
    EXPECT_TRUE(sameLook(chat.cellAttributes(1, 80), clock)) << chat.dump();
    EXPECT_TRUE(chat.cursor() == (Position{22, 7})) << chat.dump();
    chat.type("ab");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "ab"));
    // Typed text looks like the other plain text of the screen.
    EXPECT_TRUE(sameLook(chat.cellAttributes(22, 7), chat.cellAttributes(21, 1))) << chat.dump();
    ASSERT_TRUE(chat.waitForTextAt(1, 73, "00:00:04")) << chat.dump();
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞ab ")) << chat.dump();
    EXPECT_TRUE(chat.cursor() == (Position{22, 9})) << chat.dump();
    EXPECT_TRUE(sameLook(chat.cellAttributes(1, 79), clock)) << chat.dump();
}

} // namespace
