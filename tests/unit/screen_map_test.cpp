// The status lines of the screen map: message line, label row, label
// positions, the line cutter, the elapsed-time display and the screen save.
#include "screen_test_support.h"

namespace chat3::screen_testing {
namespace {

using ScreenMapTest = ScreenTest;

// A typed line under the message, so that the restore can be checked on it.
void fillInputRow() {
    drawPrompt();
    typeText(std::string(60, 'x') + "0123456789");
}

TEST_F(ScreenMapTest, MessageCoversCentredColumnsAndRestoresRowExactly) {
    fillInputRow();
    services::RowImage before = services::ScreenMemory[InputRow - 1];

    showMessage("ABCDEF");
    EXPECT_EQ(rowText(22, 34, 34), " ");
    EXPECT_EQ(rowText(22, 35, 44), "\x81\x40"
                                   "ABCDEF"
                                   "\x81\x40");
    for (int column = 35; column <= 44; ++column)
        EXPECT_EQ(attributeAt(22, column), services::GreenEmphasis) << column;
    EXPECT_EQ(attributeAt(22, 34), services::NormalAttribute);
    EXPECT_EQ(rowText(22, 45, 45), "x");
    for (int column = 1; column <= 33; ++column)
        EXPECT_EQ(services::ScreenMemory[21][column - 1], before[column - 1]) << column;

    clearMessage();
    EXPECT_EQ(services::ScreenMemory[InputRow - 1], before);
    EXPECT_EQ(messageDepth, 0);
}

TEST_F(ScreenMapTest, NestedMessagesShowTheFirstAndRestoreAfterTheLast) {
    fillInputRow();
    services::RowImage before = services::ScreenMemory[InputRow - 1];
    showMessage("first");
    services::RowImage shown = services::ScreenMemory[InputRow - 1];
    showMessage("second!");
    EXPECT_EQ(services::ScreenMemory[InputRow - 1], shown);
    clearMessage();
    EXPECT_EQ(services::ScreenMemory[InputRow - 1], shown);
    clearMessage();
    EXPECT_EQ(services::ScreenMemory[InputRow - 1], before);
    // A clear without a message changes nothing.
    clearMessage();
    EXPECT_EQ(messageDepth, 0);
    EXPECT_EQ(services::ScreenMemory[InputRow - 1], before);
}

class LabelRowTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        for (int n = 1; n <= 20; ++n) labelText[n] = LabelTextValue(" F" + std::to_string(n));
        labelText[ShiftLabel] = LabelTextValue("SHIFT ");
        drawLabels();
    }
};

TEST_F(LabelRowTest, SoftShiftSwapsTheLabelHalvesAndHighlightsShift) {
    const uint8_t plain = services::NormalAttribute | services::BrightBit;
    EXPECT_EQ(rowText(24, 23, 28), " F3   ");
    EXPECT_EQ(rowText(24, 73, 78), " F10  ");
    EXPECT_EQ(attributeAt(24, 2), plain);

    shiftLatch = 1;
    updateShiftState();
    EXPECT_EQ(shiftState, 1);
    EXPECT_EQ(rowText(24, 23, 28), " F13  ");
    EXPECT_EQ(rowText(24, 73, 78), " F20  ");
    EXPECT_EQ(rowText(24, 2, 6), "SHIFT");
    EXPECT_EQ(attributeAt(24, 2), services::GreenEmphasis);

    shiftLatch = 0;
    updateShiftState();
    EXPECT_EQ(rowText(24, 23, 28), " F3   ");
    EXPECT_EQ(attributeAt(24, 2), plain);
}

TEST_F(LabelRowTest, OnAndPointedStatesChooseTheAttribute) {
    setLabelOn(4);
    EXPECT_EQ(attributeAt(24, 30), services::GreenEmphasis);
    setLabelPressed(4);
    EXPECT_EQ(attributeAt(24, 30), services::YellowEmphasis);
    setLabelOff(4);
    EXPECT_EQ(attributeAt(24, 30), services::NormalAttribute | services::BrightBit);
    // A label of the hidden half changes its flag but not the row.
    setLabelOn(14);
    EXPECT_EQ(labelFlags[14] & LabelOn, LabelOn);
    EXPECT_EQ(rowText(24, 30, 35), " F4   ");
    // Pointing follows the shift state: label 4 then means PF14.
    shiftLatch = 1;
    updateShiftState();
    setLabelPressed(4);
    EXPECT_EQ(labelFlags[14], LabelOn | LabelPointed);
    EXPECT_EQ(attributeAt(24, 30), services::YellowEmphasis);
}

TEST_F(ScreenMapTest, LabelPositionIsTheLowestPfKeyOrTheFallback) {
    KeyFunctionTable[3] = 23;
    KeyFunctionTable[13] = 23;
    KeyFunctionTable[20] = 36;
    KeyFunctionTable[6] = 44;
    bindControl(5, 45);
    EXPECT_EQ(labelPosition(23), (ScreenPosition{24, 23}));
    EXPECT_EQ(labelPosition(36), (ScreenPosition{24, 73}));
    EXPECT_EQ(labelPosition(44), (ScreenPosition{24, 45}));
    EXPECT_EQ(labelPosition(45), (ScreenPosition{24, 70}));
    EXPECT_EQ(labelPosition(25), (ScreenPosition{24, 70}));
}

TEST(FitToWidth, CutsHeadsAtTheWidth) {
    const std::string kanji = sj("漢");
    const std::string a = "\x88\x9F"; // 亜
    struct Case {
        std::string text;
        int width;
        std::string head;
        std::string rest;
    } cases[] = {
        {"\tabc", 73, "       abc", ""},
        {"ab\tc", 73, "ab     c", ""},
        {"1234567\tx", 73, "1234567        x", ""},
        {"abcd" + kanji + "e", 5, "abcd", kanji + "e"},
        {"abc" + kanji + "e", 5, "abc" + kanji, "e"},
        {"a\x01\x1b"
         "b\rc",
         10, "abc", ""},
        {"abcdef", 3, "abc", "def"},
        {"\t", 5, "", "\t"},
        // Control bytes anywhere in a line that fits, in its first eight
        // bytes or later, and bytes just above them that are kept.
        {"0123456789abcdef\x1fg", 40, "0123456789abcdefg", ""},
        {"01234567\x7f\x80 !\x1f", 40, "01234567\x7f\x80 !", ""},
        {"012345678901234567890123\x01", 40, "012345678901234567890123", ""},
        {"\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8 ", 40,
         "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8 ", ""},
        // Longer than the width: cut there, or before the character it halves.
        {"a" + kanji + kanji + kanji + "b", 6, "a" + kanji + kanji, kanji + "b"},
        {kanji + kanji + kanji, 5, kanji + kanji, kanji},
        // 亜 is 88 9F: its second byte could begin a character too, so only
        // the walk from the line's start tells the pairs apart.
        {"a" + a + a + a, 4, "a" + a, a + a},
        {"a" + a + a + a, 5, "a" + a + a, a},
        {a + a + a, 3, a, a + a},
        {a + a + a, 4, a + a, a},
        {"abcdef\x01g", 6, "abcdef", "g"}, // the control byte at the cut goes with the head
        {"abcde" + kanji + "\x01", 6, "abcde", kanji + "\x01"},
    };
    for (const Case& c : cases) {
        std::string_view rest = c.text;
        FittedText head = fitToWidth(rest, c.width);
        EXPECT_EQ(head.view(), c.head) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
        // A text without control bytes is cut the same when the caller says so.
        if (c.text.find_first_of(std::string("\0\t\x01\x1b\r\x1f", 6)) == std::string::npos) {
            rest = c.text;
            EXPECT_EQ(fitPlainToWidth(rest, c.width).view(), c.head) << c.text;
            EXPECT_EQ(rest, c.rest) << c.text;
        }
    }
}

TEST(FitToWidth, LongLinesComeBackInPieces) {
    std::string text(200, 'a');
    std::string_view rest = text;
    EXPECT_EQ(fitToWidth(rest, 79).size(), 79u);
    EXPECT_EQ(fitToWidth(rest, 79).size(), 79u);
    EXPECT_EQ(fitToWidth(rest, 79).size(), 42u);
    EXPECT_TRUE(rest.empty());
}

TEST_F(ScreenMapTest, ElapsedTimeCountsFromTheBaseAndAcrossMidnight) {
    EnvironmentRecord.timeMode = 2;
    services::setPrintPosition(1, 60);
    services::printText("abcdefghijklmnopqrstu");
    elapsedBase = 3600;
    refreshClockAt(3605);
    EXPECT_EQ(rowText(1, 60, 66), "abcdefg");
    EXPECT_EQ(rowText(1, 67, 80), "      00:00:05");

    elapsedBase = 86395;
    refreshClockAt(3);
    EXPECT_EQ(rowText(1, 73, 80), "00:00:08");
    refreshClockAt(86394);
    EXPECT_EQ(rowText(1, 73, 80), "23:59:59");
}

TEST_F(ScreenMapTest, ElapsedTimeStaysOffWithoutItsBitOrWithAViewOpen) {
    const std::string blank(14, ' ');
    EnvironmentRecord.timeMode = 1;
    refreshClockAt(100);
    EXPECT_EQ(rowText(1, 67, 80), blank);
    EnvironmentRecord.timeMode = 2;
    viewMode = OpenView::BackScroll;
    refreshClockAt(101);
    EXPECT_EQ(rowText(1, 67, 80), blank);
    viewMode = OpenView::None;
    refreshClockAt(102);
    EXPECT_EQ(rowText(1, 73, 80), "00:01:42");
    // The same second is drawn only once.
    services::setPrintPosition(1, 73);
    services::printText("--------");
    refreshClockAt(102);
    EXPECT_EQ(rowText(1, 73, 80), "--------");
}

TEST_F(ScreenMapTest, SavedRowsComeBackExactly) {
    drawPrompt();
    typeText(sj("こんにちは") + "abc");
    services::useYellow();
    services::setPrintPosition(21, 1);
    services::printText(sj("漢字") + "text");
    services::useNormal();
    auto before = services::ScreenMemory;

    saveRows(21, 3);
    services::clearRows(21, 3);
    services::useEmphasis();
    services::setPrintPosition(22, 1);
    services::printText("over the prompt");
    restoreRows();
    EXPECT_EQ(services::ScreenMemory, before);

    // A second restore leaves what is drawn now.
    services::setPrintPosition(22, 1);
    services::printText("new");
    auto drawn = services::ScreenMemory;
    restoreRows();
    EXPECT_EQ(services::ScreenMemory, drawn);
}

TEST_F(ScreenMapTest, SaveOfTheWholeScreenWorksAndMisuseIsFatal) {
    services::setPrintPosition(25, 1);
    services::printText("bottom");
    auto before = services::ScreenMemory;
    saveRows(1, 25);
    services::clearRows(1, 25);
    restoreRows();
    EXPECT_EQ(services::ScreenMemory, before);

    try {
        saveRows(1, 26);
        ADD_FAILURE() << "saving 26 rows must be fatal";
    } catch (const FatalRaised& fatal) {
        EXPECT_EQ(fatal.message, sj("ＶＲＡＭ退避エラー"));
    }
    saveActive = 0;
    saveRows(20, 2);
    EXPECT_THROW(saveRows(1, 1), FatalRaised);
}

} // namespace
} // namespace chat3::screen_testing
