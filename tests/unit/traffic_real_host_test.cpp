// What real hosts send beyond plain remark lines: escape sequences of every
// kind (a shell's title prompt, colours, character-set switches, stray ESC
// bytes) and lines that stop without their end (login and shell prompts).
#include "traffic_test_support.h"

#include "windows/routing.h"
#include "windows/window_registry.h"

#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

struct EscapeCase {
    const char* name;
    std::string hostBytes;
    std::vector<std::string> lines; // what is shown and stored, in order
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class EscapeSkipping : public TrafficTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeSkipping, NothingOfTheSequenceShowsAndNothingAfterItIsLost) {
    feedHost(GetParam().hostBytes);
    EXPECT_FALSE(SkippingEscape);
    EXPECT_EQ(storedLines(), GetParam().lines);
}

const std::string Esc = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    Sequences, EscapeSkipping,
    ::testing::Values(
        EscapeCase{
            "TitleEndedByBell", Esc + "]0;user@host: ~\a[12:34:ABC]hi\r\n", {"[12:34:ABC]hi"}},
        EscapeCase{
            "TitleEndedByStringTerminator", Esc + "]2;my title" + Esc + "\\after\n", {"after"}},
        EscapeCase{"ControlSequencesWithParameters",
                   "a" + Esc + "[?25lb" + Esc + "[1;31mc" + Esc + "[0m\n",
                   {"abc"}},
        EscapeCase{"CharacterSetDesignation",
                   "a" + Esc + "(Bb" + Esc + "$B" + "c" + Esc + "7d\n",
                   {"abcd"}},
        EscapeCase{"StrayEscapeAtTheLineEnd",
                   "abc" + Esc + "\r\n[12:34:ABC]next\r\n",
                   {"abc", "[12:34:ABC]next"}},
        EscapeCase{
            "TitleCutByTheLineEnd", Esc + "]0;title\r\n[12:34:ABC]next\r\n", {"[12:34:ABC]next"}},
        EscapeCase{"CancelAndSubstituteEndASequence",
                   "a" + Esc + "[12\x18" + "b" + Esc + "]0;t\x1a" + "c\n",
                   {"abc"}},
        EscapeCase{"EscapeInsideASequenceStartsAnother", "a" + Esc + "[1" + Esc + "[2mb\n", {"ab"}},
        EscapeCase{"DeviceControlAndPrivateStrings",
                   "a" + Esc + "Pq#0;2;0;0;0" + Esc + "\\b" + Esc + "_apc" + Esc + "\\c" + Esc +
                       "Xsos\ad" + Esc + "^pm\ae\n",
                   {"abcde"}},
        EscapeCase{"ACharacterEndsTheSequenceAndIsKept",
                   "x" + Esc + "]0;\x93\xfa\x96\x7b\a\n",
                   {"x\x93\xfa\x96\x7b"}}),
    [](const auto& info) { return std::string(info.param.name); });

using EscapeBound = TrafficTest;

TEST_F(EscapeBound, AStringLongerThan4KBStopsBeingSkipped) {
    feedHost(Esc + "]0;" + std::string(5000, 'x') + "\n");
    EXPECT_FALSE(SkippingEscape);
    std::vector<std::string> lines = storedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string(79, 'x'));
    // A string within the bound hides all of itself.
    feedHost(Esc + "]0;" + std::string(4000, 'y') + "\a" + "z\n");
    EXPECT_EQ(storedLines().back(), "z");
}

// ---------------------------------------------------------------------------------------------
// Unfinished host lines

using UnfinishedLine = TrafficTest;

TEST_F(UnfinishedLine, APromptIsShownAndReplacedByTheWholeLine) {
    feedHost("[1:2:ABC]old\r\n");
    feedHost("login: ");
    ASSERT_GE(unfinishedLineDue(), 0);
    showUnfinishedLineIfDue();
    EXPECT_EQ(screenRow(21).substr(0, 8), "login:  ");
    EXPECT_EQ(trimmedRow(20), "[1:2:ABC]old");
    EXPECT_EQ(unfinishedLineDue(), -1); // shown as it stands: nothing more is due
    // Only whole lines are stored.
    EXPECT_EQ(storedLines(), std::vector<std::string>{"[1:2:ABC]old"});

    feedHost("taro\r\n");
    EXPECT_EQ(trimmedRow(21), "login: taro");
    EXPECT_EQ(trimmedRow(20), "[1:2:ABC]old");
    EXPECT_EQ(storedLines(), (std::vector<std::string>{"[1:2:ABC]old", "login: taro"}));
}

TEST_F(UnfinishedLine, MoreOfTheLineUpdatesTheSameRow) {
    feedHost("first\n");
    feedHost("Pass");
    showUnfinishedLineIfDue();
    feedHost("word: ");
    ASSERT_GE(unfinishedLineDue(), 0);
    showUnfinishedLineIfDue();
    EXPECT_EQ(trimmedRow(21), "Password:");
    EXPECT_EQ(trimmedRow(20), "first");
    feedHost("\r\n");
    EXPECT_EQ(trimmedRow(21), "Password:");
    EXPECT_EQ(trimmedRow(20), "first");
}

TEST_F(UnfinishedLine, AHiddenLineTakesItsUnfinishedRowAlong) {
    EnvironmentRecord.showCommands = 0;
    feedHost("before\n");
    feedHost("abc|x[1");
    showUnfinishedLineIfDue();
    EXPECT_EQ(trimmedRow(21), "abc|x[1");
    feedHost("]\n");
    EXPECT_EQ(trimmedRow(21), "");
    EXPECT_EQ(trimmedRow(20), "before");
    EXPECT_EQ(storedLines(), std::vector<std::string>{"before"});
}

TEST_F(UnfinishedLine, ARowThatWasRedrawnIsNotOverwritten) {
    feedHost("one\n");
    feedHost("prompt> ");
    showUnfinishedLineIfDue();
    redrawDisplayArea(); // the ring has no unfinished line: it is gone from the screen
    EXPECT_EQ(trimmedRow(21), "one");
    feedHost("ls\n");
    EXPECT_EQ(trimmedRow(20), "one");
    EXPECT_EQ(trimmedRow(21), "prompt> ls");
}

// In a divided layout the catch-all window shows it; a line that completes as a remark of a
// speaker with a window of their own leaves that row empty for the next catch-all line.
TEST_F(UnfinishedLine, InTheCatchAllWindow) {
    chooseMultiLayout(2);
    feedHost("[1:2:ABC]hi\n"); // ABC takes window 1
    int catchAllRow = windowTitleRow(2, 2) + NextLinePosition[2];
    feedHost("login: ");
    showUnfinishedLineIfDue();
    EXPECT_NE(screenRow(catchAllRow).find("login: "), std::string::npos);
    feedHost("taro\n");
    EXPECT_NE(screenRow(catchAllRow).find("login: taro"), std::string::npos);

    feedHost("[1:2:ABC]par");
    showUnfinishedLineIfDue();
    EXPECT_NE(screenRow(catchAllRow + 1).find("[1:2:ABC]par"), std::string::npos);
    feedHost("t\n");
    EXPECT_EQ(screenRow(catchAllRow + 1).find("par"), std::string::npos);
    feedHost("next notice\n");
    EXPECT_NE(screenRow(catchAllRow + 1).find("next notice"), std::string::npos);
}

} // namespace
