// What a newcomer meets first: the help and the version on the command line, choosing a member
// by letter with and without Ctrl, and the back-scroll view following every Shift+PgUp or
// Shift+PgDn press that auto-repeat delivers in one burst.

#include "traffic_support.h"
#include "windows_fixture.h"

#include <regex>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// --help and --version

// Runs chat3 with these arguments until it ends; its whole output.
testing::AssertionResult printAndExit(Chat3Run& chat, int& code) {
    chat.start();
    code = -1;
    testing::AssertionResult ended = chat.waitForExit(code);
    if (!ended) return ended;
    if (chat.altScreen()) return testing::AssertionFailure() << "left in the alternate screen";
    if (chat.fileExists("CHAT.ENV")) return testing::AssertionFailure() << "CHAT.ENV written";
    return testing::AssertionSuccess();
}

TEST(HelpAndVersion, HelpNamesEveryOptionVariableAndFile) {
    Chat3Options options;
    options.arguments = {"--help"};
    Chat3Run chat(options);
    int code = -1;
    ASSERT_TRUE(printAndExit(chat, code));
    EXPECT_EQ(code, 0);
    const std::string& out = chat.rawOutput();
    // The two options the short usage text leaves out, among all the others.
    for (const char* option :
         {"/I n", "/E DIR", "/F ", "/K1", "/A1", "/T3", "/B n", "/H PATTERNS", "--version"})
        EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
    for (const char* variable :
         {"CHAT3_PORT0", "CHAT3_PORT1", "CHAT3_LINE_FD", "CHAT3_AMBIGUOUS=narrow|wide", "FEPON",
          "FEPOFF", "FEPSAVE", "FEPLOAD", "COMSPEC", "SHELL", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        EXPECT_NE(out.find(variable), std::string::npos) << variable;
    for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL", "HANDLE.TXT", "CHAT.ENV",
                             "CHAT.MES", "CB.MDD", "$XDG_CONFIG_HOME/chat3/"})
        EXPECT_NE(out.find(file), std::string::npos) << file;
    EXPECT_NE(out.find("Ctrl-X R      reconnect the line, function 47 回線再接続"),
              std::string::npos);
    // Japanese reaches the terminal in its encoding, as the rest of the program's output does.
    EXPECT_NE(out.find("送　信 set to"), std::string::npos) << out;
    EXPECT_NE(out.find("しない (Shift+F1)"), std::string::npos);
    // An ordinary command's output, below what the terminal showed: the usage line first, no
    // terminal control at all.
    EXPECT_EQ(out.rfind("Usage: chat3 [OPTION]...\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(HelpAndVersion, HelpWinsOverOtherOptionsAndVersionPrintsOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        const char* starts;
    };
    for (const Case& c :
         {Case{{"/T1", "--help"}, "Usage: chat3"}, Case{{"--help", "?"}, "Usage: chat3"}}) {
        SCOPED_TRACE(c.arguments.front());
        Chat3Options options;
        options.arguments = c.arguments;
        Chat3Run chat(options);
        int code = -1;
        ASSERT_TRUE(printAndExit(chat, code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(chat.rawOutput().rfind(c.starts, 0), 0u) << chat.rawOutput();
    }
    Chat3Options options;
    options.arguments = {"--version"};
    Chat3Run chat(options);
    int code = -1;
    ASSERT_TRUE(printAndExit(chat, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(
        std::regex_match(chat.rawOutput(), std::regex("chat3 [0-9]+\\.[0-9]+\\.[0-9]+\r\n")))
        << chat.rawOutput();
}

// ---------------------------------------------------------------------------------------------
// Choosing a member by letter: Ctrl with the letter turns the sending around as Ctrl+Enter does

struct LetterCase {
    const char* name;
    int sendOnSelect; // 送　信: 0 = する, 1 = しない
    bool withCtrl;
    bool sent;
};

void PrintTo(const LetterCase& c, std::ostream* out) {
    *out << c.name;
}

class MemberLetterSending : public WindowsFixture,
                            public testing::WithParamInterface<LetterCase> {};

TEST_P(MemberLetterSending, FollowsTheSettingAndCtrlTurnsItAround) {
    std::string settings = settingsImage(chat.directory(), {});
    settings[0x012] = 1;                                          // letter selection
    settings[0x1B5] = static_cast<char>(GetParam().sendOnSelect); // 送　信
    chat.writeRawFile("CHAT.ENV", settings);
    startChat();
    for (const char* handle : {"aa", "bb", "cc", "dd", "ee"}) speak(handle, "こんばんは");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("ee", "こんばんは")));

    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    ASSERT_TRUE(waitForItems("メンバ選択",
                             {"A 皆さん", "B ＡＬＬ", "C aa", "D bb", "E cc", "F dd", "G ee"}));
    if (GetParam().withCtrl)
        chat.ctrl('g');
    else
        chat.type("g");
    ASSERT_TRUE(waitForListGone("メンバ選択"));
    if (GetParam().sent) {
        ASSERT_TRUE(chat.readHostUntil("＞eeさん\r"));
        EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }, DefaultTimeout,
                                 "the input line emptied"));
    } else {
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞＞eeさん"; }, DefaultTimeout,
                                 "the tag in the input line"));
        EXPECT_EQ(chat.cursor(), (Position{22, 7 + 8})); // after the tag
    }
    chat.host().drain();
    EXPECT_EQ(fromShiftJis(chat.host().allReceived()), GetParam().sent ? "＞eeさん\r" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Newcomer, MemberLetterSending,
    testing::Values(LetterCase{"CtrlLetterOnlyTypes", 0, true, false},
                    LetterCase{"PlainLetterSends", 0, false, true},
                    LetterCase{"CtrlLetterSendsWhenSendingIsOff", 1, true, true},
                    LetterCase{"PlainLetterOnlyTypesWhenSendingIsOff", 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Shift+PgUp and Shift+PgDn pressed faster than the view scrolls

std::string numberedLine(int n) {
    return std::string("[12:00:A]line ") + (n < 10 ? "0" : "") + std::to_string(n);
}

class ViewShiftRepeat : public testing::Test {
protected:
    // Lines 1 to 40; the view opens with line 20 on its top row (the 21 newest lines filled
    // the area, and the view keeps rows 1 to 14 of it).
    void SetUp() override {
        writeSettings(chat, {}); // no reset notice to wait for
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        for (int n = 1; n <= 40; ++n) chat.sendHostLine(numberedLine(n));
        ASSERT_TRUE(chat.waitForTextAt(21, 1, numberedLine(40)));
        chat.key(Key::PageUp);
        ASSERT_TRUE(waitForTop(20));
    }
    // The view shows 14 lines from line `top` on.
    testing::AssertionResult waitForTop(int top) {
        return chat.waitFor(
            [&] {
                if (!viewOpen(chat)) return false;
                for (int row = 1; row <= 14; ++row)
                    if (areaRow(chat, row) != numberedLine(top + row - 1)) return false;
                return true;
            },
            DefaultTimeout, "the view from line " + std::to_string(top));
    }
    Chat3Run chat;
};

TEST_F(ViewShiftRepeat, EveryPressWaitingInOneBurstTakesOneStep) {
    // Five presses in one write, as auto-repeat over a slow link delivers them: xterm's
    // Shift+PgUp is CSI 5;2~ and Shift+PgDn CSI 6;2~.
    std::string fiveUp, fiveDown;
    for (int i = 0; i < 5; ++i) {
        fiveUp += "\x1b[5;2~";
        fiveDown += "\x1b[6;2~";
    }
    chat.sendBytes(fiveUp);
    ASSERT_TRUE(waitForTop(15));
    chat.sendBytes(fiveDown);
    ASSERT_TRUE(waitForTop(20));
    // And nothing more came of them: one plain PgUp later is one line.
    chat.key(Key::PageUp);
    ASSERT_TRUE(waitForTop(19));
}

} // namespace
} // namespace chat3::e2e
