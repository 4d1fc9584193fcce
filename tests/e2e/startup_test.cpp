// Start-up, the chat screen with the distributed key file, typing, the ways out of the program
// and the fatal start-up errors, seen from the terminal as a user sees them.

#include "harness.h"

#include <csignal>

namespace chat3::e2e {
namespace {

struct Label {
    int column;
    const char* text;
};

// The distributed CHAT3.KEY: labels of F1..F10 and of Shift+F1..F10 at their columns.
const Label PlainLabels[] = {{9, "宛先"},  {16, "定型"}, {23, "選択"}, {30, "履歴"}, {37, "検索"},
                             {45, "１窓"}, {52, "２窓"}, {59, "３窓"}, {66, "５窓"}, {73, "７窓"}};
const Label ShiftLabels[] = {{9, "メンバ"}, {16, "登録"}, {23, "ﾌｧｲﾙ"}, {30, "送信"}, {37, "強調"},
                             {45, "ｳｲﾝﾄﾞ"}, {52, "先頭"}, {59, "自動"}, {66, "環境"}, {73, "終了"}};

// A label as the key file loader stores it: centred in six byte columns.
std::string centred(const char* label) {
    size_t bytes = toShiftJis(label).size();
    size_t before = (6 - bytes) / 2;
    return std::string(before, ' ') + label + std::string(6 - bytes - before, ' ');
}

bool labelsShown(const Terminal& t, const Label (&labels)[10]) {
    for (const Label& label : labels)
        if (t.text(24, label.column, 6) != centred(label.text)) return false;
    return true;
}

// The screen arrives in pieces; every expectation after an action waits for its whole state.
testing::AssertionResult waitForLabels(Chat3Run& chat, const Label (&labels)[10], bool shiftOn) {
    return chat.waitFor(
        [&] {
            return labelsShown(chat, labels) && chat.textAt(24, 2, "SHIFT") &&
                   chat.cellAttributes(24, 2).reverse == shiftOn;
        },
        DefaultTimeout,
        shiftOn ? "the Shift labels with SHIFT on" : "the plain labels with SHIFT off");
}

// The exit confirmation opens at the label of the exit key (Shift+F10, column 73): two items
// and a ten-column interior that the right screen edge pushes to column 70.
constexpr int ConfirmColumn = 70;

testing::AssertionResult waitForConfirmation(Chat3Run& chat, int column = ConfirmColumn) {
    return chat.waitFor(
        [&] {
            return chat.textAt(21, column, "終了しない") && chat.textAt(22, column, "終了 する") &&
                   chat.row(20).find("確　認") != std::string::npos &&
                   chat.cellAttributes(21, column).reverse &&
                   !chat.cellAttributes(22, column).reverse;
        },
        DefaultTimeout, "the exit confirmation with its first item highlighted");
}

testing::AssertionResult waitForConfirmationClosed(Chat3Run& chat) {
    return chat.waitFor(
        [&] {
            return !chat.screenContains("終了しない") && chat.cursor().row == 22 &&
                   chat.cursorVisible();
        },
        DefaultTimeout, "the confirmation to close and the editor to take keys again");
}

// Chooses the second item of the open confirmation and waits for the program to end.
testing::AssertionResult confirmExit(Chat3Run& chat, int& exitCode, int column = ConfirmColumn) {
    chat.key(Key::Down);
    auto moved = chat.waitFor(
        [&] {
            return chat.cellAttributes(22, column).reverse &&
                   !chat.cellAttributes(21, column).reverse;
        },
        DefaultTimeout, "the highlight on the second item");
    if (!moved) return moved;
    chat.key(Key::Enter);
    return chat.waitForExit(exitCode);
}

testing::AssertionResult restoredTerminal(const Chat3Run& chat) {
    if (chat.altScreen())
        return testing::AssertionFailure() << "still on the alternate screen\n" << chat.dump();
    if (!chat.cursorVisible())
        return testing::AssertionFailure() << "cursor left hidden\n" << chat.dump();
    return testing::AssertionSuccess();
}

TEST(Startup, ShowsTheChatScreenWithPromptAndLabels) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(waitForLabels(chat, PlainLabels, false));
    // Of the five layout labels (F6..F10) only the active one, the single window, is on.
    ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(24, 46).reverse; }));
    for (int i = 6; i < 10; ++i) {
        SCOPED_TRACE(PlainLabels[i].text);
        EXPECT_FALSE(chat.cellAttributes(24, PlainLabels[i].column + 1).reverse);
    }
    EXPECT_TRUE(chat.cellAttributes(24, 10).bold); // labels are drawn bright
    EXPECT_TRUE(chat.altScreen());
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
    EXPECT_TRUE(chat.waitFor(
        [&] {
            return chat.cursor() == Position{22, 7};
        },
        DefaultTimeout, "the cursor at the start of the input line"));
    EXPECT_TRUE(chat.textAt(21, 1, "backscroll = ")) << chat.dump();
    EXPECT_FALSE(chat.screenContains("初期化中"));
}

TEST(Startup, TypedTextAppearsFromColumnSeven) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("abc日本語ｶﾅ");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "abc日本語ｶﾅ"));
    EXPECT_TRUE(chat.waitFor(
        [&] {
            return chat.cursor() == Position{22, 18};
        },
        DefaultTimeout, "the cursor after the typed text"));
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
}

// Editing keys as the terminal sends them (cursor keys in keypad mode, DEL as 0x7F, the Delete
// key) reach the editor through the key file's bindings.
TEST(Startup, EditingKeysFromTheTerminalEditTheLine) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("acx");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "acx"));
    chat.key(Key::Backspace);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞ac"; }));
    chat.key(Key::Left);
    chat.type("b");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞abc"; }));
    chat.key(Key::Left);
    chat.key(Key::Left);
    chat.key(Key::Delete);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞bc"; }));
    chat.key(Key::Right);
    chat.type("日本");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞b日本c"; }));
    EXPECT_TRUE(chat.waitFor([&] { return chat.cursor() == Position{22, 12}; }));
}

// Ctrl+End ends the line like Enter; the line goes to the host.
TEST(Startup, CtrlEndSendsTheLine) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("via ctrl end");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "via ctrl end"));
    chat.key(Key::End, Ctrl);
    EXPECT_TRUE(chat.readHostUntil("via ctrl end\r"));
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }));
}

TEST(Startup, ShiftF10ExitsAfterConfirmation) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::F10, Shift);
    ASSERT_TRUE(waitForConfirmation(chat));
    int code = -1;
    ASSERT_TRUE(confirmExit(chat, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(restoredTerminal(chat));
    ASSERT_TRUE(chat.fileExists("CHAT.ENV"));
    EXPECT_EQ(chat.readRawFile("CHAT.ENV").size(), 512u);
}

// The cursor is a steady underline while the program runs, whether it asks the terminal how
// wide ambiguous characters are or is told, and the terminal's own shape comes back at the end.
TEST(Startup, TheCursorIsAnUnderlineUntilTheProgramEnds) {
    for (const char* setting : {"", "CHAT3_AMBIGUOUS=narrow"}) {
        SCOPED_TRACE(*setting ? setting : "asking the terminal");
        Chat3Options options;
        if (*setting) options.environment.push_back(setting);
        Chat3Run chat(options);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        EXPECT_TRUE(
            chat.waitFor([&] { return chat.cursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE; },
                         DefaultTimeout, "an underline cursor"));
        chat.key(Key::F10, Shift);
        ASSERT_TRUE(waitForConfirmation(chat));
        int code = -1;
        ASSERT_TRUE(confirmExit(chat, code));
        EXPECT_EQ(chat.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    }
}

// The terminal reports Shift only with the key, so the label row shows the Shift half while
// that key is handled: here while the confirmation it opened waits for a choice.
TEST(Startup, ShiftedKeyShowsTheShiftLabelsWhileItIsHandled) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(waitForLabels(chat, PlainLabels, false));
    chat.key(Key::F10, Shift);
    ASSERT_TRUE(waitForConfirmation(chat));
    EXPECT_TRUE(waitForLabels(chat, ShiftLabels, true));
    // 自動 (automatic registration, on by default) is switched on in the Shift half.
    EXPECT_TRUE(chat.cellAttributes(24, 60).reverse);
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForConfirmationClosed(chat));
    EXPECT_TRUE(waitForLabels(chat, PlainLabels, false)); // back once the editor idles
}

TEST(Startup, CtrlCAsksAndStaysWhenTheExitIsDeclined) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("abc");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "abc"));

    // Declined by choosing the first item, then by Escape: the program goes on each time.
    chat.ctrl('c');
    ASSERT_TRUE(waitForConfirmation(chat));
    chat.key(Key::Enter);
    ASSERT_TRUE(waitForConfirmationClosed(chat));
    chat.ctrl('c');
    ASSERT_TRUE(waitForConfirmation(chat));
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForConfirmationClosed(chat));
    EXPECT_TRUE(chat.running());
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "abc")); // the line survived both
    EXPECT_TRUE(waitForLabels(chat, PlainLabels, false));

    chat.ctrl('c');
    ASSERT_TRUE(waitForConfirmation(chat));
    int code = -1;
    ASSERT_TRUE(confirmExit(chat, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(restoredTerminal(chat));
    // A line still being typed when the exit is confirmed is not sent.
    EXPECT_EQ(chat.host().allReceived().find("abc"), std::string::npos);
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class ShutdownSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ShutdownSignal, EndsInOrderWithExitCodeZero) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendSignal(GetParam().signal);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(restoredTerminal(chat));
    EXPECT_TRUE(chat.fileExists("CHAT.ENV")); // the settings are saved as on a normal exit
}

// Ctrl-X waits five seconds for the key after it; the end must not wait too.
TEST_P(ShutdownSignal, EndsAtOnceWhileASecondKeyIsAwaited) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.ctrl('x');
    ASSERT_TRUE(chat.waitForText(23, "^X"));
    chat.sendSignal(GetParam().signal);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code, 2500ms));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(restoredTerminal(chat));
}

INSTANTIATE_TEST_SUITE_P(Startup, ShutdownSignal,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FatalKeyFileCase {
    const char* name;
    const char* keyFile; // nullptr: no CHAT3.KEY at all
    const char* message;
};

void PrintTo(const FatalKeyFileCase& c, std::ostream* out) {
    *out << c.name;
}

class FatalKeyFile : public testing::TestWithParam<FatalKeyFileCase> {};

TEST_P(FatalKeyFile, EndsWithTheMessageOnTheRestoredScreen) {
    Chat3Run chat;
    if (GetParam().keyFile)
        chat.writeTextFile("CHAT3.KEY", GetParam().keyFile);
    else
        chat.removeFile("CHAT3.KEY");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(chat.screenContains(GetParam().message)) << chat.dump();
    EXPECT_TRUE(restoredTerminal(chat));
    EXPECT_GE(chat.bellCount(), 1); // the message ends with BEL
}

INSTANTIATE_TEST_SUITE_P(Startup, FatalKeyFile,
                         testing::Values(FatalKeyFileCase{"Missing", nullptr,
                                                          "キー定義ファイルが有りません。"},
                                         FatalKeyFileCase{"NoExitKey", "F1 5 実行\n",
                                                          "終了（機能４５）を割り付けてください。"},
                                         FatalKeyFileCase{"BadKeyName", "F1 45\nPF2 5\n",
                                                          "PF2 5：キー定義に誤りがあります。"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, MinimalKeyFileAnchorsTheConfirmationAtItsKey) {
    Chat3Run chat;
    chat.writeTextFile("CHAT3.KEY", "; only a way out\nF1,45,終了\n");
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitForTextAt(24, 9, " 終了 "));
    EXPECT_EQ(chat.text(24, 16, 6), "      "); // keys without a definition have no label
    chat.key(Key::F1);
    // Anchored at the label of F1 (column 9): the items start one column right of the frame.
    ASSERT_TRUE(waitForConfirmation(chat, 10));
    int code = -1;
    ASSERT_TRUE(confirmExit(chat, code, 10));
    EXPECT_EQ(code, 0);
}

TEST(Startup, FatalKeyFileErrorWritesTheLoadedSettingsBackUnchanged) {
    std::string settings;
    {
        Chat3Run first;
        first.start();
        ASSERT_TRUE(first.waitForChatScreen());
        first.sendSignal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(first.waitForExit(code));
        settings = first.readRawFile("CHAT.ENV");
    }
    ASSERT_EQ(settings.size(), 512u);
    settings[0x008] = 0; // receiveBell off instead of its default, so defaults would show

    Chat3Run chat;
    chat.writeRawFile("CHAT.ENV", settings);
    chat.removeFile("CHAT3.KEY");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(chat.readRawFile("CHAT.ENV"), settings);
}

TEST(Startup, QuestionMarkPrintsTheUsageWithoutTouchingScreenOrFiles) {
    Chat3Options options;
    options.arguments = {"/T1", "?"};
    Chat3Run chat(options);
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(chat.screenContains("/I n　　　　　初期化 n はポート番号")) << chat.dump();
    EXPECT_TRUE(chat.screenContains("/B0 　　　　　バックログ行数(最大799)"));
    EXPECT_EQ(chat.rawOutput().find("\x1b[?1049h"), std::string::npos); // no full-screen mode
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

} // namespace
} // namespace chat3::e2e
