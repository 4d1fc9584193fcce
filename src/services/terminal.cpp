// The renderer and full-screen mode over ncursesw. The screen memory is the
// truth; this file keeps a copy of what the terminal shows and sends only rows
// that differ, once per wait, centred in a larger terminal.
#include "services/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "services/clock.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/mouse_driver.h"
#include "services/sjis_text.h"

#include <curses.h>
#include <term.h>

namespace chat3::services {

namespace {

SCREEN* Screen = nullptr;
FILE* InputStream = nullptr;
FILE* OutputStream = nullptr;
bool Suspended = false;
bool Colours = false;
termios ShellModes{};
bool ShellModesSaved = false;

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
int RowsDrawn = 0;

constexpr char32_t Replacement = 0xFFFD;

bool validTrail(uint8_t byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// Two-byte codes decoded once; 0 marks "not yet decoded".
char32_t decodeTwoByte(uint8_t lead, uint8_t trail) {
    static std::array<char32_t, 65536> cache{};
    char32_t& slot = cache[static_cast<std::size_t>(lead << 8 | trail)];
    if (slot != 0) return slot;
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::string utf8 = sjis::toUtf8(std::string_view(bytes, 2), "");
    char32_t decoded = Replacement;
    auto u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 3 && (u[0] & 0xF0) == 0xE0)
        decoded = static_cast<char32_t>((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
    else if (utf8.size() == 2 && (u[0] & 0xE0) == 0xC0)
        decoded = static_cast<char32_t>((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
    else if (utf8.size() == 1)
        decoded = u[0];
    slot = decoded;
    return decoded;
}

char32_t decodeSingle(uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) return byte;
    if (byte >= 0xA1 && byte <= 0xDF) return 0xFF61 + (byte - 0xA1); // half-width katakana
    if (byte == 0) return ' ';
    switch (byte) {
    case FrameHorizontal: return U'─';
    case FrameVertical: return U'│';
    case FrameTopLeft: return U'┌';
    case FrameTopRight: return U'┐';
    case FrameBottomLeft: return U'└';
    case FrameBottomRight: return U'┘';
    default: return Replacement;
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

void putGlyph(int y, int x, char32_t glyph, uint8_t attribute) {
    attr_t attrs;
    short pair;
    renditionOf(attribute, attrs, pair);
    cchar_t cc;
    wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(y, x, &cc);
}

void putFrame(int y, int x, uint8_t marker, uint8_t attribute) {
    attr_t attrs;
    short pair;
    renditionOf(attribute, attrs, pair);
    const cchar_t* line = WACS_HLINE;
    switch (marker) {
    case FrameVertical: line = WACS_VLINE; break;
    case FrameTopLeft: line = WACS_ULCORNER; break;
    case FrameTopRight: line = WACS_URCORNER; break;
    case FrameBottomLeft: line = WACS_LLCORNER; break;
    case FrameBottomRight: line = WACS_LRCORNER; break;
    default: break;
    }
    cchar_t cc = *line;
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t ignoredAttrs;
    short ignoredPair;
    getcchar(&cc, text, &ignoredAttrs, &ignoredPair, nullptr);
    setcchar(&cc, text, attrs | (ignoredAttrs & A_ALTCHARSET), pair, nullptr);
    mvadd_wch(y, x, &cc);
}

void drawRow(int index) {
    const RowImage& row = ScreenMemory[index];
    int y = OriginRow + index;
    for (int c = 0; c < ScreenColumns;) {
        Cell cell = row[c];
        int x = OriginColumn + c;
        if (isLeadByte(cell.ch) && c + 1 < ScreenColumns && validTrail(row[c + 1].ch)) {
            char32_t glyph = decodeTwoByte(cell.ch, row[c + 1].ch);
            int width = ::wcwidth(static_cast<wchar_t>(glyph));
            if (width == 2) {
                putGlyph(y, x, glyph, cell.attr);
            } else {
                putGlyph(y, x, width == 1 ? glyph : Replacement, cell.attr);
                putGlyph(y, x + 1, ' ', row[c + 1].attr);
            }
            c += 2;
            continue;
        }
        if (isFrameMarker(cell.ch))
            putFrame(y, x, cell.ch, cell.attr);
        else
            putGlyph(y, x, decodeSingle(cell.ch), cell.attr);
        ++c;
    }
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

// The scroll that makes the most rows right which are wrong now; none (shift
// 0) when it would save fewer than two rows. Only shifts that bring some
// wrong row its content are tried.
RowScroll findRowScroll() {
    RowScroll best;
    std::array<bool, ScreenRows> wrong{};
    int wrongRows = 0;
    for (int r = 0; r < ScreenRows; ++r) wrongRows += (wrong[r] = !shownAs(r, r)) ? 1 : 0;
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
    for (int r = 0; r < ScreenRows; ++r)
        if (!ShownValid[r] || !(Shown[r] == ScreenMemory[r])) return true;
    bool visible = CursorVisible && Cursor.row >= 1 && Cursor.row <= ScreenRows &&
                   Cursor.column >= 1 && Cursor.column <= ScreenColumns;
    return visible != ShownCursorVisible || (visible && !(Cursor == ShownCursor));
}

// Where the locale is C or POSIX the terminal is taken to speak UTF-8 all the
// same; the wide-character functions then need a UTF-8 character type.
void ensureUtf8Locale() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

void setUpColours() {
    Colours = has_colors();
    if (!Colours) return;
    start_color();
    use_default_colors();
    for (short n = 0; n < 7; ++n) init_pair(static_cast<short>(n + 1), CursesColour[n], -1);
}

void followTerminalSize() {
    winsize size{};
    if (OutputStream != nullptr && ioctl(fileno(OutputStream), TIOCGWINSZ, &size) == 0 &&
        size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    // What a terminal shows after a resize is its own affair (cropped, reflowed
    // or cleared), so nothing of curses' picture of it can be trusted: the next
    // refresh clears and repaints everything.
    clearok(curscr, TRUE);
    ForceRedraw = true;
}

void showSizeNotice() {
    if (NoticeShown) return;
    erase();
    std::string notice = "80x25 以上の大きさに広げてください";
    int width = 0;
    std::mbstate_t state{};
    const char* p = notice.c_str();
    std::wstring wide(notice.size(), L'\0');
    std::size_t count = std::mbsrtowcs(wide.data(), &p, wide.size(), &state);
    if (count != static_cast<std::size_t>(-1)) {
        wide.resize(count);
        width = ::wcswidth(wide.c_str(), wide.size());
    }
    int y = LINES / 2;
    int x = COLS > width ? (COLS - width) / 2 : 0;
    mvaddnwstr(y, x, wide.c_str(), COLS);
    curs_set(0);
    refresh();
    NoticeShown = true;
    ShownValid.fill(false);
}

// xterm's cursor shapes: 4 is a steady underline; Se puts the user's own back.
void setCursorShape(bool underline) {
    const char* capability = tigetstr(underline ? "Ss" : "Se");
    if (capability == nullptr || capability == reinterpret_cast<const char*>(-1)) return;
    const char* sequence = underline ? tiparm(capability, 4) : capability;
    if (sequence != nullptr) writeTerminalControl(sequence);
}

// A program that ends without stopping the terminal (an exit from deep
// inside) must not leave the user with a raw, alternate screen.
void restoreAtExit() {
    restoreConsoleAndLine();
}

} // namespace

void startTerminal() {
    startTerminalOn(stdin, stdout, nullptr);
}

void startTerminalOn(FILE* input, FILE* output, const char* terminalType) {
    if (Screen != nullptr) return;
    ensureUtf8Locale();
    if (isatty(fileno(input)) && tcgetattr(fileno(input), &ShellModes) == 0) ShellModesSaved = true;
    installStopHandler();
    Screen = newterm(terminalType, output, input);
    if (Screen == nullptr) serviceFatal(sjis::fromUtf8("端末を初期化できません。"));
    set_term(Screen);
    InputStream = input;
    OutputStream = output;
    Suspended = false;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    set_escdelay(25);
    setUpScrolling();
    setUpColours();
    installSignalHandlers();
    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled) {
        exitHandlerInstalled = true;
        std::atexit(restoreAtExit);
    }
    setCursorShape(true);
    followTerminalSize();
    invalidateTerminal();
    setUpKeyDecoding();
    stopRequestsWaitForTheLoop(true);
}

void stopTerminal() {
    if (Screen == nullptr) return;
    stopRequestsWaitForTheLoop(false);
    releaseMouseReporting();
    if (!Suspended) {
        setCursorShape(false);
        curs_set(1);
        endwin();
    }
    if (ShellModesSaved) tcsetattr(fileno(InputStream), TCSADRAIN, &ShellModes);
    delscreen(Screen);
    Screen = nullptr;
    Suspended = false;
}

void suspendTerminal() {
    if (Screen == nullptr || Suspended) return;
    stopRequestsWaitForTheLoop(false);
    releaseMouseReporting();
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
    stopRequestsWaitForTheLoop(true);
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
    fflush(OutputStream);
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
        renderScreen();
        return -1;
    }
    if (!frameNeeded()) return -1;
    return static_cast<int>(FrameMilliseconds - sinceFrame);
}

void drawNextFrameAtOnce() {
    UserFrameDue = true;
}

int rowsDrawnByLastRender() {
    return RowsDrawn;
}

void renderScreen() {
    if (Screen == nullptr || Suspended) return;
    LastRender = monotonicMilliseconds();
    UserFrameDue = false;
    if (takeResizeRequest()) followTerminalSize();
    if (LINES < ScreenRows || COLS < ScreenColumns) {
        showSizeNotice();
        return;
    }
    int originRow = (LINES - ScreenRows) / 2;
    int originColumn = (COLS - ScreenColumns) / 2;
    if (ForceRedraw || NoticeShown || originRow != OriginRow || originColumn != OriginColumn) {
        OriginRow = originRow;
        OriginColumn = originColumn;
        NoticeShown = false;
        ForceRedraw = false;
        erase();
        ShownValid.fill(false);
    }
    bool changed = false;
    RowsDrawn = 0;
    scrollShownRows();
    for (int r = 0; r < ScreenRows; ++r) {
        if (ShownValid[r] && Shown[r] == ScreenMemory[r]) continue;
        drawRow(r);
        ++RowsDrawn;
        Shown[r] = ScreenMemory[r];
        ShownValid[r] = true;
        changed = true;
    }
    CellPosition cursor = Cursor;
    bool visible = CursorVisible && cursor.row >= 1 && cursor.row <= ScreenRows &&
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
        bool pair = isLeadByte(ch) && i + 1 < ScreenColumns && validTrail(row[i + 1].ch);
        if (i == c)
            return std::u32string(1, pair ? decodeTwoByte(ch, row[i + 1].ch) : decodeSingle(ch));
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
