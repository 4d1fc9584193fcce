// The keyboard: decoding of terminal input into key codes and modifiers (fed
// through a pipe standing in for the terminal), assignment strings, the order
// of pending key, typed-ahead text and keyboard, and assignKeys' item rules.
// The wait that reads the terminal is tested in services_event_wait_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "services/layer_internal.h"
#include "services/service_layer.h"
#include "services_terminal_pipe_support.h"

using namespace chat3;
using namespace chat3::services;

namespace {

using TerminalKeys = services_testing::TerminalPipe;

TEST_F(TerminalKeys, SequencesBecomeCodesWithModifiers) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> expected;
    };
    const std::vector<Case> cases = {
        {"F3", "\x1bOR", {{0x8843, 0, 0}}},
        {"Shift+F3", "\x1b[1;2R", {{0x8843, 1, 0}}},
        {"F10", "\x1b[21~", {{0x884A, 0, 0}}},
        {"arrows",
         "\x1bOA\x1bOB\x1bOD\x1bOC",
         {{0x1E, 0, 0}, {0x1F, 0, 0}, {0x1D, 0, 0}, {0x1C, 0, 0}}},
        {"Ctrl+Left", "\x1b[1;5D", {{0x1D, 0, 1}}},
        {"Shift+Up", "\x1b[1;2A", {{0x1E, 1, 0}}},
        {"PgUp PgDn Ctrl+PgDn",
         "\x1b[5~\x1b[6~\x1b[6;5~",
         {{0x8855, 0, 0}, {0x8856, 0, 0}, {0x8856, 0, 1}}},
        {"Home End Ins Del",
         "\x1bOH\x1bOF\x1b[2~\x1b[3~",
         {{0x8858, 0, 0}, {0x885D, 0, 0}, {0x885A, 0, 0}, {0x885B, 0, 0}}},
        {"Ctrl+Home", "\x1b[1;5H", {{0x8858, 0, 1}}},
        {"Ctrl+End is CR", "\x1b[1;5F", {{13, 0, 1}}},
        {"Enter, LF as Ctrl+Enter", "\r\n", {{13, 0, 0}, {13, 0, 1}}},
        {"backspace both ways", "\x7f\x08", {{8, 0, 0}, {8, 0, 0}}},
        {"controls", "\x03\x1a\t", {{3, 0, 0}, {26, 0, 0}, {9, 0, 0}}},
        {"UTF-8 kanji and kana", "漢ｱ", {{0x8ABF, 0, 0}, {0xB1, 0, 0}}},
        {"no CP932 form is dropped",
         "a\xF0\x9F\x98\x80"
         "b",
         {{'a', 0, 0}, {'b', 0, 0}}},
    };
    for (const Case& c : cases) {
        type(c.bytes);
        EXPECT_EQ(readAll(), c.expected) << c.name;
        EXPECT_EQ(shiftHeld(), 0) << c.name << ": an idle pass without a key resets Shift";
    }
}

TEST_F(TerminalKeys, UnassignedExtendedKeyGivesNothing) {
    KeyAssignments[SymbolInsert].clear();
    type("\x1b[2~x");
    EXPECT_EQ(readAll(), (std::vector<Read>{{'x', 0, 0}}));
}

TEST_F(TerminalKeys, PendingThenTypeAheadThenKeyboard) {
    type("k");
    PendingKey = 0x8841;
    TypeAheadText.assign("ab");
    EXPECT_EQ(readAll(),
              (std::vector<Read>{{0x8841, 0, 0}, {'a', 0, 0}, {'b', 0, 0}, {'k', 0, 0}}));
}

TEST_F(TerminalKeys, MouseReportsReachTheDriverNotTheKeys) {
    startMouse();
    type("\x1b[<0;11;3M\x1b[<0;11;3mz");
    EXPECT_EQ(readAll(), (std::vector<Read>{{'z', 0, 0}}));
    EXPECT_EQ(leftDown(), 1);
    EXPECT_EQ(leftUp(), 1);
    // The terminal is 80x24 here, so the screen is not offset.
    EXPECT_EQ(pointerPosition(), cellToPixel(3, 11));
    stopMouse();
}

} // namespace

TEST(TypeAhead, LoneLeadByteHasTrailZero) {
    TypeAheadText.assign("\x88");
    ASSERT_EQ(pollKey(), 1);
    EXPECT_EQ(LastKey, 0x8800);
    EXPECT_EQ(pollKey(), 0);
}

TEST(AssignKeys, ItemRules) {
    KeyAssignmentTable saved;
    saveKeyAssignments(saved);
    // A six-letter symbol is compared on its first five bytes; '_' is a blank;
    // full-width blanks separate; an item without '-' is skipped; values keep
    // their hyphens and are cut to 16 bytes.
    assignKeys("PGDOWN-\x88V HOME-a_b\x81\x40"
               "END-x-y nothing INS-0123456789abcdefXYZ");
    EXPECT_EQ(KeyAssignments[SymbolPageDown], std::string_view("\x88V"));
    EXPECT_EQ(KeyAssignments[SymbolHome], std::string_view("a b"));
    EXPECT_EQ(KeyAssignments[SymbolEnd], std::string_view("x-y"));
    EXPECT_EQ(KeyAssignments[SymbolInsert], std::string_view("0123456789abcdef"));
    EXPECT_EQ(KeyAssignments[SymbolExecute], std::string_view("\r"));
    restoreKeyAssignments(saved);
    EXPECT_TRUE(KeyAssignments[SymbolHome].empty());
}

TEST(AssignKeysDeath, UnknownSymbolIsFatal) {
    EXPECT_EXIT(assignKeys("PF99-x"), ::testing::ExitedWithCode(1), "");
}
