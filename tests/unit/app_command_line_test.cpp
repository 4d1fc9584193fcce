// The command line: the usage request, each option with its range, the /H
// text that swallows the rest of the line, and the values that reach the
// environment record.
#include "app/command_line.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

using namespace chat3;
using chat3::sj;

namespace {

// Feeds command lines to parseOptions and checks what they leave in the program's globals, mainly
// OptionValues, ResetEnvironment, OfflineMode, EnvironmentDirectory and HandleOptionText. An
// accepted line is read back from those globals; a refused one comes out of the fatal path as a
// thrown FatalMessage, whose text parse returns. Tests without the fixture cover the pattern rule,
// the usage request and its text, and the last step, where applyOptionOverrides carries the parsed
// slots into EnvironmentRecord.
class CommandLineOptions : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory directory;
    chat3::testing::FatalTrap trap;
    void SetUp() override {
        ProgramDirectory.assign(directory.path);
        EnvironmentRecord = EnvironmentSettings{};
    }
    // Parses a command line; returns the fatal message, empty when accepted.
    std::string parse(std::string_view utf8) {
        CommandLine = sj(utf8);
        try {
            // Nothing clears the option globals between two calls in one test, so parseOptions
            // must do it itself. The row "/K1 /a0 /T３" expects reset 0 right after "/I1" had set
            // it to 1.
            parseOptions();
        } catch (const chat3::testing::FatalMessage& fatal) {
            return fatal.text;
        }
        return "";
    }
};

TEST_F(CommandLineOptions, AcceptedOptions) {
    struct Case {
        const char* line;
        // The first four slots hold the value plus one, so that 0 can mean "not given": /B10 gives
        // 11 and /K0 gives 1. The port slot holds the number minus one, so /I1 leaves 0 there, the
        // same as no /I; only ResetEnvironment tells the two apart.
        OptionSlots slots;
        uint16_t reset;
        uint16_t offline;
    } cases[] = {
        {"", {}, 0, 0},
        {"/B10", {0, 0, 0, 11, 0}, 0, 0},
        {"/B 799", {0, 0, 0, 800, 0}, 0, 0},
        {"/i2", {0, 0, 0, 0, 1}, 1, 0},
        {"/I 2", {0, 0, 0, 0, 1}, 1, 0},
        {"/I1", {0, 0, 0, 0, 0}, 1, 0},
        {"/K1 /a0 /T３", {2, 1, 4, 0, 0}, 0, 0},
        {"/Fxyz", {}, 0, 1},
        {"/T0,/K0", {1, 0, 1, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(parse(c.line), "");
        EXPECT_EQ(OptionValues.fepControl, c.slots.fepControl);
        EXPECT_EQ(OptionValues.letterSelection, c.slots.letterSelection);
        EXPECT_EQ(OptionValues.timeMode, c.slots.timeMode);
        EXPECT_EQ(OptionValues.backlogLines, c.slots.backlogLines);
        EXPECT_EQ(OptionValues.port, c.slots.port);
        EXPECT_EQ(ResetEnvironment, c.reset);
        EXPECT_EQ(OfflineMode, c.offline);
        // Without /E the settings directory falls back to the program's own.
        EXPECT_EQ(EnvironmentDirectory, ProgramDirectory);
    }
}

TEST_F(CommandLineOptions, RefusedOptionsNameThemselves) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"/B800", "/B800"},
        {"/B", "/B"},
        {"/T4", "/T4"},
        {"/T 4", "/T4"},
        {"/T-1", "/T-1"},
        {"/I0", "/I0"},
        {"/I3", "/I3"},
        {"/Ix", "/IX"},
        {"/K2", "/K2"},
        {"/Q", "/Q"},
        {"B1", "B1"},
        {"/I-1", "/I-1"},
        {"/E", "環境パスが有りません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The message shows the option as it was understood, in upper case and without the blank
        // before its value: "/T 4" is named "/T4" and "/Ix" is named "/IX". A bare /E has a
        // wording of its own.
        EXPECT_EQ(parse(c.line), sj(std::string(c.message) + "：パラメータが異常です。"));
    }
}

TEST_F(CommandLineOptions, EnvironmentDirectory) {
    chat3::testing::ScratchDirectory other;
    // ScratchDirectory paths end in "/". Without it, the parser has to add the slash for the next
    // comparison to hold.
    std::string bare = other.path.substr(0, other.path.size() - 1);
    ASSERT_EQ(parse("/E " + bare), "");
    EXPECT_EQ(EnvironmentDirectory.view(), other.path);
    ASSERT_EQ(parse("/E" + other.path), "");
    EXPECT_EQ(EnvironmentDirectory.view(), other.path);
    EXPECT_EQ(parse("/E " + other.path + "missing"), sj("環境ファイルのパスが書き込み禁止です。"));
}

// "/E /home/me" once lost its path to the /H option: the field after a bare /E
// is a path whatever it starts with. The directories here do not exist, so an
// accepted path ends in the directory message, a path taken for /H does not.
TEST_F(CommandLineOptions, PathAfterEIsNeverTheHandleOption) {
    struct Case {
        const char* line;
        const char* handleText;
    } cases[] = {
        {"/E /hmissing/chat", ""},
        {"/e /Hmissing", ""},
        {"/E/hmissing/chat", ""},
        {"/E /hmissing /H [*]", "[*]"},
        {"/T1 /E /hmissing /h \"[*]\"", "[*]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.line), sj("環境ファイルのパスが書き込み禁止です。"));
        // Checked after a refusal: the /H text must already be stored when the missing directory
        // is reported.
        EXPECT_EQ(HandleOptionText, c.handleText);
    }
}

TEST_F(CommandLineOptions, HandleTextTakesTheRestOfTheLine) {
    ASSERT_EQ(parse("/I1 /H [:]"), "");
    EXPECT_EQ(ResetEnvironment, 1);
    EXPECT_EQ(HandleOptionText, "[:]");
    ASSERT_EQ(parse("/H [:] /I1"), "");
    EXPECT_EQ(ResetEnvironment, 0);
    // /H takes the rest, so this /I1 is pattern text and resets nothing.
    EXPECT_EQ(HandleOptionText, "[:] /I1");
    ASSERT_EQ(parse("/h \" <> \" "), "");
    // The quotes and the leading blank go, but one blank after ">" stays.
    EXPECT_EQ(HandleOptionText, "<> ");
    ASSERT_EQ(parse("/T1"), "");
    EXPECT_TRUE(HandleOptionText.empty());
    // The last pattern, "x", has only one character; the message quotes the whole text, not just
    // that pattern.
    EXPECT_EQ(parse("/H [:] x"), sj("[:] x：パラメータが異常です。"));
}

TEST(HandleOptionPatterns, ValidityRule) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"(,) [::] ～<>", true},
        {"a bc", true}, // only the last needs two characters
        {"ab c", false},
        {"a b c d e f g h i jk", true}, // ten patterns
        {"a b c d e f g h i j kl", false},
        {"1234567890", true},
        {"12345678901", false},
        {"[:]　<>", true}, // full-width blank separates too
        {"  <>  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows sit on both sides of two limits: ten patterns pass and eleven fail, and a
        // pattern of ten characters passes where eleven fail.
        EXPECT_EQ(patternListValid(sj(c.text)), c.valid);
    }
}

TEST(UsageRequest, TrailingQuestionMarkOrHelp) {
    struct Case {
        const char* line;
        bool usage;
    } cases[] = {
        {"/?", true},         {"/I1 ?", true}, {"  ?", true},  {"/T1 ?", true},  {"--help", true},
        {"/B5 --help", true}, {"", false},     {"/I1", false}, {"? /I1", false}, {"/H a?b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Only the last field counts: "/T1 ?" asks for the usage, "? /I1" does not, and neither
        // does a question mark inside a field.
        EXPECT_EQ(usageRequested(c.line), c.usage);
    }
}

TEST(UsageRequest, TextLinesEachAfterCrLf) {
    std::string text = sjis::toUtf8(usageText());
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind("\r\n/I n　　　　　初期化 n はポート番号 1～2\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n/B0 　　　　　バックログ行数(最大799)\r\n"), std::string::npos);
    EXPECT_EQ(text.find("/F"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST(OptionOverrides, WrittenIntoTheRecord) {
    EnvironmentRecord = EnvironmentSettings{};
    EnvironmentRecord.timeMode = 3;
    EnvironmentRecord.handlePatternList.assign("(,)");
    // In slot terms this is /K1, no letter selection, /T0 and /B10. The time mode slot of 1 must
    // turn the 3 set above into 0.
    OptionValues = OptionSlots{2, 0, 1, 11, 0};
    HandleOptionText.assign("[:]");
    applyOptionOverrides();
    EXPECT_EQ(EnvironmentRecord.fepControl, 1);
    EXPECT_EQ(EnvironmentRecord.timeMode, 0);
    EXPECT_EQ(EnvironmentRecord.backlogLines, 25); // /B10 stores 25
    EXPECT_EQ(EnvironmentRecord.handlePatternList, "(,) [:]");

    // Appending what does not fit leaves the list as it was.
    EnvironmentRecord.handlePatternList.assign(std::string(79, 'x'));
    applyOptionOverrides();
    // The separating blank brings 79 characters to 80, and the three of "[:]" find no room after
    // it.
    EXPECT_EQ(EnvironmentRecord.handlePatternList.size(), 80u);
    EXPECT_EQ(EnvironmentRecord.handlePatternList.lastChar(), ' ');
    // These globals outlive the test, so they are emptied for the tests that follow.
    HandleOptionText.clear();
    OptionValues = OptionSlots{};
}

} // namespace
