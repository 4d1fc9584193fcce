// The help: --help and --version on the command line, and the help file shown in the view,
// or the key file when there is no help file.

#include "list_choosing_fixture.h"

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
// The help in the view

class HelpView : public ListChoosingFixture {};

TEST_F(HelpView, HelpShowsTheHelpFile) {
    startChat();
    prefix('h');
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(1).find("chat3 ヘルプ") != std::string::npos; },
                             DefaultTimeout, "the help text"));
    ASSERT_TRUE(chat.waitForTextAt(15, 37, " file "));
}

TEST_F(HelpView, HelpFallsBackToTheKeyFile) {
    chat.removeFile("CHAT3.HLP");
    startChat();
    prefix('h');
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(1).find("CHAT3.KEY") != std::string::npos; },
                             DefaultTimeout, "the key file in the view"));
}

} // namespace
} // namespace chat3::e2e
