// Function 30, the shell command: the input line runs through the command interpreter on the
// terminal's normal screen, the program waits for a key, and the chat screen comes back as it
// was, typed text included; an empty line gives an interactive shell.

#include "harness.h"

#include <csignal>

namespace chat3::e2e {
namespace {

std::vector<std::string> allRows(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 1; r <= t.rows(); ++r) rows.push_back(t.row(r));
    return rows;
}

// The chat screen with some traffic on it and text on the input line, taken as it stands.
class Command : public testing::Test {
protected:
    void SetUp() override {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        chat.sendHostLine("[12:34:ABC]before the command");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]before the command"));
    }

    // Ctrl-X C, the distributed key for function 30.
    void runFunction30() {
        chat.ctrl('x');
        chat.type("c");
    }

    testing::AssertionResult waitForKeyPrompt() {
        return chat.waitFor(
            [&] { return !chat.altScreen() && chat.screenContains("なにかキーを押してください:"); },
            DefaultTimeout, "the key prompt on the normal screen");
    }

    // After the key: the alternate screen again, every row as before and the cursor where it was.
    testing::AssertionResult waitForChatScreenAsBefore(const std::vector<std::string>& rows,
                                                       Position cursor) {
        return chat.waitFor(
            [&] {
                return chat.altScreen() && allRows(chat) == rows && chat.cursor() == cursor &&
                       chat.cursorVisible();
            },
            DefaultTimeout, "the chat screen exactly as it was before the command");
    }

    Chat3Run chat{[] {
        Chat3Options options;
        options.environment = {"SHELL=/bin/sh", "COMSPEC=/bin/sh", "PS1=shell-prompt> "};
        return options;
    }()};
};

TEST_F(Command, RunsTheInputLineAndRestoresTheChatScreen) {
    chat.type("echo hello; echo 日本語");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "echo hello; echo 日本語"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.cursor() == Position{22, 30}; }));
    std::vector<std::string> before = allRows(chat);
    Position cursor = chat.cursor();

    runFunction30();
    ASSERT_TRUE(waitForKeyPrompt());
    // The screen was cleared; the command line, its output, then the prompt.
    int command = chat.findRow(">echo hello; echo 日本語");
    ASSERT_GT(command, 0) << chat.dump();
    EXPECT_EQ(chat.row(command + 1), "hello") << chat.dump();
    EXPECT_EQ(chat.row(command + 2), "日本語") << chat.dump();
    EXPECT_FALSE(chat.screenContains("before the command"));
    int prompt = chat.findRow("なにかキーを押してください:");
    EXPECT_GT(prompt, command + 2);

    // The key that ends the wait goes nowhere: not into the line, not to the host.
    chat.type("q");
    ASSERT_TRUE(waitForChatScreenAsBefore(before, cursor)) << chat.dump();
    chat.key(Key::Enter);
    EXPECT_TRUE(chat.readHostUntil("echo hello; echo 日本語\r"));
    EXPECT_EQ(chat.host().allReceived().find("q"), std::string::npos);
}

// Host traffic that arrives while the command runs waits in the line and is shown afterwards.
TEST_F(Command, TrafficDuringTheCommandIsShownAfterwards) {
    chat.type("echo done");
    runFunction30();
    ASSERT_TRUE(waitForKeyPrompt());
    chat.sendHostLine("[12:35:XYZ]while away");
    chat.type(" ");
    ASSERT_TRUE(chat.waitFor([&] { return chat.altScreen(); }));
    EXPECT_TRUE(chat.waitFor([&] {
        return chat.row(21) == "[12:35:XYZ]while away" &&
               chat.row(20) == "[12:34:ABC]before the command";
    })) << chat.dump();
    EXPECT_TRUE(chat.textAt(22, 7, "echo done"));
}

TEST_F(Command, EmptyLineStartsAnInteractiveShell) {
    std::vector<std::string> before = allRows(chat);
    Position cursor = chat.cursor();
    runFunction30();
    // Typed only once the shell asks, as a user would: keys typed earlier may still reach the
    // program, which hands the terminal over only when it starts the shell.
    ASSERT_TRUE(
        chat.waitFor([&] { return !chat.altScreen() && chat.screenContains("shell-prompt> "); },
                     DefaultTimeout, "the shell's prompt on the normal screen"));
    // The shell reads lines as on any terminal: what is typed is echoed and ends with Enter.
    chat.type("echo answer=$((6*7))\r");
    ASSERT_TRUE(chat.waitForScreenContains("answer=42")) << chat.dump();
    EXPECT_TRUE(chat.screenContains("echo answer=$((6*7))"));
    EXPECT_FALSE(chat.screenContains("なにかキーを押してください:"));
    chat.type("exit\r");
    ASSERT_TRUE(waitForKeyPrompt()) << chat.dump();
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForChatScreenAsBefore(before, cursor)) << chat.dump();
    // And the program goes on as before.
    chat.type("still here");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "still here"));
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
}

// An interpreter that cannot be started is reported on the normal screen; the program goes on.
TEST(CommandInterpreter, MissingInterpreterIsReportedAndTheProgramGoesOn) {
    Chat3Options options;
    options.environment = {"COMSPEC=/nonexistent/interpreter", "SHELL=/bin/sh"};
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("echo never");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "echo never"));
    chat.ctrl('x');
    chat.type("c");
    ASSERT_TRUE(chat.waitFor(
        [&] { return !chat.altScreen() && chat.screenContains("なにかキーを押してください:"); },
        DefaultTimeout, "the key prompt"));
    EXPECT_TRUE(chat.screenContains("ファイルが有りません。")) << chat.dump();
    EXPECT_EQ(chat.findRow("never", chat.findRow(">echo never") + 1), 0) << chat.dump();
    chat.type("x");
    ASSERT_TRUE(chat.waitFor([&] {
        return chat.altScreen() && chat.row(22) == "入力＞echo never";
    })) << chat.dump();
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace chat3::e2e
