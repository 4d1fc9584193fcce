// The screen memory: printing limits, clearing, scrolling, row images, window
// frames and titles with their fatal checks, and what the renderer shows for
// a cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "services/service_layer.h"

using namespace chat3;
using namespace chat3::services;

namespace {

// Calls the printing, clearing, scrolling and window services and compares the cells they leave in
// the global ScreenMemory. The helper turns a 1-based row into one byte per cell, so a two-byte
// character shows as two bytes and a frame marker as its raw code. The calls count rows and
// columns from 1 while ScreenMemory is indexed from 0, so row 3, column 5 is read as [2][4].
// Printing and window state is shared between tests, which is why the fixture resets the screen
// before each of its tests.
std::string rowText(int row) {
    std::string text;
    for (const Cell& cell : ScreenMemory[row - 1]) text += static_cast<char>(cell.ch);
    return text;
}

class ScreenMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { resetScreenMemory(); }
};

TEST_F(ScreenMemoryTest, PrintTextLimitsAndAdvance) {
    setPrintPosition(3, 5);
    // One byte more than a row holds: the text is refused as a whole, neither cut to 80 nor moving
    // the position.
    printText(std::string(81, 'x'));
    EXPECT_EQ(getPrintPosition(), (CellPosition{3, 5}));
    EXPECT_EQ(rowText(3), std::string(80, ' '));
    printText("");
    EXPECT_EQ(getPrintPosition(), (CellPosition{3, 5}));

    setAttribute(0x22);
    // Four bytes move the column from 5 to 9. The pair 88 A0 takes two cells, one byte in each,
    // both with the current attribute.
    printText("ab\x88\xA0");
    EXPECT_EQ(getPrintPosition(), (CellPosition{3, 9}));
    EXPECT_EQ(ScreenMemory[2][4], (Cell{'a', 0x22}));
    EXPECT_EQ(ScreenMemory[2][7], (Cell{0xA0, 0x22}));
    // A value above 0xFF is stored high byte first: 0x81 in column 9, 0x40 in column 10. The 'z'
    // then takes column 11 and leaves the column at 12.
    printChar(0x8140);
    printChar('z');
    EXPECT_EQ(PrintColumn, 12);
    EXPECT_EQ(ScreenMemory[2][8].ch, 0x81);
    EXPECT_EQ(ScreenMemory[2][9].ch, 0x40);
    EXPECT_EQ(ScreenMemory[2][10].ch, 'z');
}

TEST_F(ScreenMemoryTest, NothingLandsPastColumn80) {
    setPrintPosition(1, 79);
    // Columns 79 and 80 take "ab"; "cd" and the dashes after it are dropped, not wrapped to row 2.
    printText("abcd");
    printDashes(5);
    EXPECT_EQ(rowText(1).substr(78), "ab");
    EXPECT_EQ(rowText(2), std::string(80, ' '));
}

TEST_F(ScreenMemoryTest, ClearingUsesBackgroundAndKeepsPosition) {
    for (int row = 1; row <= 3; ++row) {
        setPrintPosition(row, 1);
        printDashes(80);
    }
    // Set only after the dashes are printed, so the attribute found later in column 80 must come
    // from the clearing.
    BackgroundAttribute = 0x70;
    setPrintPosition(1, 78);
    clearToEndOfLine();
    EXPECT_EQ(getPrintPosition(), (CellPosition{1, 78}));
    EXPECT_EQ(rowText(1), std::string(77, '-') + "   ");
    EXPECT_EQ(ScreenMemory[0][79].attr, 0x70);
    // Row, column, height, width: columns 3 to 6 of rows 2 and 3 are blanked, leaving 2 dashes
    // before and 74 after.
    clearBox(2, 3, 2, 4);
    EXPECT_EQ(rowText(2), "--    " + std::string(74, '-'));
    EXPECT_EQ(rowText(3), "--    " + std::string(74, '-'));
    clearRows(3, 1);
    EXPECT_EQ(rowText(3), std::string(80, ' '));
    EXPECT_EQ(getPrintPosition(), (CellPosition{1, 78}));
}

TEST_F(ScreenMemoryTest, ScrollingKeepsTheVacatedRow) {
    for (int row = 1; row <= 21; ++row) {
        setPrintPosition(row, 1);
        printText(std::to_string(row));
    }
    // Rows 2..21 move to 1..20 and row 21 keeps its text, so rows 20 and 21 both read "21".
    scrollRowsUp(1, 21);
    EXPECT_EQ(rowText(1).substr(0, 2), "2 ");
    EXPECT_EQ(rowText(20), rowText(21));
    EXPECT_EQ(rowText(21).substr(0, 2), "21");

    scrollRowsDown(5, 3); // rows 5..6 move to 6..7
    EXPECT_EQ(rowText(5).substr(0, 2), "6 ");
    EXPECT_EQ(rowText(6).substr(0, 2), "6 ");
    EXPECT_EQ(rowText(7).substr(0, 2), "7 ");
    EXPECT_EQ(rowText(8).substr(0, 2), "9 ");
}

// Scrolls move rows without copying them; whatever mix of regions and
// directions comes, each row must read as a plain copy of the rows would
// leave it, and writes after a scroll land on the row they name.
TEST_F(ScreenMemoryTest, MixedScrollsReadAsPlainRowCopies) {
    // The reference is plain strings moved one by one, independent of how the screen keeps its
    // rows.
    std::array<std::string, ScreenRows> model;
    for (int row = 1; row <= ScreenRows; ++row) {
        setPrintPosition(row, 1);
        printText("row" + std::to_string(row));
        model[row - 1] = rowText(row);
    }
    // A fixed seed repeats the same steps on each run, so the step number in a failure message can
    // be reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
        int top = static_cast<int>(random() % ScreenRows) + 1;
        // The count may reach one row past the screen's end; the model cuts it at ScreenRows, and
        // the scroll has to do the same.
        int count = static_cast<int>(random() % (ScreenRows + 2 - top)) + 1;
        int bottom = std::min(top + count - 1, ScreenRows);
        switch (random() % 3) {
        case 0:
            scrollRowsUp(top, count);
            // Runs from the top so that each row is read before it is overwritten; the downward
            // case runs from the bottom for the same reason.
            for (int r = top; r < bottom; ++r) model[r - 1] = model[r];
            break;
        case 1:
            scrollRowsDown(top, count);
            for (int r = bottom; r > top; --r) model[r - 1] = model[r - 2];
            break;
        default: {
            std::string text = "s" + std::to_string(step);
            printFullRow(top, NormalAttribute, text);
            model[top - 1] = text + std::string(ScreenColumns - text.size(), ' ');
        }
        }
        for (int row = 1; row <= ScreenRows; ++row)
            ASSERT_EQ(rowText(row), model[row - 1]) << "row " << row << " after step " << step;
    }
    // A copy of the screen compares by its rows, wherever they are kept.
    RowImages copy = ScreenMemory;
    EXPECT_EQ(copy, ScreenMemory);
    copy[3][0].ch = '#';
    EXPECT_FALSE(copy == ScreenMemory);
}

TEST_F(ScreenMemoryTest, RowImagesRoundTrip) {
    setAttribute(0x66);
    setPrintPosition(4, 10);
    printText("row four");
    RowImage image;
    saveScreenRow(4, image);
    // Clearing the source row first shows that the saved image holds its own cells.
    clearRows(4, 1);
    restoreScreenRow(image, 9);
    EXPECT_EQ(ScreenMemory[8], image);
    EXPECT_EQ(ScreenMemory[8][9], (Cell{'r', 0x66}));
}

TEST_F(ScreenMemoryTest, FramedWindowWithCentredTitle) {
    // Height 3 and width 10, border included: rows 2..4, columns 3..12. Between the corners 8
    // columns remain, so the title "ab" gets 3 line cells on each side.
    defineWindowByFrame(2, 3, 4, 10, 0);
    setWindowTitle("ab");
    usePixelFrames();
    openWindow();
    std::string top = rowText(2).substr(2, 10);
    const std::string expected = std::string(1, static_cast<char>(FrameTopLeft)) +
                                 std::string(3, static_cast<char>(FrameHorizontal)) + "ab" +
                                 std::string(3, static_cast<char>(FrameHorizontal)) +
                                 std::string(1, static_cast<char>(FrameTopRight));
    EXPECT_EQ(top, expected);
    EXPECT_EQ(ScreenMemory[2][2].ch, FrameVertical);
    EXPECT_EQ(ScreenMemory[4][2].ch, FrameBottomLeft);
    EXPECT_EQ(ScreenMemory[4][11].ch, FrameBottomRight);
    EXPECT_EQ(cellGlyph(ScreenMemory[1], 3), U"┌");

    // Moved away first, so that the jump to the first interior cell, row 3 and column 4, is
    // clearly the work of clearWindow.
    setPrintPosition(20, 20);
    Window.interiorAttribute = 0x33;
    clearWindow();
    EXPECT_EQ(getPrintPosition(), (CellPosition{3, 4}));
    EXPECT_EQ(CurrentAttribute, 0x33);
}

TEST_F(ScreenMemoryTest, TitleBarStyle) {
    defineWindowByFrame(1, 1, 3, 9, 1); // interior 7 wide
    EXPECT_EQ(Window.titleAttribute, EmphasisAttribute);
    setWindowTitleAttribute(0x33);
    setWindowTitle("abc"); // gaps 2 and 2
    openWindow();
    EXPECT_EQ(rowText(1).substr(0, 9), "   abc   ");
    // The gap beside the title carries 0x30, not the title's own 0x33.
    EXPECT_EQ(ScreenMemory[0][1].attr, 0x30);
    EXPECT_EQ(ScreenMemory[0][3].attr, 0x33);
    EXPECT_EQ(ScreenMemory[1][0].ch, FrameVertical);
}

TEST_F(ScreenMemoryTest, DefiningByInteriorResetsTheWindow) {
    // Leaves a style, a title and the pixel flag behind, so that the next definition has something
    // to reset.
    defineWindowByFrame(1, 1, 5, 20, 1);
    setWindowTitle("old");
    usePixelFrames();
    // The frame lies one cell outside the interior: it starts at row 4, column 9, and 3 by 6 grows
    // to 5 by 8.
    defineWindowByInterior(5, 10, 3, 6);
    EXPECT_EQ(Window.frameRow, 4);
    EXPECT_EQ(Window.frameColumn, 9);
    EXPECT_EQ(Window.frameHeight, 5);
    EXPECT_EQ(Window.frameWidth, 8);
    EXPECT_EQ(Window.style, 0);
    EXPECT_TRUE(Window.title.empty());
    EXPECT_FALSE(Window.pixelFrames);
    EXPECT_EQ(Window.titleAttribute, NormalAttribute);
}

TEST(ScreenMemoryDeath, WindowChecksAreFatal) {
    resetScreenMemory();
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. A
    // height of 2 leaves no interior row; the last case puts 5 letters into an interior 4 wide.
    EXPECT_EXIT(defineWindowByFrame(1, 1, 2, 10, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(defineWindowByInterior(2, 2, 3, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            defineWindowByFrame(1, 1, 3, 6, 0);
            setWindowTitle("abcde");
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(CellGlyphs, DecodingOfCells) {
    RowImage row;
    row.fill(Cell{' ', 0x77});
    const std::string bytes = "A\x82\xA0\xB1\x88\x01\xFF";
    // The bytes fill columns 1 to 7 and blanks follow. The lead byte in column 5 does not swallow
    // the marker in column 6, which is still drawn as a line.
    for (std::size_t i = 0; i < bytes.size(); ++i) row[i].ch = static_cast<uint8_t>(bytes[i]);
    EXPECT_EQ(cellGlyph(row, 1), U"A");
    EXPECT_EQ(cellGlyph(row, 2), U"あ");
    EXPECT_EQ(cellGlyph(row, 3), U""); // covered by the two-byte character
    EXPECT_EQ(cellGlyph(row, 4), U"ｱ");
    EXPECT_EQ(cellGlyph(row, 5), U"\uFFFD"); // a lead byte before a frame marker
    EXPECT_EQ(cellGlyph(row, 6), U"─");
    EXPECT_EQ(cellGlyph(row, 7), U"\uFFFD");
}

} // namespace
