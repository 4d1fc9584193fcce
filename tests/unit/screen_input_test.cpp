// The input line editor: insertion limits, wrapping, every editing function,
// undo (also after Enter), the second input line and field editing.
#include "screen_test_support.h"

namespace chat3::screen_testing {
namespace {

// Drives the line editor through its keys and numbered functions and compares three views of the
// result: the text, its split at the cursor, and the screen cells. The line holds 146 bytes, 73 in
// columns 7 to 79 of row 22 and as many in row 23. Most tests call typeText and runEditorFunction
// directly, while those of editLine and editField queue keys first and let the call consume them
// up to the key that ends it. Control keys must be bound with bindControl before that call.
// FieldEditTest adds a field on row 10 and checks that the main line survives it.
class InputLineTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        drawPrompt();
    }
    static std::string line() { return std::string(currentInputText().view()); }
    static std::string before() { return CurrentLine.before.str(); }
    static std::string after() { return CurrentLine.after.str(); }
    // Types the line afresh and moves the cursor back over `right`.
    static void setLine(std::string_view left, std::string_view right) {
        if (!currentInputText().empty()) runEditorFunction(11);
        typeText(std::string(left) + std::string(right));
        // Counts characters, not bytes, because function 2 steps over a two-byte character at
        // once.
        for (std::size_t i = sjis::charCount(right); i > 0; --i) runEditorFunction(2);
    }
    static void left(int times) {
        for (int i = 0; i < times; ++i) runEditorFunction(2);
    }
};

// The alphabet repeats every 26 places, so a shifted or lost character shows up in a comparison.
std::string letters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(InputLineTest, FullLineFillsBothRowsAndWrapsAtColumn80) {
    std::string text = letters(146);
    typeText(text);
    // At the end of a full line a further character is refused; nothing is pushed out for it.
    typeText("Z");
    EXPECT_EQ(line(), text);
    EXPECT_EQ(rowText(22, 7, 79), text.substr(0, 73));
    EXPECT_EQ(rowText(22, 80, 80), " ");
    EXPECT_EQ(rowText(23, 7, 79), text.substr(73));
    EXPECT_EQ(rowText(23, 80, 80), " ");
    EXPECT_EQ(rowText(22, 1, 6), sj("入力＞"));
    // With 146 bytes before it the cursor stands after the last cell: column 7 + 73 = 80 of the
    // second row.
    EXPECT_EQ(services::getCursor(), (services::CellPosition{23, 80}));
}

TEST_F(InputLineTest, TypingInsideAFullLinePushesTheLastCharacterOut) {
    std::string text = letters(146);
    typeText(text);
    left(10);
    typeText("X");
    EXPECT_EQ(line().size(), 146u);
    // 136 letters, the X and 9 of the 10 letters behind the cursor make 146 again.
    EXPECT_EQ(line(), text.substr(0, 136) + "X" + text.substr(136, 9));
    EXPECT_EQ(rowText(23, 7, 79), line().substr(73));

    // A two-byte character pushes out as many one-byte ones as needed.
    std::string kanji = sj("漢");
    typeText(kanji);
    EXPECT_EQ(line().size(), 146u);
    EXPECT_EQ(before(), text.substr(0, 136) + "X" + kanji);
    // Two more bytes are needed, so two letters go: 136 + 1 + 2 + 7 = 146.
    EXPECT_EQ(after(), text.substr(136, 7));
}

TEST_F(InputLineTest, AWideCharacterPushedOutIsBlankedOnScreen) {
    std::string kanji = sj("漢");
    typeText(letters(144) + kanji);
    left(1);
    typeText("y");
    EXPECT_EQ(line(), letters(144) + "y");
    // Column 77 shows letter 143, an n. The y covers the left half of the lost character in column
    // 78, and its right half in column 79 must be blanked too.
    EXPECT_EQ(rowText(23, 77, 80), "ny  ");
}

TEST_F(InputLineTest, TwoByteCharacterIsRefusedWhenOnlyOneByteIsLeft) {
    typeText(letters(145));
    typeText(sj("漢"));
    EXPECT_EQ(line(), letters(145));
    typeText("q");
    EXPECT_EQ(line(), letters(145) + "q");
}

TEST_F(InputLineTest, UnprintableCodesAndKeyCodesAreNotInserted) {
    for (uint16_t code : {uint16_t{1}, uint16_t{127}, uint16_t{0x80}, uint16_t{0xA0},
                          uint16_t{0xE0}, uint16_t{0x8841}, uint16_t{0x8855}, uint16_t{0x885D}})
        editorKey(code);
    EXPECT_EQ(line(), "");
    editorKey(0xB1); // half-width katakana
    // The codes refused above also include some with the high byte 0x88, so that byte alone
    // doesn't decide. An accepted code enters the line high byte first.
    editorKey(0x8862);
    EXPECT_EQ(line(), "\xB1\x88\x62");
}

TEST_F(InputLineTest, TabInsertsBlanksToTheNextStopOrNothing) {
    typeText("abcde\t");
    EXPECT_EQ(line(), "abcde   ");
    // On a stop already, a tab goes on to the next one: 8 blanks, from 8 to 16.
    typeText("\t");
    EXPECT_EQ(line(), "abcde           ");

    setLine(letters(140), "");
    typeText("\t"); // 4 blanks fit exactly up to 144
    EXPECT_EQ(line().size(), 144u);
    // The cursor is at the start, so the stop is 8 blanks away. Unlike a typed character, a tab
    // that doesn't fit pushes nothing out.
    setLine("", letters(140));
    typeText("\t"); // 8 blanks would make 148
    EXPECT_EQ(line(), letters(140));
}

TEST_F(InputLineTest, EditingFunctions) {
    struct Case {
        int function;
        std::string before, after;
        std::string expectBefore, expectAfter;
    } cases[] = {
        {1, "ab", "cd", "abc", "d"}, {1, "abcd", "", "abcd", ""}, {2, "ab", "cd", "a", "bcd"},
        {2, "", "cd", "", "cd"},     {6, "ab", "cd", "ab", "d"},  {6, "ab", "", "ab", ""},
        {7, "ab", "cd", "", "abcd"}, {8, "ab", "cd", "abcd", ""}, {9, "ab", "cd", "ab", ""},
        {10, "ab", "cd", "", "cd"},  {11, "ab", "cd", "", ""},    {13, "ab", "cd", "", ""},
    };
    for (const Case& c : cases) {
        setLine(c.before, c.after);
        runEditorFunction(c.function);
        EXPECT_EQ(before(), c.expectBefore) << c.function;
        EXPECT_EQ(after(), c.expectAfter) << c.function;
        // Padding the expected text with blanks also catches characters left on the screen after a
        // deletion.
        EXPECT_EQ(rowText(22, 7, 10), (c.expectBefore + c.expectAfter + "    ").substr(0, 4))
            << c.function;
    }
    // Two-byte characters move and delete as one.
    std::string kanji = sj("漢字");
    setLine(kanji, kanji);
    runEditorFunction(2);
    EXPECT_EQ(before(), sj("漢"));
    runEditorFunction(6);
    EXPECT_EQ(after(), kanji);
    typeText("\b");
    EXPECT_EQ(before(), "");
}

TEST_F(InputLineTest, UndoAfterBackspacesRestoresTheLineBeforeTheFirst) {
    typeText("hello world");
    left(3);
    typeText("\b\b\b");
    EXPECT_EQ(line(), "hellorld");
    runEditorFunction(12);
    EXPECT_EQ(before(), "hello wo");
    EXPECT_EQ(after(), "rld");
    // The snapshot stays: undo again gives the same line.
    typeText("XY");
    runEditorFunction(12);
    // Typing XY took no new snapshot, or they would appear here.
    EXPECT_EQ(line(), "hello world");
}

TEST_F(InputLineTest, OtherRowTogglesBetweenTheRows) {
    struct Case {
        // The jump is 73 places either way. From 10 it leads to 83, or to the end if the line has
        // just 80, and it stays put when there is no second row. From 146 it stops at 72, the last
        // cell of the first row, because 73 already belongs to the second.
        int length, cursor, expected;
    } cases[] = {
        {73, 10, 10}, {100, 10, 83}, {80, 10, 80}, {100, 73, 0}, {100, 90, 17}, {146, 146, 72},
    };
    for (const Case& c : cases) {
        std::string text = letters(c.length);
        setLine(text.substr(0, c.cursor), text.substr(c.cursor));
        runEditorFunction(3);
        EXPECT_EQ(before().size(), static_cast<std::size_t>(c.expected))
            << c.length << " " << c.cursor;
        EXPECT_EQ(line(), text);
    }
}

TEST_F(InputLineTest, EnterReturnsTheLineAndUndoRecallsIt) {
    bindControl(21, 12); // Ctrl-U undo
    bindControl(2, 2);   // Ctrl-B left
    services::TypeAheadText.assign("hello\x02\x02\r");
    // Enter returns the whole line although the cursor stands two characters before its end.
    EXPECT_EQ(editLine(22, 7).view(), "hello");
    EXPECT_EQ(rowText(22, 7, 80), std::string(74, ' '));
    EXPECT_EQ(rowText(23, 7, 80), std::string(74, ' '));

    services::TypeAheadText.assign("\x15\r");
    EXPECT_EQ(editLine(22, 7).view(), "hello");
    // Undo brings back the cursor position as well as the text.
    EXPECT_EQ(before(), "hel");
    services::TypeAheadText.assign("\r");
    EXPECT_EQ(editLine(22, 7).view(), "");
    // A function bound to Ctrl-M takes Enter away from the editor.
    bindControl(13, 8);
    // The CR now runs function 8 and moves the cursor from between a and b to the end, which the
    // empty after() confirms.
    services::TypeAheadText.assign("ab\x02\r\x0A");
    KeyFunctionTable[30 + 10] = 5; // LF ends the line instead
    EXPECT_EQ(editLine(22, 7).view(), "ab");
    EXPECT_EQ(after(), "");
}

TEST_F(InputLineTest, CancelClearsThenDoesNothingOnTheInputLine) {
    typeText("abc");
    runEditorFunction(13);
    EXPECT_EQ(line(), "");
    runEditorFunction(13);
    EXPECT_EQ(line(), "");
    // An end code of 0 shows that the second cancel didn't end the line, as it would in a field.
    EXPECT_EQ(CurrentLine.endCode, 0);
}

TEST_F(InputLineTest, SecondInputLineHasItsOwnTextAndAnEmphasisedPrompt) {
    typeText("first");
    left(2);
    runEditorFunction(46);
    EXPECT_EQ(secondLineActive, 1);
    for (int column = 1; column <= 4; ++column)
        EXPECT_EQ(attributeAt(22, column), services::EmphasisAttribute);
    EXPECT_EQ(attributeAt(22, 5), services::NormalAttribute);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(rowText(22, 7, 11), "     ");
    typeText("two");

    runEditorFunction(46);
    EXPECT_EQ(secondLineActive, 0);
    EXPECT_EQ(attributeAt(22, 1), services::NormalAttribute);
    // The first line comes back with its cursor, three places in: column 7 + 3 = 10.
    EXPECT_EQ(before(), "fir");
    EXPECT_EQ(rowText(22, 7, 11), "first");
    EXPECT_EQ(services::getCursor(), (services::CellPosition{22, 10}));
    runEditorFunction(46);
    EXPECT_EQ(line(), "two");
}

class FieldEditTest : public InputLineTest {
protected:
    void SetUp() override {
        InputLineTest::SetUp();
        typeText("main line");
        services::setPrintPosition(10, 1);
        services::printText(std::string(40, '#'));
        // The field opens at the print position, so this must come after the row of # that makes
        // its edges visible.
        services::setPrintPosition(10, 20);
    }
};

TEST_F(FieldEditTest, ValueIsTypedInAndTheFieldKeepsItsWidth) {
    // FieldValue works both ways: it hands editField the keys to type and holds the resulting text
    // afterwards.
    FieldValue.assign("abc\r");
    EXPECT_TRUE(editField(10));
    EXPECT_EQ(FieldValue.view(), "abc");
    // Ten columns, 20 to 29, belong to the field; the # on either side must stay.
    EXPECT_EQ(rowText(10, 19, 30), "#abc       #");
    EXPECT_EQ(InputMode, InputTarget::MainLine);
    EXPECT_EQ(line(), "main line");
}

TEST_F(FieldEditTest, TheLimitCutsWhatIsTyped) {
    FieldValue.assign("abcdefghij\r");
    // The letters beyond the fifth are dropped, yet the Enter behind them still ends the edit.
    EXPECT_TRUE(editField(5));
    EXPECT_EQ(FieldValue.view(), "abcde");
}

TEST_F(FieldEditTest, UndoBringsBackTheRecallValue) {
    bindControl(21, 12);
    FieldRecall.assign("recall");
    FieldValue.assign("\x15\r");
    EXPECT_TRUE(editField(20));
    EXPECT_EQ(FieldValue.view(), "recall");
}

TEST_F(FieldEditTest, CancelOnAnEmptyFieldCancelsTheEdit) {
    bindControl(27, 13);
    FieldValue.assign("\x1b");
    // No Enter is queued: the cancel itself ends the edit, and false tells it from an accepted
    // empty value.
    EXPECT_FALSE(editField(20));
    EXPECT_EQ(InputMode, InputTarget::MainLine);
    EXPECT_EQ(line(), "main line");
}

TEST_F(FieldEditTest, OtherRowAndLineSwitchDoNothingInAField) {
    bindControl(5, 3);
    bindControl(6, 46);
    // 75 letters are more than one row of the main line, so there function 3 would move the cursor
    // from 74 to 1.
    FieldValue.assign(letters(75) + "\x02\x05\x06\r");
    bindControl(2, 2);
    EXPECT_TRUE(editField(80));
    EXPECT_EQ(FieldValue.view(), letters(75));
    EXPECT_EQ(secondLineActive, 0);
}

} // namespace
} // namespace chat3::screen_testing
