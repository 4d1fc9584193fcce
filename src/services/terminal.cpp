// The renderer and full-screen mode over ncursesw. The screen memory is the
// truth; this file keeps a copy of what the terminal shows and sends only rows
// that differ, once per wait, centred in a larger terminal. At start-up it asks
// the terminal how wide it draws characters of ambiguous width.
#include "services/terminal.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "services/ambiguous_width.h"
#include "services/clock.h"
#include "services/cp932_converter.h"
#include "services/file_services.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/mouse_driver.h"
#include "services/session_seams.h"
#include "services/sjis_text.h"
#include "services/terminal_charset.h"
#include "services/terminal_title.h"

#include <curses.h>
#include <term.h>

namespace chat3::services {

namespace {

SCREEN* Screen = nullptr;
// Counts the screens opened, so that what was asked of one terminal's
// description is not used for the next.
int ScreenGeneration = 0;
FILE* InputStream = nullptr;
FILE* OutputStream = nullptr;
bool Suspended = false;
bool Colours = false;
termios ShellModes{};
bool ShellModesSaved = false;
bool InputIsTerminal = false;
// The terminal size the last frame was drawn for; -1 before the first frame.
int DrawnLines = -1, DrawnColumns = -1;

std::array<RowImage, ScreenRows> Shown{};
std::array<bool, ScreenRows> ShownValid{};
int OriginRow = 0; // terminal row (0-based) of screen row 1
int OriginColumn = 0;
bool NoticeShown = false;
CellPosition ShownCursor{0, 0};
bool ShownCursorVisible = false;
bool ForceRedraw = true;
int64_t LastRender = 0; // monotonic milliseconds of the last render
// Host lines that keep coming are shown at most once a frame time, as a
// display refreshes; what the user did is shown at once.
constexpr int FrameMilliseconds = 16;
int64_t LastFrame = -FrameMilliseconds; // the last render that changed the terminal
bool UserFrameDue = false;
bool FrameHeld = false; // a frame waits for its time
bool Pacing = false;    // the frames follow a stream of host lines
int RowsDrawn = 0;
// The rows of the screen the terminal has room for: 24 leaves out row 25.
int ShownRowCount = ScreenRows;

// Whether characters of ambiguous width take two columns in this terminal.
bool AmbiguousWide = false;

// What an undecodable character shows: one glyph covering its cells.
wchar_t replacementGlyph(int width) {
    if (!terminalSpeaksUtf8()) {
        wchar_t geta = width == 2 ? terminalGlyph(0x81AC) : 0; // 〓
        return geta != 0 ? geta : L'?';
    }
    return width == 2 || !AmbiguousWide ? L'\uFFFD' : L'?';
}

wchar_t singleByteGlyph(uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) return byte;
    if (byte == 0) return L' ';
    if (byte >= 0xA1 && byte <= 0xDF) { // half-width katakana
        wchar_t glyph = terminalGlyph(byte);
        if (glyph != 0) return glyph;
    }
    return replacementGlyph(1);
}

// In the narrow mode a box-drawing character that reaches to the right is
// followed by the line it reaches with, so that a line drawn by the host stays
// unbroken; anything else by a blank.
wchar_t narrowFiller(wchar_t glyph) {
    switch (glyph) {
    case L'─':
    case L'┌':
    case L'└':
    case L'├':
    case L'┬':
    case L'┴':
    case L'┼':
    case L'┠':
    case L'┰':
    case L'┸':
    case L'╂': return L'─';
    case L'━':
    case L'┏':
    case L'┗':
    case L'┣':
    case L'┳':
    case L'┻':
    case L'╋':
    case L'┯':
    case L'┷':
    case L'┿':
    case L'┝': return L'━';
    default: return L' ';
    }
}

// The colour numbers of the attribute table, in curses colours; 7 is the
// terminal's own foreground.
constexpr short CursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, -1};

// An attribute carries its colour in the upper nibble; the emphasis form has
// the lower three bits cleared and shows as reverse video in that colour.
void renditionOf(uint8_t attribute, attr_t& attrs, short& pair) {
    int colour = (attribute >> 4) & 0x07;
    int foreground = attribute & 0x07;
    bool reverse = foreground == 0;
    if (colour == 0 && foreground != 0) colour = foreground;
    attrs = A_NORMAL;
    if (reverse) attrs |= A_REVERSE;
    if (attribute & 0x08) attrs |= A_BOLD;
    pair = (Colours && colour != 7) ? static_cast<short>(colour + 1) : 0;
}

// The curses cell of a glyph in an attribute. setcchar works the rendition
// out once per attribute; each glyph goes into a copy of that cell, as
// setcchar itself would put it there.
std::array<cchar_t, 256> RenditionCells{};
std::array<bool, 256> RenditionCellMade{};

cchar_t glyphCell(wchar_t glyph, uint8_t attribute) {
    if (!RenditionCellMade[attribute]) {
        attr_t attrs;
        short pair;
        renditionOf(attribute, attrs, pair);
        const wchar_t blank[2] = {L' ', 0};
        setcchar(&RenditionCells[attribute], blank, attrs, pair, nullptr);
        RenditionCellMade[attribute] = true;
    }
    cchar_t cell = RenditionCells[attribute];
    cell.chars[0] = glyph;
    return cell;
}

// curses steps over a row's cells by each glyph's width, so a glyph the
// locale gives no width of one would shift or overlap the rest of the row.
wchar_t oneColumn(wchar_t glyph, wchar_t otherwise) {
    return glyph < 0x80 || ::wcwidth(glyph) == 1 ? glyph : otherwise;
}

cchar_t frameCell(uint8_t marker, uint8_t attribute) {
    // Where ambiguous characters are two columns wide, the Unicode lines are
    // too, and so is the alternate character set in some such terminals (GNU
    // screen with cjkwidth); these forms are one column wide everywhere.
    if (AmbiguousWide) {
        constexpr wchar_t Narrow[] = {L'⎯', L'￨', L'⌜', L'⌝', L'⌞', L'⌟'};
        return glyphCell(Narrow[marker - FrameHorizontal], attribute);
    }
    const cchar_t* line = WACS_HLINE;
    switch (marker) {
    case FrameVertical: line = WACS_VLINE; break;
    case FrameTopLeft: line = WACS_ULCORNER; break;
    case FrameTopRight: line = WACS_URCORNER; break;
    case FrameBottomLeft: line = WACS_LLCORNER; break;
    case FrameBottomRight: line = WACS_LRCORNER; break;
    default: break;
    }
    attr_t attrs;
    short pair;
    renditionOf(attribute, attrs, pair);
    cchar_t cc = *line;
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t lineAttrs;
    short ignoredPair;
    getcchar(&cc, text, &lineAttrs, &ignoredPair, nullptr);
    setcchar(&cc, text, attrs | (lineAttrs & A_ALTCHARSET), pair, nullptr);
    return cc;
}

// A two-byte character always covers its two cells: one two-column glyph, or
// a one-column glyph and its filler. Returns how many curses cells it took.
int twoCellCharacter(cchar_t* cells, uint16_t code, uint8_t attribute, uint8_t trailAttribute) {
    wchar_t glyph = terminalGlyph(code);
    if (glyph == 0) glyph = replacementGlyph(2);
    int width = ::wcwidth(glyph);
    if (width == 2) {
        cells[0] = glyphCell(glyph, attribute);
        return 1;
    }
    if (width != 1) glyph = replacementGlyph(1);
    cells[0] = glyphCell(glyph, attribute);
    cells[1] = glyphCell(oneColumn(narrowFiller(glyph), L' '), trailAttribute);
    return 2;
}

// The cells a character of the row starting at `column` covers: two for a
// lead byte followed by a trail byte, one otherwise.
int characterCells(const RowImage& row, int column) {
    bool pair = column + 1 < ScreenColumns && cp932::formsPair(row[column].ch, row[column + 1].ch);
    return pair ? 2 : 1;
}

// Draws the characters of a row that start in [from, to); `from` begins a
// character. The row goes to curses in one call: placing each character on
// its own cost curses several times what copying the row does.
void drawCells(const RowImage& row, int index, int from, int to) {
    std::array<cchar_t, ScreenColumns> cells;
    int count = 0;
    for (int c = from; c < to;) {
        Cell cell = row[c];
        if (characterCells(row, c) == 2) {
            count +=
                twoCellCharacter(&cells[count], static_cast<uint16_t>(cell.ch << 8 | row[c + 1].ch),
                                 cell.attr, row[c + 1].attr);
            c += 2;
            continue;
        }
        cells[count++] = isFrameMarker(cell.ch)
                             ? frameCell(cell.ch, cell.attr)
                             : glyphCell(oneColumn(singleByteGlyph(cell.ch), L'?'), cell.attr);
        ++c;
    }
    if (count > 0) mvadd_wchnstr(OriginRow + index, OriginColumn + from, cells.data(), count);
}

void drawRow(int index) {
    drawCells(ScreenMemory[index], index, 0, ScreenColumns);
}

// Whether a cell shows as the blank an erased window holds: a space (or a
// zero byte) in the plain rendition.
bool erasedBlank(Cell cell) {
    if (cell.ch != ' ' && cell.ch != 0) return false;
    attr_t attrs;
    short pair;
    renditionOf(cell.attr, attrs, pair);
    return attrs == A_NORMAL && pair == 0;
}

// A row drawn into a window just erased: the blanks at either end are there
// already. Most of the working screen is empty rows, and a full redraw (the
// first frame, a resize) hands curses only what is written on it. A blank is
// a character of its own (no lead or trail byte), so the span starts and ends
// on whole characters.
void drawRowOnBlank(int index) {
    const RowImage& row = ScreenMemory[index];
    int first = 0;
    while (first < ScreenColumns && erasedBlank(row[first])) ++first;
    if (first == ScreenColumns) return;
    int end = ScreenColumns;
    while (erasedBlank(row[end - 1])) --end;
    drawCells(row, index, first, end);
}

// A row the terminal shows as it was drawn last: only the characters that
// changed are handed to curses (a clock second or a typed key is a cell or
// two, not the row's 80). The span begins and ends where characters begin in
// both the old and the new row: a changed byte can pair or unpair the byte
// before it as well as the one after.
void drawChangedCells(int index) {
    const RowImage& now = ScreenMemory[index];
    const RowImage& was = Shown[index];
    int first = 0;
    while (first < ScreenColumns && now[first] == was[first]) ++first;
    if (first == ScreenColumns) return;
    int last = ScreenColumns - 1;
    while (now[last] == was[last]) --last;
    int ours = 0, theirs = 0, start = 0;
    while (std::min(ours, theirs) <= first) {
        if (ours == theirs) start = ours;
        if (ours <= theirs)
            ours += characterCells(now, ours);
        else
            theirs += characterCells(was, theirs);
    }
    ours = theirs = start;
    while (ours != theirs || ours <= last) {
        if (ours <= theirs)
            ours += characterCells(now, ours);
        else
            theirs += characterCells(was, theirs);
    }
    drawCells(ScreenMemory[index], index, start, ours);
}

// A scroll of screen-memory rows: rows that the terminal shows `shift` rows
// further down (up for a negative shift) are now in the memory. Moving them
// with curses' scrolling, which becomes a scroll of the terminal's region,
// leaves only the rows that really changed to be drawn.
struct RowScroll {
    int top = 0, bottom = 0; // the region, 0-based rows of the screen
    int shift = 0;           // > 0: the content moved up
};

bool shownAs(int memoryRow, int shownRow) {
    return ShownValid[shownRow] &&
           std::memcmp(Shown[shownRow].data(), ScreenMemory[memoryRow].data(), sizeof(RowImage)) ==
               0;
}

// Whether the terminal shows row r other than the screen memory holds it. A
// row not written since the terminal last showed it as it was is not looked
// at: an idle second writes the clock and nothing else, and comparing the
// other rows touched more of the program than the write itself.
bool rowWrong(int r) {
    return (!ShownValid[r] || (RowsWritten >> r & 1u)) && !shownAs(r, r);
}

// Rows 0..count-1 are shown as the memory holds them.
void rowsShownAsWritten(int count) {
    if (count > 0) RowsWritten &= ~rowIndexBits(0, count - 1);
}

// The scroll that makes the most rows right which are wrong now; none (shift
// 0) when it would save fewer than two rows. Only shifts that bring some
// wrong row its content are tried.
RowScroll findRowScroll() {
    RowScroll best;
    std::array<bool, ScreenRows> wrong{};
    int wrongRows = 0;
    // A row the terminal has no room for (row 25 of a 24-row terminal) is never
    // shown, so it is never wrong.
    for (int r = 0; r < ShownRowCount; ++r) wrongRows += (wrong[r] = rowWrong(r)) ? 1 : 0;
    if (wrongRows < 2) return best;
    std::array<bool, 2 * ScreenRows> candidate{};
    for (int r = 0; r < ScreenRows; ++r)
        if (wrong[r])
            for (int from = 0; from < ScreenRows; ++from)
                if (from != r && !candidate[from - r + ScreenRows] && shownAs(r, from))
                    candidate[from - r + ScreenRows] = true;
    int bestGain = 1;
    for (int shift = -(ScreenRows - 1); shift < ScreenRows; ++shift) {
        if (!candidate[shift + ScreenRows]) continue;
        int run = 0, gain = 0;
        for (int r = 0; r <= ScreenRows; ++r) {
            int from = r + shift;
            bool moved = r < ScreenRows && from >= 0 && from < ScreenRows && shownAs(r, from);
            if (moved) {
                ++run;
                if (wrong[r]) ++gain;
                continue;
            }
            if (run > 0 && gain > bestGain) {
                bestGain = gain;
                int first = r - run, last = r - 1;
                // The region spans where the rows come from and where they go.
                best = {std::min(first, first + shift), std::max(last, last + shift), shift};
            }
            run = gain = 0;
        }
    }
    return best;
}

// Scrolls the curses screen and the copy of what the terminal shows alike;
// the rows scrolled in are drawn afresh.
void applyRowScroll(const RowScroll& scroll) {
    int top = scroll.top, bottom = scroll.bottom, shift = scroll.shift;
    // A region the terminal does not show whole (a screen row past its last
    // line) is not scrolled; its rows are simply drawn.
    if (OriginRow + top < 0 || OriginRow + bottom > LINES - 1) return;
    if (wsetscrreg(stdscr, OriginRow + top, OriginRow + bottom) == ERR) return;
    scrollok(stdscr, TRUE);
    wscrl(stdscr, shift);
    wsetscrreg(stdscr, 0, LINES - 1);
    // Off again at once: with scrolling on, a character written to the last
    // cell of the terminal would scroll the whole screen.
    scrollok(stdscr, FALSE);
    // The copy of what the terminal shows moved; the memory did not.
    RowsWritten |= rowIndexBits(top, bottom);
    if (shift > 0) {
        for (int r = top; r <= bottom - shift; ++r) {
            Shown[r] = Shown[r + shift];
            ShownValid[r] = ShownValid[r + shift];
        }
        for (int r = bottom - shift + 1; r <= bottom; ++r) ShownValid[r] = false;
    } else {
        for (int r = bottom; r >= top - shift; --r) {
            Shown[r] = Shown[r + shift];
            ShownValid[r] = ShownValid[r + shift];
        }
        for (int r = top; r < top - shift; ++r) ShownValid[r] = false;
    }
}

// Curses may scroll the terminal's region (idlok) instead of rewriting the
// rows; a frame is drawn whole, never cut short for keys that wait (typeahead).
void setUpScrolling() {
    idlok(stdscr, TRUE);
    typeahead(-1);
}

void scrollShownRows() {
    RowScroll scroll = findRowScroll();
    if (scroll.shift != 0) applyRowScroll(scroll);
}

// Whether a render would change anything on the terminal.
bool frameNeeded() {
    if (ForceRedraw || NoticeShown) return true;
    for (int r = 0; r < ShownRowCount; ++r)
        if (rowWrong(r)) return true;
    bool visible = CursorVisible && Cursor.row >= 1 && Cursor.row <= ShownRowCount &&
                   Cursor.column >= 1 && Cursor.column <= ScreenColumns;
    return visible != ShownCursorVisible || (visible && !(Cursor == ShownCursor));
}

void setUpColours() {
    Colours = has_colors();
    RenditionCellMade.fill(false);
    if (!Colours) return;
    start_color();
    use_default_colors();
    for (short n = 0; n < 7; ++n) init_pair(static_cast<short>(n + 1), CursesColour[n], -1);
}

// A bogus size (stty rows 40000) would make curses allocate beyond reason.
constexpr int LargestSide = 1000;

bool reportedSize(int& height, int& width) {
    winsize size{};
    if (OutputStream == nullptr || ioctl(fileno(OutputStream), TIOCGWINSZ, &size) != 0 ||
        size.ws_row == 0 || size.ws_col == 0)
        return false;
    height = std::min<int>(size.ws_row, LargestSide);
    width = std::min<int>(size.ws_col, LargestSide);
    return true;
}

void followTerminalSize() {
    int height = 0, width = 0;
    if (reportedSize(height, width)) resizeterm(height, width);
    // What a terminal shows after a resize is its own affair (cropped, reflowed
    // or cleared), so nothing of curses' picture of it can be trusted: the next
    // refresh clears and repaints everything.
    clearok(curscr, TRUE);
    ForceRedraw = true;
}

void showSizeNotice() {
    if (NoticeShown) return;
    erase();
    std::string notice = sjis::fromUtf8("80x24 以上の大きさに広げてください");
    std::wstring wide;
    for (std::size_t i = 0; i < notice.size(); i += cp932::conversionLength(notice, i)) {
        wchar_t glyph = terminalGlyph(sjis::codeAt(notice, i));
        if (glyph != 0) wide += glyph;
    }
    int width = std::max(0, ::wcswidth(wide.c_str(), wide.size()));
    int y = LINES / 2;
    int x = COLS > width ? (COLS - width) / 2 : 0;
    mvaddnwstr(y, x, wide.c_str(), COLS);
    curs_set(0);
    refresh();
    NoticeShown = true;
    ShownValid.fill(false);
}

// xterm's cursor shapes: 4 is a steady underline; Se puts the user's own back.
std::string cursorShapeSequence(bool underline) {
    const char* capability = tigetstr(underline ? "Ss" : "Se");
    if (capability == nullptr || capability == reinterpret_cast<const char*>(-1)) return {};
    const char* sequence = underline ? tiparm(capability, 4) : capability;
    return sequence != nullptr ? sequence : "";
}

void setCursorShape(bool underline) {
    std::string sequence = cursorShapeSequence(underline);
    if (!sequence.empty()) writeTerminalControl(sequence);
}

// curses takes the size from the terminal, or from LINES and COLUMNS where
// they are set, when it starts and when it takes its screen up again after
// leaving it: a bogus size is clamped through them for that moment.
class ClampedSize {
public:
    ClampedSize() {
        int height = 0, width = 0;
        set_ = reportedSize(height, width) && (height == LargestSide || width == LargestSide) &&
               std::getenv("LINES") == nullptr && std::getenv("COLUMNS") == nullptr;
        if (!set_) return;
        setenv("LINES", std::to_string(height).c_str(), 1);
        setenv("COLUMNS", std::to_string(width).c_str(), 1);
    }
    ~ClampedSize() {
        if (!set_) return;
        unsetenv("LINES");
        unsetenv("COLUMNS");
    }
    ClampedSize(const ClampedSize&) = delete;
    ClampedSize& operator=(const ClampedSize&) = delete;

private:
    bool set_ = false;
};

// Starts curses on the streams in the program's modes.
void openScreen(const char* terminalType) {
    ClampedSize clamped;
    Screen = newterm(terminalType, OutputStream, InputStream);
    ++ScreenGeneration;
    // The first frame of a screen is the user's: it is not held back.
    UserFrameDue = true;
    DrawnLines = DrawnColumns = -1;
    // The screen is addressed cell by cell: a terminal that cannot move its
    // cursor (TERM=dumb) would get the whole screen on one line.
    const char* cup = nullptr;
    if (Screen != nullptr) {
        set_term(Screen);
        cup = tigetstr("cup");
    }
    if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
        if (Screen != nullptr) {
            endwin();
            delscreen(Screen);
            Screen = nullptr;
        }
        if (ShellModesSaved) tcsetattr(fileno(InputStream), TCSADRAIN, &ShellModes);
        serviceFatal(sjis::fromUtf8("端末を初期化できません。"));
    }
    Suspended = false;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // keypad() comes with the keys, at the first read: turning it on builds
    // curses' table of the terminal's key sequences, which the first frame
    // does not need.
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    set_escdelay(25);
    setUpScrolling();
    setUpColours();
    // Until its screen has once been left and taken up again, curses sends
    // what it has after every cursor move: a frame of a few changes became a
    // write per change. Leaving and resuming now, before anything is drawn,
    // shows nothing the user has not just seen, and from here on a frame is
    // one write. (Leaving runs the shell's modes for a moment; the resume
    // sets the program's again.)
    endwin();
    refresh();
}

// The cursor report after the probe: ESC [ 2 ; column R. Row 2, because a
// report for row 1 with column 2 reads exactly like Shift+F3 (ESC [ 1 ; 2 R).
bool findProbeAnswer(std::string& bytes, int& column) {
    for (std::size_t at = bytes.find("\x1b[2;"); at != std::string::npos;
         at = bytes.find("\x1b[2;", at + 1)) {
        std::size_t end = at + 4;
        int value = 0;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9' && value < 10000)
            value = value * 10 + (bytes[end++] - '0');
        if (end < bytes.size() && bytes[end] == 'R' && end > at + 4) {
            column = value;
            bytes.erase(at, end + 1 - at);
            return true;
        }
    }
    return false;
}

// Draws ● at row 2, column 1 and asks for the cursor position: column 2 means
// a narrow terminal, 3 a wide one. The question is asked as the terminal
// starts, and the answer taken as late as it can be: before the first frame,
// the first read of the keyboard or the end of the screen. The program goes on
// starting meanwhile, so the terminal's round trip (the whole latency of a
// slow link) delays nothing. The answer is awaited 200 ms from the question at
// most and never reaches the keyboard: bytes around it (keys typed meanwhile)
// go back to curses in order. No answer means narrow.
struct WidthQuestion {
    bool asked = false;
    int64_t deadline = 0;
};
WidthQuestion Question;

// `before` goes to the terminal with the question, in the same write; false,
// with nothing written, where there is no terminal to ask. Asked right after
// openScreen(), whose resume has put up the alternate screen, blank: the
// probe is never drawn on the shell's screen.
bool askAmbiguousWidth(std::string_view before) {
    if (!isatty(fileno(InputStream))) return false;
    writeTerminalControl(std::string(before) + "\x1b[2;1H" + toTerminalText("\x81\x9C") +
                         "\x1b[6n");
    Question = {true, monotonicMilliseconds() + 200};
    return true;
}

// Keys typed before the answer go back to curses, whose push-back buffer
// holds some 135 bytes: what goes beyond it is lost, from the first byte
// typed. So no more than this is read while the answer is looked for; keys
// typed beyond it stay in the terminal, behind those given back, and an
// answer behind them arrives late, as a sequence the keyboard swallows.
constexpr std::size_t MostBytesBeforeAnswer = 128;

bool takeAmbiguousWidthAnswer() {
    int in = fileno(InputStream);
    std::string bytes;
    int column = 0;
    bool answered = false;
    while (!answered && bytes.size() < MostBytesBeforeAnswer) {
        // Past the deadline an answer that is already there is still taken.
        auto left =
            static_cast<int>(std::max<int64_t>(Question.deadline - monotonicMilliseconds(), 0));
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0 || !(p.revents & POLLIN)) break;
        char chunk[64];
        ssize_t n = ::read(in, chunk, std::min(sizeof chunk, MostBytesBeforeAnswer - bytes.size()));
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        answered = findProbeAnswer(bytes, column);
    }
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte)
        ungetch(static_cast<unsigned char>(*byte));
    clearok(curscr, TRUE);
    return answered && column >= 3;
}

// A program that ends without stopping the terminal (an exit from deep
// inside) must not leave the user with a raw, alternate screen.
void restoreAtExit() {
    restoreConsoleAndLine();
}

} // namespace

void startTerminal() {
    // Without a terminal to read keys from, the program could only draw a
    // screen nobody types at and end at once; it is refused before anything
    // is drawn or written.
    if (!isatty(STDIN_FILENO)) serviceFatal(sjis::fromUtf8("標準入力が端末ではありません。"));
    startTerminalOn(stdin, stdout, nullptr);
}

void startTerminalOn(FILE* input, FILE* output, const char* terminalType) {
    if (Screen != nullptr) return;
    terminalSpeaksUtf8(); // settles the locale before curses reads it
    InputIsTerminal = isatty(fileno(input)) != 0;
    if (InputIsTerminal && tcgetattr(fileno(input), &ShellModes) == 0) ShellModesSaved = true;
    InputStream = input;
    OutputStream = output;
    noteDescriptorReplaced();
    const char* chosen = std::getenv("CHAT3_AMBIGUOUS");
    std::string_view choice = chosen != nullptr ? chosen : "";
    bool probe = choice != "wide" && choice != "narrow";
    AmbiguousWide = choice == "wide";
    installStopHandler();
    openScreen(terminalType);
    std::string shape = cursorShapeSequence(true);
    bool asked = probe && askAmbiguousWidth(shape);
    if (!asked && !shape.empty()) writeTerminalControl(shape);
    installSignalHandlers();
    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled) {
        exitHandlerInstalled = true;
        std::atexit(restoreAtExit);
    }
    followTerminalSize();
    invalidateTerminal();
    setUpKeyDecodingBeforeInput();
    stopRequestsWaitForTheLoop(true);
}

void settleAmbiguousWidth() {
    if (!Question.asked) return;
    Question.asked = false;
    if (Screen != nullptr) AmbiguousWide = takeAmbiguousWidthAnswer();
}

bool ambiguousCharactersWide() {
    return AmbiguousWide;
}

void stopTerminal() {
    if (Screen == nullptr) return;
    // An answer still on its way would otherwise reach the shell.
    settleAmbiguousWidth();
    stopRequestsWaitForTheLoop(false);
    releaseMouseReporting();
    if (!Suspended) {
        suspendTerminalTitle();
        setCursorShape(false);
        curs_set(1);
        endwin();
    }
    if (ShellModesSaved) tcsetattr(fileno(InputStream), TCSADRAIN, &ShellModes);
    delscreen(Screen);
    Screen = nullptr;
    Suspended = false;
    noteDescriptorReplaced();
}

void suspendTerminal() {
    if (Screen == nullptr || Suspended) return;
    settleAmbiguousWidth();
    stopRequestsWaitForTheLoop(false);
    releaseMouseReporting();
    suspendTerminalTitle();
    setCursorShape(false);
    curs_set(1);
    endwin();
    Suspended = true;
    // The keyboard stays readable byte by byte (a prompt waits for one key)
    // while the output keeps its usual line handling.
    int fd = fileno(InputStream);
    termios modes{};
    if (tcgetattr(fd, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSADRAIN, &modes);
    }
}

void resumeTerminal() {
    if (Screen == nullptr || !Suspended) return;
    Suspended = false;
    reset_prog_mode();
    discardConsoleBytes();
    followTerminalSize();
    invalidateTerminal();
    clearok(curscr, TRUE);
    restoreMouseReporting();
    setCursorShape(true);
    resumeTerminalTitle();
    stopRequestsWaitForTheLoop(true);
    ClampedSize clamped;
    renderScreen();
}

void stopForJobControl() {
    if (Screen == nullptr || Suspended) {
        raise(SIGSTOP);
        return;
    }
    suspendTerminal();
    if (ShellModesSaved) tcsetattr(fileno(InputStream), TCSADRAIN, &ShellModes);
    raise(SIGSTOP);
    resumeTerminal();
}

bool terminalActive() {
    return Screen != nullptr;
}
bool terminalSuspended() {
    return Screen != nullptr && Suspended;
}
bool terminalHasColours() {
    return Screen != nullptr && Colours;
}
int terminalInputFd() {
    return InputStream != nullptr && Screen != nullptr ? fileno(InputStream) : -1;
}

bool terminalInputIsTerminal() {
    return InputIsTerminal;
}

bool screenDrawnAtCurrentSize() {
    return Screen != nullptr && DrawnLines == LINES && DrawnColumns == COLS;
}

void terminalModesForCommand(termios& saved) {
    if (Screen == nullptr) return;
    int fd = fileno(InputStream);
    tcgetattr(fd, &saved);
    if (ShellModesSaved) tcsetattr(fd, TCSADRAIN, &ShellModes);
}

void restoreTerminalAfterCommand(const termios& saved) {
    if (Screen == nullptr) return;
    tcsetattr(fileno(InputStream), TCSADRAIN, &saved);
}

void writeTerminalControl(std::string_view bytes) {
    if (OutputStream == nullptr || Screen == nullptr) return;
    // What the stream holds goes first. It is seldom anything: curses keeps
    // its own buffer and empties it at every frame.
    if (__fpending(OutputStream) > 0) fflush(OutputStream);
    writeAllTo(fileno(OutputStream), bytes);
}

void invalidateTerminal() {
    ShownValid.fill(false);
    ForceRedraw = true;
}

CellPosition screenCellOf(int terminalRow, int terminalColumn) {
    return {terminalRow - OriginRow, terminalColumn - OriginColumn};
}

void renderScreenIfDue(int milliseconds) {
    if (Screen == nullptr || Suspended) return;
    if (monotonicMilliseconds() - LastRender >= milliseconds) renderScreen();
}

int renderPacedScreen() {
    if (Screen == nullptr || Suspended) return -1;
    int64_t sinceFrame = monotonicMilliseconds() - LastFrame;
    if (UserFrameDue || sinceFrame >= FrameMilliseconds) {
        // A frame that was held back shows that host lines keep coming: the
        // next frame time is waited out whole, what comes meanwhile left in
        // the kernel, so that a stream costs one wake-up a frame and not one
        // for the first line after each frame. A window in which nothing came
        // ends that.
        bool paced = FrameHeld || Pacing;
        FrameHeld = false;
        int64_t before = LastFrame;
        renderScreen();
        Pacing = paced && LastFrame != before;
        return Pacing ? FrameMilliseconds : -1;
    }
    if (!frameNeeded()) return Pacing ? static_cast<int>(FrameMilliseconds - sinceFrame) : -1;
    FrameHeld = true;
    return static_cast<int>(FrameMilliseconds - sinceFrame);
}

void drawNextFrameAtOnce() {
    UserFrameDue = true;
}

void renderUserFrameIfDue() {
    if (UserFrameDue && Screen != nullptr && !Suspended) renderScreen();
}

int rowsDrawnByLastRender() {
    return RowsDrawn;
}

namespace {

void reportFrame() {
    std::fflush(OutputStream);
    frameDrawn();
}

// Where the cursor addresses of a straight write are put together.
std::string StraightOutput;
int collectStraightOutput(int byte) {
    StraightOutput += static_cast<char>(byte);
    return byte;
}

// The window's top row still holds what the terminal showed before a
// straight write.
bool WindowTopRowBehind = false;

// The cursor addresses around a straight write, each asked of terminfo once
// and kept: the place in the top row where the change begins (the seconds,
// every tenth second the tens as well) and the cursor's place. Formatting them
// anew touched more of the program than the write itself.
struct StraightSequences {
    int generation = -1;                           // the screen they were asked for
    int row = -1, originColumn = -1;               // what `before` holds addresses in
    std::array<std::string, ScreenColumns> before; // by column of the screen; empty: not asked
    int cursorRow = -1, cursorColumn = -1;
    std::string after;
};
StraightSequences Straight;

bool cursorAddress(int row, int column, std::string& address) {
    const char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) return false;
    StraightOutput.clear();
    tputs(tiparm(cup, row, column), 1, collectStraightOutput);
    address = StraightOutput;
    return !address.empty();
}

// The address of (row, OriginColumn + column), or nullptr without one.
const std::string* prepareStraightSequences(int row, int column, int cursorRow, int cursorColumn) {
    if (Straight.generation != ScreenGeneration) {
        Straight = StraightSequences{};
        Straight.generation = ScreenGeneration;
    }
    if (Straight.row != row || Straight.originColumn != OriginColumn) {
        for (std::string& address : Straight.before) address.clear();
        Straight.row = row;
        Straight.originColumn = OriginColumn;
    }
    if (Straight.cursorRow != cursorRow || Straight.cursorColumn != cursorColumn) {
        if (!cursorAddress(cursorRow, cursorColumn, Straight.after)) return nullptr;
        Straight.cursorRow = cursorRow;
        Straight.cursorColumn = cursorColumn;
    }
    std::string& before = Straight.before[static_cast<std::size_t>(column)];
    if (before.empty() && !cursorAddress(row, OriginColumn + column, before)) return nullptr;
    return &before;
}

// The clock's second alone (a few plain characters of the top row changed,
// nothing else, the cursor where curses left it) is written straight to the
// terminal and the cursor put back: curses would spend some forty thousand
// instructions finding its way there and back, once a second for as long as
// the program idles. Only characters in the normal rendition go this way, the
// one curses leaves the terminal in after every frame, so no attribute is
// sent. curses' picture of the terminal keeps the old characters, so its next
// frame may write the new ones once more. curses is not called at all.
bool writeTopRowStraight(int shownRows) {
    if (!CursorVisible || !ShownCursorVisible || Cursor != ShownCursor || !ShownValid[0])
        return false;
    for (int r = 1; r < shownRows; ++r)
        if (rowWrong(r)) return false;
    const RowImage& now = ScreenMemory[0];
    const RowImage& was = Shown[0];
    int first = 0;
    while (first < ScreenColumns && now[first] == was[first]) ++first;
    if (first == ScreenColumns) return false;
    int last = ScreenColumns - 1;
    while (now[last] == was[last]) --last;
    // Characters that are their own glyph, in the normal rendition, none of
    // them the second byte of a character before them.
    auto plain = [](uint8_t ch) { return ch >= 0x20 && ch < 0x7F; };
    if (first > 0 && isLeadByte(now[first - 1].ch)) return false;
    for (int c = first; c <= last; ++c) {
        attr_t attrs;
        short pair;
        renditionOf(now[c].attr, attrs, pair);
        if (!plain(now[c].ch) || !plain(was[c].ch) || attrs != A_NORMAL || pair != 0) return false;
    }
    int cursorRow = OriginRow + Cursor.row - 1, cursorColumn = OriginColumn + Cursor.column - 1;
    const std::string* before = prepareStraightSequences(OriginRow, first, cursorRow, cursorColumn);
    if (before == nullptr) return false;
    // Put together where it stands: a few dozen bytes at most.
    char output[2 * 32 + ScreenColumns];
    if (before->size() > 32 || Straight.after.size() > 32) return false;
    std::size_t length = before->size();
    std::memcpy(output, before->data(), length);
    for (int c = first; c <= last; ++c) output[length++] = static_cast<char>(now[c].ch);
    std::memcpy(output + length, Straight.after.data(), Straight.after.size());
    length += Straight.after.size();
    writeTerminalControl(std::string_view(output, length));
    // curses' window learns the row before its next frame, not now: the idle
    // second is to touch no more of the program than it must.
    WindowTopRowBehind = true;
    Shown[0] = now;
    rowsShownAsWritten(shownRows);
    LastFrame = LastRender;
    return true;
}

} // namespace

// One function, never split or cloned by the compiler: what drawing frames
// costs is told apart from what the lines cost by its name (the bench's
// instruction count leaves it out, as the number of frames drawn depends on
// how fast the program runs).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noipa))
#endif
void renderScreen() {
    // The lines logged since the last frame reach the disk with the frame
    // that shows them: a crash loses no more than the frame being made.
    flushAllFiles();
    if (Screen == nullptr || Suspended) return;
    // Whichever way the frame ends, a harness watching the frames sees it.
    struct Reported {
        ~Reported() { reportFrame(); }
    } reported;
    settleAmbiguousWidth();
    writePendingTitle();
    LastRender = monotonicMilliseconds();
    UserFrameDue = false;
    if (takeResizeRequest()) followTerminalSize();
    // Row 25 carries only the Shift labels: 24 rows are enough to work in.
    if (LINES < ScreenRows - 1 || COLS < ScreenColumns) {
        showSizeNotice();
        return;
    }
    int shownRows = std::min(LINES, ScreenRows);
    int originRow = (LINES - shownRows) / 2;
    int originColumn = (COLS - ScreenColumns) / 2;
    bool erased = false;
    if (ForceRedraw || NoticeShown || originRow != OriginRow || originColumn != OriginColumn) {
        OriginRow = originRow;
        OriginColumn = originColumn;
        NoticeShown = false;
        ForceRedraw = false;
        erase();
        erased = true;
        ShownValid.fill(false);
    }
    RowsDrawn = 0;
    ShownRowCount = shownRows;
    DrawnLines = LINES;
    DrawnColumns = COLS;
    if (writeTopRowStraight(shownRows)) {
        RowsDrawn = 1;
        return;
    }
    bool changed = false;
    if (WindowTopRowBehind) {
        // The window is refreshed in this frame even if nothing else changes:
        // curses refreshes a window changed since its last refresh before it
        // reads a key, and would send the row as it stood then.
        changed = true;
        if (ShownValid[0]) {
            drawCells(Shown[0], 0, 0, ScreenColumns);
            if (ShownCursorVisible)
                move(OriginRow + ShownCursor.row - 1, OriginColumn + ShownCursor.column - 1);
        }
        // curses' picture of the terminal still holds the row as curses last
        // sent it, not what the straight write put there. Where this frame
        // puts the old characters back (the back-scroll view's line over the
        // clock, an erased window), curses would find nothing to send and
        // leave the straight write on the terminal, for a scroll to carry
        // down: the row is thrown out of its picture and sent whole.
        if (Straight.row >= 0 && Straight.row < LINES) wredrawln(stdscr, Straight.row, 1);
    }
    WindowTopRowBehind = false;
    scrollShownRows();
    for (int r = 0; r < shownRows; ++r) {
        if (!rowWrong(r)) continue;
        if (ShownValid[r])
            drawChangedCells(r);
        else if (erased)
            drawRowOnBlank(r);
        else
            drawRow(r);
        ++RowsDrawn;
        Shown[r] = ScreenMemory[r];
        ShownValid[r] = true;
        changed = true;
    }
    rowsShownAsWritten(shownRows);
    CellPosition cursor = Cursor;
    bool visible = CursorVisible && cursor.row >= 1 && cursor.row <= shownRows &&
                   cursor.column >= 1 && cursor.column <= ScreenColumns;
    if (changed || visible != ShownCursorVisible || cursor != ShownCursor) {
        if (visible) move(OriginRow + cursor.row - 1, OriginColumn + cursor.column - 1);
        curs_set(visible ? 1 : 0);
        ShownCursor = cursor;
        ShownCursorVisible = visible;
        refresh();
        LastFrame = LastRender;
    }
}

std::u32string cellGlyph(const RowImage& row, int column) {
    int c = column - 1;
    if (c < 0 || c >= ScreenColumns) return {};
    // Walk from the row start: whether a byte is a trail depends on what precedes it.
    for (int i = 0; i < ScreenColumns;) {
        uint8_t ch = row[i].ch;
        bool pair = i + 1 < ScreenColumns && cp932::formsPair(ch, row[i + 1].ch);
        if (i == c) {
            constexpr char32_t Lines[] = {U'─', U'│', U'┌', U'┐', U'└', U'┘'};
            if (isFrameMarker(ch)) return std::u32string(1, Lines[ch - FrameHorizontal]);
            wchar_t glyph = pair ? terminalGlyph(static_cast<uint16_t>(ch << 8 | row[i + 1].ch))
                                 : singleByteGlyph(ch);
            if (glyph == 0) glyph = replacementGlyph(2);
            return std::u32string(1, static_cast<char32_t>(glyph));
        }
        if (pair && i + 1 == c) return {};
        i += pair ? 2 : 1;
    }
    return {};
}

} // namespace chat3::services

namespace chat3::services {

bool terminalReportsMouse() {
    if (Screen != nullptr) {
        const char* mouse = tigetstr("kmous");
        if (mouse != nullptr && mouse != reinterpret_cast<const char*>(-1) && *mouse != 0)
            return true;
    }
    const char* type = std::getenv("TERM");
    if (type == nullptr) return false;
    std::string_view name = type;
    for (std::string_view family : {"xterm", "screen", "tmux", "rxvt", "vte", "foot", "kitty",
                                    "alacritty", "wezterm", "mlterm", "putty", "mintty"})
        if (name.substr(0, family.size()) == family) return true;
    return false;
}

} // namespace chat3::services

// ncursesw asks the C library how many columns a character takes, and the C
// library knows only narrow ambiguous characters. In a terminal that draws
// them two columns wide, curses must count them so too, or every row after
// such a character is one column off; this definition answers for the
// program, and takes the C library's answer for everything else.
extern "C" int wcwidth(wchar_t character) noexcept {
    // Most cells of a frame are printable ASCII; curses asks for each of them.
    if (character >= 0x20 && character < 0x7F) return 1;
    using Width = int (*)(wchar_t);
    static const auto libraryWidth = reinterpret_cast<Width>(dlsym(RTLD_NEXT, "wcwidth"));
    if (chat3::services::isAmbiguousWidth(static_cast<char32_t>(character)))
        return chat3::services::ambiguousCharactersWide() ? 2 : 1;
    if (libraryWidth == nullptr) return character < 0x20 ? -1 : 1;
    return libraryWidth(character);
}
