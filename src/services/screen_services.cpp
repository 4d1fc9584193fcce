// The screen memory and its operations: printing at the print position,
// clearing, scrolling, row images, windows with frames and titles, the cursor
// state and the process's standard output. The renderer reads the memory.
#include "services/screen_services.h"
#include "services/layer_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/cp932_converter.h"
#include "services/layer.h"
#include "services/terminal.h"
#include "services/terminal_charset.h"

namespace chat3::services {

namespace {

int ScrollMode = 0;

// A row of the screen memory about to be written (1-based, on the screen).
RowImage& writableRow(int row) {
    RowsWritten |= 1u << (row - 1);
    return ScreenMemory[row - 1];
}

bool onScreen(int row, int column) {
    return row >= 1 && row <= ScreenRows && column >= 1 && column <= ScreenColumns;
}

// Every write goes through here, so nothing ever lands outside the memory even
// when a caller miscounts.
void putCell(int row, int column, uint8_t ch, uint8_t attr) {
    if (onScreen(row, column)) writableRow(row)[column - 1] = Cell{ch, attr};
}

bool pairAt(const RowImage& cells, int i) {
    return i + 1 < ScreenColumns && cp932::formsPair(cells[i].ch, cells[i + 1].ch);
}

// Whether a character begins at `column` (0-based), as a walk from the row
// start finds it. The walk need not start there: a byte that is no lead byte
// stands alone or ends a pair, so a character begins right after it, and the
// walk starts after the last such byte before the column.
bool characterBeginsAt(const RowImage& cells, int column) {
    int i = column;
    while (i > 0 && isLeadByte(cells[i - 1].ch)) --i;
    while (i < column) i += pairAt(cells, i) ? 2 : 1;
    return i == column;
}

// A write over one half of a two-byte character leaves the other half alone
// in its cell, where it would show as a stray half (a replacement character,
// or a half-width katakana when a trail byte stands by itself); it is blanked
// first. Pairs are found as the renderer finds them.
void blankCutHalves(int row, int first, int last) {
    if (row < 1 || row > ScreenRows) return;
    first = std::max(first, 1) - 1;
    last = std::min(last, ScreenColumns) - 1;
    if (first > last) return;
    RowImage& cells = writableRow(row);
    // Both are found before either half is blanked.
    bool cutBefore = first > 0 && pairAt(cells, first - 1) && characterBeginsAt(cells, first - 1);
    bool cutAfter = pairAt(cells, last) && characterBeginsAt(cells, last);
    if (cutBefore) cells[first - 1].ch = ' ';
    if (cutAfter) cells[last + 1].ch = ' ';
}

// A character cut by the row's end keeps no half at column 80.
void blankCutAtRowEnd(int row) {
    if (row < 1 || row > ScreenRows) return;
    RowImage& cells = writableRow(row);
    constexpr int Last = ScreenColumns - 1;
    if (isLeadByte(cells[Last].ch) && characterBeginsAt(cells, Last)) cells[Last].ch = ' ';
}

// What putCell does for each of `count` cells from (row, column), with the
// bounds found once: the cells of the run that lie on the screen.
template <typename CellAt> void putRun(int row, int column, int count, CellAt cellAt) {
    if (row < 1 || row > ScreenRows) return;
    int first = std::max(column, 1), end = std::min(column + count, ScreenColumns + 1);
    RowImage& cells = writableRow(row);
    for (int c = first; c < end; ++c) cells[c - 1] = cellAt(c - column);
}

void printRepeated(int count, uint8_t ch) {
    if (count < 1 || count > ScreenColumns) return;
    blankCutHalves(PrintRow, PrintColumn, PrintColumn + count - 1);
    Cell cell{ch, CurrentAttribute};
    putRun(PrintRow, PrintColumn, count, [cell](int) { return cell; });
    PrintColumn = static_cast<uint16_t>(PrintColumn + count);
}

void blankCells(int row, int column, int count) {
    blankCutHalves(row, column, column + count - 1);
    Cell cell{' ', BackgroundAttribute};
    putRun(row, column, count, [cell](int) { return cell; });
}

void leaveFullScreenForConsole() {
    if (terminalActive() && !terminalSuspended()) suspendTerminal();
}

} // namespace

void resetScreenMemory() {
    NormalAttribute = 0x77;
    EmphasisAttribute = 0x70;
    GreenAttribute = 0x22;
    CyanAttribute = 0x33;
    YellowAttribute = 0x66;
    GreenEmphasis = 0x20;
    CyanEmphasis = 0x30;
    YellowEmphasis = 0x60;
    BackgroundAttribute = 0x77;
    CurrentAttribute = NormalAttribute;
    for (int r = 0; r < ScreenRows; ++r) ScreenMemory[r].fill(Cell{' ', BackgroundAttribute});
    RowsWritten = ~0u;
    PrintRow = 1;
    PrintColumn = 1;
    Cursor = {1, 1};
    CursorVisible = false;
    Window = WindowDefinition{};
}

void setPrintPosition(int row, int column) {
    PrintRow = static_cast<uint16_t>(row);
    PrintColumn = static_cast<uint16_t>(column);
}

CellPosition getPrintPosition() {
    return {PrintRow, PrintColumn};
}

void printText(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(ScreenColumns)) return;
    int last = PrintColumn + static_cast<int>(text.size()) - 1;
    blankCutHalves(PrintRow, PrintColumn, last);
    uint8_t attribute = CurrentAttribute;
    putRun(PrintRow, PrintColumn, static_cast<int>(text.size()), [&](int i) {
        return Cell{static_cast<uint8_t>(text[static_cast<std::size_t>(i)]), attribute};
    });
    if (last >= ScreenColumns) blankCutAtRowEnd(PrintRow);
    PrintColumn = static_cast<uint16_t>(PrintColumn + text.size());
}

void printChar(uint16_t code) {
    blankCutHalves(PrintRow, PrintColumn, PrintColumn + (code > 0xFF ? 1 : 0));
    if (code > 0xFF) {
        putCell(PrintRow, PrintColumn, static_cast<uint8_t>(code >> 8), CurrentAttribute);
        putCell(PrintRow, PrintColumn + 1, static_cast<uint8_t>(code & 0xFF), CurrentAttribute);
        if (PrintColumn + 1 > ScreenColumns) blankCutAtRowEnd(PrintRow);
        PrintColumn = static_cast<uint16_t>(PrintColumn + 2);
    } else {
        putCell(PrintRow, PrintColumn, static_cast<uint8_t>(code), CurrentAttribute);
        PrintColumn = static_cast<uint16_t>(PrintColumn + 1);
    }
}

void printBlanks(int count) {
    printRepeated(count, ' ');
}

void printFullRow(int row, uint8_t attribute, std::string_view text) {
    if (row < 1 || row > ScreenRows) return;
    // The text's bytes and the blanks after them are put side by side with
    // the attribute in one pass over the whole row, which the compiler does
    // sixteen cells at a time.
    std::array<uint8_t, ScreenColumns> bytes;
    bytes.fill(' ');
    std::size_t length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
    RowImage& cells = writableRow(row);
    for (std::size_t c = 0; c < bytes.size(); ++c) cells[c] = Cell{bytes[c], attribute};
    if (length == cells.size()) blankCutAtRowEnd(row);
    PrintRow = static_cast<uint16_t>(row);
    PrintColumn = static_cast<uint16_t>(ScreenColumns + 1);
}
void printDashes(int count) {
    printRepeated(count, '-');
}

void clearToEndOfLine() {
    if (PrintColumn < 1) return;
    blankCells(PrintRow, PrintColumn, ScreenColumns - PrintColumn + 1);
}

void setAttribute(uint8_t value) {
    CurrentAttribute = value;
}
void useNormal() {
    CurrentAttribute = NormalAttribute;
}
void useEmphasis() {
    CurrentAttribute = EmphasisAttribute;
}
void useGreen() {
    CurrentAttribute = GreenAttribute;
}
void useCyan() {
    CurrentAttribute = CyanAttribute;
}
void useYellow() {
    CurrentAttribute = YellowAttribute;
}
void useGreenEmphasis() {
    CurrentAttribute = GreenEmphasis;
}
void useCyanEmphasis() {
    CurrentAttribute = CyanEmphasis;
}
void useYellowEmphasis() {
    CurrentAttribute = YellowEmphasis;
}
void addBright() {
    CurrentAttribute = static_cast<uint8_t>(CurrentAttribute | BrightBit);
}

void printEmphasised(std::string_view text) {
    useEmphasis();
    printText(text);
    useNormal();
}

void printGreen(std::string_view text) {
    useGreen();
    printText(text);
    useNormal();
}

void clearBox(int row, int column, int rows, int columns) {
    for (int r = 0; r < rows; ++r) blankCells(row + r, column, columns);
}

void clearRows(int row, int count) {
    clearBox(row, 1, count, ScreenColumns);
}

void RowImages::scrollUp(int first, int last) {
    // A rotation by one, as a move: every host line scrolls its area.
    auto top = static_cast<std::size_t>(first), bottom = static_cast<std::size_t>(last);
    uint8_t leaving = order_[top];
    std::memmove(&order_[top], &order_[top + 1], bottom - top);
    order_[bottom] = leaving;
    // The row that left the top is reused at the bottom, where the row that
    // moved up still shows.
    rows_[order_[static_cast<std::size_t>(last)]] =
        rows_[order_[static_cast<std::size_t>(last - 1)]];
}

void RowImages::scrollDown(int first, int last) {
    auto begin = order_.begin() + first;
    std::rotate(begin, order_.begin() + last, order_.begin() + last + 1);
    rows_[order_[static_cast<std::size_t>(first)]] =
        rows_[order_[static_cast<std::size_t>(first + 1)]];
}

bool RowImages::operator==(const RowImages& other) const {
    for (std::size_t r = 0; r < order_.size(); ++r)
        if ((*this)[r] != other[r]) return false;
    return true;
}

void scrollRowsUp(int top, int count) {
    int bottom = std::min(top + count - 1, ScreenRows);
    int first = std::max(top, 1);
    if (first >= bottom) return;
    RowsWritten |= rowIndexBits(first - 1, bottom - 1);
    ScreenMemory.scrollUp(first - 1, bottom - 1);
}

void scrollRowsDown(int top, int count) {
    int bottom = std::min(top + count - 1, ScreenRows);
    int lowest = std::max(top, 1) + 1; // the highest row that receives its upper neighbour
    if (lowest > bottom) return;
    RowsWritten |= rowIndexBits(lowest - 1, bottom - 1);
    ScreenMemory.scrollDown(lowest - 2, bottom - 1);
}

void saveScreenRow(int row, RowImage& image) {
    if (row >= 1 && row <= ScreenRows) image = ScreenMemory[row - 1];
}

void restoreScreenRow(const RowImage& image, int row) {
    if (row >= 1 && row <= ScreenRows) writableRow(row) = image;
}

void showCursor() {
    CursorVisible = true;
}
void hideCursor() {
    CursorVisible = false;
}
void placeCursor(int row, int column) {
    Cursor = {row, column};
}
CellPosition getCursor() {
    return Cursor;
}
void cursorToPrintPosition() {
    Cursor = {PrintRow, PrintColumn};
}

namespace {

void checkWindowPlace(int row, int column, int height, int width) {
    if (height < 3 || width < 3 || row < 1 || column < 1 || row + height - 1 > ScreenRows ||
        column + width - 1 > ScreenColumns)
        serviceFatal(sjis::fromUtf8("ウインド位置が異常です。"));
}

// The top frame row with the title centred in the interior width.
void drawTitleRow() {
    const WindowDefinition& w = Window;
    int length = static_cast<int>(w.title.size());
    int leftGap = (w.interiorColumns - length) / 2;
    int rightGap = w.interiorColumns - length - leftGap;
    int row = w.frameRow;
    int column = w.interiorColumn;
    blankCutHalves(row, w.frameColumn, w.frameColumn + w.frameWidth - 1);
    if (w.style == 1) {
        auto bar = static_cast<uint8_t>(w.titleAttribute & ~0x07);
        putCell(row, w.frameColumn, ' ', bar);
        for (int i = 0; i < leftGap; ++i) putCell(row, column++, ' ', bar);
        for (int i = 0; i < length; ++i) putCell(row, column++, w.title[i], w.titleAttribute);
        for (int i = 0; i < rightGap; ++i) putCell(row, column++, ' ', bar);
        putCell(row, column, ' ', bar);
        return;
    }
    putCell(row, w.frameColumn, FrameTopLeft, BackgroundAttribute);
    for (int i = 0; i < leftGap; ++i) putCell(row, column++, FrameHorizontal, BackgroundAttribute);
    for (int i = 0; i < length; ++i) putCell(row, column++, w.title[i], w.titleAttribute);
    for (int i = 0; i < rightGap; ++i) putCell(row, column++, FrameHorizontal, BackgroundAttribute);
    putCell(row, column, FrameTopRight, BackgroundAttribute);
}

} // namespace

void defineWindowByFrame(int row, int column, int height, int width, int style) {
    checkWindowPlace(row, column, height, width);
    WindowDefinition& w = Window;
    w.frameRow = row;
    w.frameColumn = column;
    w.frameHeight = height;
    w.frameWidth = width;
    w.interiorRow = row + 1;
    w.interiorColumn = column + 1;
    w.interiorRows = height - 2;
    w.interiorColumns = width - 2;
    w.style = style == 1 ? 1 : 0;
    w.title.clear();
    w.interiorAttribute = NormalAttribute;
    w.titleAttribute = w.style == 1 ? EmphasisAttribute : NormalAttribute;
    w.pixelFrames = false;
}

void defineWindowByInterior(int row, int column, int rows, int columns) {
    defineWindowByFrame(row - 1, column - 1, rows + 2, columns + 2, 0);
}

void setWindowTitleAttribute(uint8_t value) {
    Window.titleAttribute = value;
}

void setWindowTitle(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(Window.interiorColumns) ||
        !Window.title.assign(text))
        serviceFatal(sjis::fromUtf8("タイトル文字列が長すぎます。"));
}

void usePixelFrames() {
    Window.pixelFrames = true;
}

void openWindow() {
    const WindowDefinition& w = Window;
    if (w.pixelFrames) clearBox(w.frameRow, w.frameColumn, w.frameHeight, w.frameWidth);
    drawTitleRow();
    int bottom = w.frameRow + w.frameHeight - 1;
    int right = w.frameColumn + w.frameWidth - 1;
    for (int row = w.frameRow + 1; row < bottom; ++row) {
        blankCutHalves(row, w.frameColumn, w.frameColumn);
        blankCutHalves(row, right, right);
        putCell(row, w.frameColumn, FrameVertical, BackgroundAttribute);
        putCell(row, right, FrameVertical, BackgroundAttribute);
    }
    blankCutHalves(bottom, w.frameColumn, right);
    putCell(bottom, w.frameColumn, FrameBottomLeft, BackgroundAttribute);
    for (int column = w.frameColumn + 1; column < right; ++column)
        putCell(bottom, column, FrameHorizontal, BackgroundAttribute);
    putCell(bottom, right, FrameBottomRight, BackgroundAttribute);
}

void clearWindow() {
    const WindowDefinition& w = Window;
    clearBox(w.interiorRow, w.interiorColumn, w.interiorRows, w.interiorColumns);
    CurrentAttribute = w.interiorAttribute;
    setPrintPosition(w.interiorRow, w.interiorColumn);
}

int getVideoMode() {
    return terminalActive() ? ChatVideoMode : NormalVideoMode;
}

void setVideoMode(int mode) {
    if (mode == ChatVideoMode) {
        if (!terminalActive())
            startTerminal();
        else if (terminalSuspended())
            resumeTerminal();
    } else {
        stopTerminal();
    }
}

int getScrollMode() {
    return ScrollMode;
}
void setScrollMode(int mode) {
    ScrollMode = mode;
}

void consoleWrite(std::string_view text) {
    leaveFullScreenForConsole();
    writeAllTo(STDOUT_FILENO, toTerminalText(text));
}

void consoleNewline() {
    leaveFullScreenForConsole();
    writeAllTo(STDOUT_FILENO, "\r\n");
}

void consoleTab() {
    leaveFullScreenForConsole();
    writeAllTo(STDOUT_FILENO, "\t");
}

void consoleBeep() {
    if (terminalActive() && !terminalSuspended()) {
        writeTerminalControl("\a");
        return;
    }
    writeAllTo(STDOUT_FILENO, "\a");
}

void consoleClear() {
    leaveFullScreenForConsole();
    writeAllTo(STDOUT_FILENO, "\x1b[2J");
}

} // namespace chat3::services
