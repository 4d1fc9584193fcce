// The 80 x 25 text screen as memory: print position, attributes, rows, windows
// with frames and titles, the hardware cursor, and the process's standard
// output. Nothing here talks to the terminal; terminal.cpp copies the memory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "services/sjis_text.h"

namespace chat3::services {

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

// One character cell: a Shift-JIS byte (a two-byte character fills two cells,
// lead then trail) and its attribute.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x77;
    bool operator==(const Cell&) const = default;
};
using RowImage = std::array<Cell, ScreenColumns>;

// The screen memory; index 0 is row 1. Every host line scrolls the chat
// area, so the rows are reached through an order of their own: a scroll moves
// some of the order's bytes and one row, not every row of the area.
class RowImages {
public:
    constexpr RowImages() {
        for (std::size_t r = 0; r < order_.size(); ++r) order_[r] = static_cast<uint8_t>(r);
    }
    RowImage& operator[](std::size_t index) { return rows_[order_[index]]; }
    const RowImage& operator[](std::size_t index) const { return rows_[order_[index]]; }
    // Indices first+1..last move up to first..last-1; last keeps what it held.
    void scrollUp(int first, int last);
    // Indices first..last-1 move down to first+1..last; first keeps what it held.
    void scrollDown(int first, int last);
    // Two screens are equal when their rows are, wherever each row is kept.
    bool operator==(const RowImages& other) const;

private:
    std::array<RowImage, ScreenRows> rows_{};
    std::array<uint8_t, ScreenRows> order_{};
};
// Set up before anything runs, as the plain array of rows was.
constinit inline RowImages ScreenMemory;
// Bit r stands for index r: set by every write to that row of the screen
// memory, cleared by the renderer once the terminal shows the row as it is,
// so that a frame looks only at rows that may have changed.
inline uint32_t RowsWritten = ~0u;
// The bits of indices first..last.
constexpr uint32_t rowIndexBits(int first, int last) {
    return (~0u >> (31 - last)) & (~0u << first);
}

// Frame cells hold these private single-byte markers (control bytes never
// reach the screen otherwise); the renderer shows them as line drawing.
constexpr uint8_t FrameHorizontal = 0x01;
constexpr uint8_t FrameVertical = 0x02;
constexpr uint8_t FrameTopLeft = 0x03;
constexpr uint8_t FrameTopRight = 0x04;
constexpr uint8_t FrameBottomLeft = 0x05;
constexpr uint8_t FrameBottomRight = 0x06;
constexpr bool isFrameMarker(uint8_t ch) {
    return ch >= FrameHorizontal && ch <= FrameBottomRight;
}

struct CellPosition {
    int row = 1;
    int column = 1;
    bool operator==(const CellPosition&) const = default;
};

inline uint16_t PrintRow = 1;
inline uint16_t PrintColumn = 1;
inline uint8_t CurrentAttribute = 0x77;

// Attribute slots; the program may overwrite them (monochrome screen).
inline uint8_t NormalAttribute = 0x77;
inline uint8_t EmphasisAttribute = 0x70;
inline uint8_t GreenAttribute = 0x22;
inline uint8_t CyanAttribute = 0x33;
inline uint8_t YellowAttribute = 0x66;
inline uint8_t GreenEmphasis = 0x20;
inline uint8_t CyanEmphasis = 0x30;
inline uint8_t YellowEmphasis = 0x60;
inline uint8_t BackgroundAttribute = 0x77;
constexpr uint8_t BrightBit = 0x08;

// Restores all screen state to its start values (blank screen, slots, print
// position, cursor, window); unit tests start from it.
void resetScreenMemory();

void setPrintPosition(int row, int column);
CellPosition getPrintPosition();
// Prints 1..80 bytes at the print position; a longer or empty text prints nothing.
void printText(std::string_view text);
// Prints one character, two bytes (high first) above 255.
void printChar(uint16_t code);
// Prints count blanks (1..80, otherwise nothing).
void printBlanks(int count);
// Fills a whole row in `attribute`: the text (at most 80 bytes) from column 1,
// blanks after it. As printText then printBlanks to column 80, in one call;
// the print position ends after the row.
void printFullRow(int row, uint8_t attribute, std::string_view text);
// Prints count '-' characters (1..80, otherwise nothing).
void printDashes(int count);
// Blanks from the print position to column 80 in BackgroundAttribute.
void clearToEndOfLine();

void setAttribute(uint8_t value);
void useNormal();
void useEmphasis();
void useGreen();
void useCyan();
void useYellow();
void useGreenEmphasis();
void useCyanEmphasis();
void useYellowEmphasis();
// Makes the current attribute bright.
void addBright();
// Prints in EmphasisAttribute, then returns to NormalAttribute.
void printEmphasised(std::string_view text);
// Prints in GreenAttribute, then returns to NormalAttribute.
void printGreen(std::string_view text);

// Blanks a box in BackgroundAttribute; print position and cursor unchanged.
void clearBox(int row, int column, int rows, int columns);
// Blanks whole rows in BackgroundAttribute.
void clearRows(int row, int count);
// Rows top+1..top+count-1 move up one row; the bottom row keeps its content.
void scrollRowsUp(int top, int count);
// Rows top..top+count-2 move down one row; the top row keeps its content.
void scrollRowsDown(int top, int count);
// Copies a row into an image.
void saveScreenRow(int row, RowImage& image);
// Writes an image back into a row with its attributes.
void restoreScreenRow(const RowImage& image, int row);

// The hardware cursor; the renderer places the terminal's cursor there.
inline constinit CellPosition Cursor{1, 1};
inline bool CursorVisible = false;
void showCursor();
void hideCursor();
void placeCursor(int row, int column);
CellPosition getCursor();
void cursorToPrintPosition();

// The one window definition, as defined last.
struct WindowDefinition {
    int frameRow = 1, frameColumn = 1, frameHeight = 3, frameWidth = 3;
    int interiorRow = 2, interiorColumn = 2, interiorRows = 1, interiorColumns = 1;
    int style = 0;
    SjisText<80> title;
    uint8_t titleAttribute = 0x77;
    uint8_t interiorAttribute = 0x77;
    bool pixelFrames = false;
};
inline constinit WindowDefinition Window;

// Defines a window by its frame; style 1 makes the top frame row a title bar.
void defineWindowByFrame(int row, int column, int height, int width, int style);
// Defines a window by its text area, framed around it in style 0.
void defineWindowByInterior(int row, int column, int rows, int columns);
void setWindowTitleAttribute(uint8_t value);
// Sets the title of the window defined last (fatal when wider than the interior).
void setWindowTitle(std::string_view text);
// Asks for the thin-line frame drawn through the frame cells (the area is blanked first).
void usePixelFrames();
// Draws frame and title; the print position is kept.
void openWindow();
// Blanks the interior, makes its attribute current and goes to its top-left cell.
void clearWindow();

// Display modes: 0x74 is the chat screen (the terminal's alternate screen),
// any other value the normal screen found at start.
constexpr int ChatVideoMode = 0x74;
constexpr int NormalVideoMode = 0x03;
int getVideoMode();
void setVideoMode(int mode);
int getScrollMode();
void setScrollMode(int mode);

// Writes a Shift-JIS text to standard output in the terminal's encoding (the
// locale's UTF-8, EUC-JP or Shift_JIS), below what the terminal shows; control
// bytes other than CR and LF are dropped, so a text from a file cannot steer
// the terminal. Writing leaves the full-screen mode if it is active (see
// suspendTerminal).
void consoleWrite(std::string_view text);
void consoleNewline();
// A TAB, which consoleWrite keeps from the terminal with the other control
// bytes, between the fields of a line meant for other programs.
void consoleTab();
// The bell; in full-screen mode it rings without leaving it.
void consoleBeep();
void consoleClear();

} // namespace chat3::services
