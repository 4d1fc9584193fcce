// The polled keyboard: the key queue filled from the terminal (ncurses decodes
// the escape sequences, this file maps them to extended-key symbols, character
// codes and modifiers) and the assignment strings. The program's wait, which
// reads the terminal when it is ready, is event_wait.cpp.
#include "services/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "services/clock.h"
#include "services/cp932_converter.h"
#include "services/event_wait.h"
#include "services/file_services.h"
#include "services/key_codes.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/mouse_driver.h"
#include "services/screen_services.h"
#include "services/serial_line.h"
#include "services/terminal.h"
#include "services/terminal_charset.h"

#include <curses.h>
#include <term.h>

namespace chat3::services {

namespace {

// A small queue: the terminal keeps what does not fit, so nothing typed is lost.
constexpr std::size_t KeyQueueSize = 64;
std::array<KeyEvent, KeyQueueSize> KeyQueue{};
std::size_t KeyQueueHead = 0;
std::size_t KeyQueueCount = 0;

bool ShiftState = false;
bool CtrlState = false;
KeyEvent LastEvent{};
int64_t LastTerminalCheck = -1;
// When a poll last saw nothing on the terminal, -1 once it was read since.
int64_t TerminalQuietSince = -1;
// The last read took every key there was; until a poll sees the terminal
// readable again, a wait need not read it before it sleeps.
bool TerminalDrained = false;
bool TerminalGone = false;
// The terminal started has not been read yet, nor its key sequences bound:
// both happen at its first read.
bool TerminalNeverRead = false;

// Bytes read while the normal screen is shown (no ncurses decoding then).
std::string ConsoleBytes;

// Codes of our own for sequences that ncurses has no key for; ncurses numbers
// the terminal's extended keys upwards from KEY_MAX, so ours start far above.
constexpr int MouseReportCode = KEY_MAX + 4096;
constexpr int FirstExtendedCode = KEY_MAX + 4097;

struct ExtendedBinding {
    int code;
    KeyEvent event;
};
std::vector<ExtendedBinding> ExtendedBindings;

bool queueFull() {
    return KeyQueueCount == KeyQueueSize;
}

} // namespace

bool keysWaiting() {
    return KeyQueueCount > 0 || PendingKey != 0 || !TypeAheadText.empty();
}

namespace {

void pushEvent(const KeyEvent& event) {
    if (queueFull()) return;
    KeyQueue[(KeyQueueHead + KeyQueueCount) % KeyQueueSize] = event;
    ++KeyQueueCount;
}

KeyEvent symbolEvent(int symbol, bool shift = false, bool ctrl = false) {
    return KeyEvent{symbol, 0, shift, ctrl};
}

KeyEvent codeEvent(uint16_t code, bool shift = false, bool ctrl = false) {
    return KeyEvent{NoSymbol, code, shift, ctrl};
}

// The modified cursor and editing keys, by terminfo's extended names: the
// suffix is xterm's modifier parameter (2 Shift, 3 Alt, 5 Ctrl ...).
struct ModifiedKey {
    const char* name;
    int symbol;
    const char* xtermFinal; // CSI 1 ; m <final>, or CSI <number> ; m ~
    const char* xtermNumber;
};
constexpr ModifiedKey ModifiedKeys[] = {
    {"kUP", SymbolCursorUp, "A", nullptr},    {"kDN", SymbolCursorDown, "B", nullptr},
    {"kLFT", SymbolCursorLeft, "D", nullptr}, {"kRIT", SymbolCursorRight, "C", nullptr},
    {"kHOM", SymbolHome, "H", nullptr},       {"kEND", SymbolEnd, "F", nullptr},
    {"kPRV", SymbolPageUp, nullptr, "5"},     {"kNXT", SymbolPageDown, nullptr, "6"},
    {"kIC", SymbolInsert, nullptr, "2"},      {"kDC", SymbolDelete, nullptr, "3"},
};

KeyEvent modifiedEvent(int symbol, int modifier) {
    int bits = modifier - 1;
    bool shift = bits & 1;
    bool ctrl = bits & 4;
    // Ctrl+End is the execute key; with any other modifier End stays End.
    if (symbol == SymbolEnd && ctrl) return symbolEvent(SymbolExecute, shift, ctrl);
    return symbolEvent(symbol, shift, ctrl);
}

void bindSequence(const char* sequence, const KeyEvent& event) {
    if (sequence == nullptr || sequence == reinterpret_cast<const char*>(-1) || *sequence == 0)
        return;
    int code = key_defined(sequence);
    if (code <= 0) {
        code = FirstExtendedCode + static_cast<int>(ExtendedBindings.size());
        if (define_key(sequence, code) != OK) return;
    }
    for (const ExtendedBinding& binding : ExtendedBindings)
        if (binding.code == code) return;
    ExtendedBindings.push_back({code, event});
}

KeyEvent eventForKeyCode(int code, bool& known) {
    known = true;
    if (code >= KEY_F(1) && code <= KEY_F(10)) return symbolEvent(SymbolPf1 + code - KEY_F(1));
    // xterm numbers Shift+F1 as F13, Ctrl+F1 as F25, Ctrl+Shift+F1 as F37.
    if (code >= KEY_F(13) && code <= KEY_F(22))
        return symbolEvent(SymbolPf1 + 10 + code - KEY_F(13), true);
    if (code >= KEY_F(25) && code <= KEY_F(34))
        return symbolEvent(SymbolPf1 + code - KEY_F(25), false, true);
    if (code >= KEY_F(37) && code <= KEY_F(46))
        return symbolEvent(SymbolPf1 + 10 + code - KEY_F(37), true, true);
    switch (code) {
    case KEY_UP: return symbolEvent(SymbolCursorUp);
    case KEY_DOWN: return symbolEvent(SymbolCursorDown);
    case KEY_LEFT: return symbolEvent(SymbolCursorLeft);
    case KEY_RIGHT: return symbolEvent(SymbolCursorRight);
    case KEY_SR: return symbolEvent(SymbolCursorUp, true);
    case KEY_SF: return symbolEvent(SymbolCursorDown, true);
    case KEY_SLEFT: return symbolEvent(SymbolCursorLeft, true);
    case KEY_SRIGHT: return symbolEvent(SymbolCursorRight, true);
    case KEY_PPAGE: return symbolEvent(SymbolPageUp);
    case KEY_NPAGE: return symbolEvent(SymbolPageDown);
    case KEY_SPREVIOUS: return symbolEvent(SymbolPageUp, true);
    case KEY_SNEXT: return symbolEvent(SymbolPageDown, true);
    case KEY_HOME: return symbolEvent(SymbolHome);
    case KEY_SHOME: return symbolEvent(SymbolHome, true);
    case KEY_END: return symbolEvent(SymbolEnd);
    case KEY_SEND: return symbolEvent(SymbolEnd, true);
    case KEY_IC: return symbolEvent(SymbolInsert);
    case KEY_SIC: return symbolEvent(SymbolInsert, true);
    case KEY_DC: return symbolEvent(SymbolDelete);
    case KEY_SDC: return symbolEvent(SymbolDelete, true);
    case KEY_ENTER: return codeEvent(keys::Enter);
    case KEY_BACKSPACE: return codeEvent(keys::Backspace);
    case KEY_BTAB: return codeEvent(keys::Tab, true);
    default: break;
    }
    for (const ExtendedBinding& binding : ExtendedBindings)
        if (binding.code == code) return binding.event;
    known = false;
    return {};
}

// Text from the terminal arrives as wide characters; the program works in
// CP932, and a character CP932 cannot hold is refused with the bell.
void pushCharacter(wint_t character) {
    if (character == '\n') return pushEvent(codeEvent(keys::Enter, false, true)); // Ctrl+Enter
    if (character == 0x7F) return pushEvent(codeEvent(keys::Backspace));
    if (character < 0x80) return pushEvent(codeEvent(static_cast<uint16_t>(character)));
    uint16_t code = codeOfTerminalCharacter(static_cast<wchar_t>(character));
    if (code != cp932::NoCode) return pushEvent(codeEvent(code));
    consoleBeep();
}

// The rest of an SGR mouse report after "ESC [ <": b ; x ; y, then M or m.
void readMouseReport() {
    int numbers[3] = {0, 0, 0};
    int index = 0;
    wtimeout(stdscr, 50); // the report arrives in one piece; this only guards a torn one
    for (int guard = 0; guard < 32; ++guard) {
        wint_t ch;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR || kind == KEY_CODE_YES) break;
        if (ch >= '0' && ch <= '9') {
            numbers[index] = numbers[index] * 10 + static_cast<int>(ch - '0');
            if (numbers[index] > 100000) break;
        } else if (ch == ';' && index < 2) {
            ++index;
        } else if ((ch == 'M' || ch == 'm') && index == 2) {
            nodelay(stdscr, TRUE);
            drawNextFrameAtOnce();
            int b = numbers[0];
            if (b & 64) return; // wheel
            CellPosition cell = screenCellOf(numbers[2], numbers[1]);
            bool motion = b & 32;
            int button = b & 3;
            if (motion || button == 3)
                mouseReport(MouseMotionOnly, cell.row, cell.column, false);
            else
                mouseReport(button, cell.row, cell.column, ch == 'M');
            return;
        } else {
            break;
        }
    }
    nodelay(stdscr, TRUE);
}

void readConsoleInput() {
    int fd = terminalInputFd();
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    while (ConsoleBytes.size() < 256 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char bytes[64];
        ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0) break;
        ConsoleBytes.append(bytes, static_cast<std::size_t>(n));
    }
    // On the normal screen any key is only waited for, so bytes count as keys
    // one by one.
    while (!ConsoleBytes.empty() && !queueFull()) {
        auto byte = static_cast<uint8_t>(ConsoleBytes.front());
        ConsoleBytes.erase(0, 1);
        pushEvent(codeEvent(byte == '\n' ? keys::Enter : byte));
    }
}

uint16_t takeTypeAhead() {
    // A lead byte with nothing after it counts as a character with trail 0.
    if (TypeAheadText.size() == 1 && isLeadByte(TypeAheadText[0])) {
        auto code = static_cast<uint16_t>(TypeAheadText[0] << 8);
        TypeAheadText.clear();
        return code;
    }
    return TypeAheadText.takeFirstChar();
}

// Standard input that polls as readable with nothing in it is at its end
// (chat3 </dev/null, a closed pipe): the terminal is gone, as after SIGHUP. A
// terminal that is still there polls readable only with bytes waiting, and a
// terminal hung up polls POLLHUP, so a terminal is not asked (it would cost a
// system call a key).
bool terminalInputEnded() {
    if (terminalInputIsTerminal()) return false;
    int fd = terminalInputFd();
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0) return waiting == 0;
    // A device that is no terminal (/dev/null): a read of nothing tells.
    char byte;
    return !isatty(fd) && ::read(fd, &byte, 1) == 0;
}

bool peekKeyEvent(KeyEvent& event) {
    if (KeyQueueCount == 0) return false;
    event = KeyQueue[KeyQueueHead];
    return true;
}

// The function keys as xterm sends them, which terminal multiplexers pass
// through whatever TERM says: F1..F4 as SS3 P..S, CSI 1 ; m P..S or CSI 11..14 ~,
// the others as CSI n ~ or CSI n ; m ~. F11 and F12 have no function here; their
// sequences are known so that they do nothing rather than arrive as typed text.
void bindFunctionKeys() {
    constexpr const char* Numbers[12] = {"11", "12", "13", "14", "15", "17",
                                         "18", "19", "20", "21", "23", "24"};
    for (int key = 0; key < 12; ++key) {
        for (int modifier = 1; modifier <= 8; ++modifier) {
            int bits = modifier - 1;
            bool shift = bits & 1;
            bool ctrl = bits & 4;
            int symbol = key < 10 ? SymbolPf1 + key + (shift ? 10 : 0) : KeySymbolCount;
            KeyEvent event = symbolEvent(symbol, shift, ctrl);
            std::string m = std::to_string(modifier);
            std::string number = std::string("\x1b[") + Numbers[key];
            bindSequence((modifier == 1 ? number + "~" : number + ";" + m + "~").c_str(), event);
            if (key >= 4) continue;
            char final = static_cast<char>('P' + key);
            bindSequence(
                (modifier == 1 ? std::string("\x1bO") + final : "\x1b[1;" + m + final).c_str(),
                event);
        }
    }
}

// The cursor and editing keys in every form a terminal or multiplexer sends
// them unmodified: normal and application cursor mode, and Home and End also
// as CSI 1 ~ / 4 ~ (the VT220 Find and Select keys) and CSI 7 ~ / 8 ~ (rxvt).
void bindEditingKeys() {
    struct Form {
        const char* sequence;
        int symbol;
    };
    constexpr Form Forms[] = {
        {"\x1b[A", SymbolCursorUp},   {"\x1bOA", SymbolCursorUp},    {"\x1b[B", SymbolCursorDown},
        {"\x1bOB", SymbolCursorDown}, {"\x1b[C", SymbolCursorRight}, {"\x1bOC", SymbolCursorRight},
        {"\x1b[D", SymbolCursorLeft}, {"\x1bOD", SymbolCursorLeft},  {"\x1b[H", SymbolHome},
        {"\x1bOH", SymbolHome},       {"\x1b[F", SymbolEnd},         {"\x1bOF", SymbolEnd},
        {"\x1b[1~", SymbolHome},      {"\x1b[4~", SymbolEnd},        {"\x1b[7~", SymbolHome},
        {"\x1b[8~", SymbolEnd},       {"\x1b[2~", SymbolInsert},     {"\x1b[3~", SymbolDelete},
        {"\x1b[5~", SymbolPageUp},    {"\x1b[6~", SymbolPageDown},
    };
    for (const Form& form : Forms) bindSequence(form.sequence, symbolEvent(form.symbol));
    // An answer to the start-up probe that comes after its time-out (a cursor
    // report for row 2) is no key: it is swallowed rather than typed.
    for (int column = 1; column <= 9; ++column)
        bindSequence(("\x1b[2;" + std::to_string(column) + "R").c_str(),
                     symbolEvent(KeySymbolCount));
}

// Right after a poll saw nothing on the terminal a read finds nothing either.
void readTerminalIfDue() {
    if (TerminalQuietSince >= 0 && monotonicMilliseconds() - TerminalQuietSince < QuietMilliseconds)
        return;
    TerminalQuietSince = -1;
    readTerminalInput();
}

void setUpKeyDecoding() {
    keypad(stdscr, TRUE);
    ExtendedBindings.clear();
    // Mouse reports are read here rather than by ncurses, so that any-motion
    // reporting and the centring offset stay under our control.
    define_key("\x1b[<", 0);
    define_key("\x1b[<", MouseReportCode);
    for (const ModifiedKey& key : ModifiedKeys) {
        for (int modifier = 2; modifier <= 8; ++modifier) {
            std::string name = std::string(key.name) + std::to_string(modifier);
            KeyEvent event = modifiedEvent(key.symbol, modifier);
            bindSequence(tigetstr(name.c_str()), event);
            std::string xterm =
                key.xtermFinal != nullptr
                    ? "\x1b[1;" + std::to_string(modifier) + key.xtermFinal
                    : "\x1b[" + std::string(key.xtermNumber) + ";" + std::to_string(modifier) + "~";
            bindSequence(xterm.c_str(), event);
        }
    }
    bindFunctionKeys();
    bindEditingKeys();
}

} // namespace

void setUpKeyDecodingBeforeInput() {
    TerminalNeverRead = true;
    // A terminal just started has not been found quiet: its first keys are
    // read at once.
    TerminalQuietSince = -1;
}

void discardConsoleBytes() {
    ConsoleBytes.clear();
}

void readTerminalInput() {
    if (!terminalActive()) return;
    LastTerminalCheck = monotonicMilliseconds();
    if (terminalSuspended()) return readConsoleInput();
    // The answer to the width question comes before any key typed after it.
    settleAmbiguousWidth();
    bool firstRead = TerminalNeverRead;
    if (firstRead) setUpKeyDecoding();
    TerminalNeverRead = false;
    while (!queueFull()) {
        wint_t ch;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) {
            TerminalDrained = true;
            break;
        }
        TerminalDrained = false;
        noteTakenIn();
        if (kind == KEY_CODE_YES) {
            int code = static_cast<int>(ch);
            if (code == MouseReportCode) {
                readMouseReport();
                continue;
            }
            if (code == KEY_RESIZE) {
                // At its first read curses reports the size it started with
                // as a change; the first frame, drawn at that size, stands.
                if (!firstRead || !screenDrawnAtCurrentSize()) invalidateTerminal();
                continue;
            }
            bool known = false;
            KeyEvent event = eventForKeyCode(code, known);
            if (known) pushEvent(event);
            continue;
        }
        pushCharacter(ch);
    }
}

bool takeKeyEvent(KeyEvent& event) {
    if (!peekKeyEvent(event)) return false;
    KeyQueueHead = (KeyQueueHead + 1) % KeyQueueSize;
    --KeyQueueCount;
    return true;
}

namespace {

void (*UserKeyHandler)() = nullptr;

void userPressedKey() {
    drawNextFrameAtOnce();
    if (UserKeyHandler != nullptr) UserKeyHandler();
}

} // namespace

void setUserKeyHandler(void (*handler)()) {
    UserKeyHandler = handler;
}

int pollKey() {
    if (PendingKey != 0) {
        LastKey = PendingKey;
        PendingKey = 0;
        ShiftState = PendingKeyShifted;
        CtrlState = false;
        PendingKeyShifted = false;
        return 1;
    }
    if (!TypeAheadText.empty()) {
        LastKey = takeTypeAhead();
        return 1;
    }
    // While host data is waiting the idle pass runs once per received byte;
    // looking at the terminal once a millisecond is enough then.
    if (KeyQueueCount == 0 && (receiveCount() == 0 || monotonicMilliseconds() != LastTerminalCheck))
        readTerminalIfDue();
    KeyEvent event;
    while (takeKeyEvent(event)) {
        ShiftState = event.shift;
        CtrlState = event.ctrl;
        LastEvent = event;
        if (event.symbol == NoSymbol) {
            LastKey = event.code;
            userPressedKey();
            return 1;
        }
        if (event.symbol < 0 || event.symbol >= KeySymbolCount) continue;
        const SjisText<16>& assigned = KeyAssignments[event.symbol];
        if (assigned.empty()) continue;
        TypeAheadText.assign(assigned.view());
        LastKey = takeTypeAhead();
        userPressedKey();
        return 1;
    }
    ShiftState = false;
    CtrlState = false;
    return 0;
}

void readTerminalBeforeWait() {
    if (!queueFull() && !TerminalDrained) readTerminalIfDue();
}

bool terminalWatched() {
    // A full queue leaves the rest in the terminal; watching it then would
    // wake the poll at once, again and again.
    return terminalInputFd() >= 0 && !TerminalGone && !queueFull();
}

void terminalFoundQuiet() {
    TerminalQuietSince = monotonicMilliseconds();
}

bool readTerminalAfterWait(short revents) {
    // A hung-up terminal reports POLLIN with its POLLHUP, and reading it finds
    // nothing, again and again.
    if (!(revents & POLLIN) || (revents & (POLLHUP | POLLERR)) || terminalInputEnded()) {
        // A closed terminal would wake every poll at once from now on.
        TerminalGone = true;
        requestTermination();
        return false;
    }
    readTerminalInput();
    return true;
}

void drawEchoOfTakenKeys() {
    if (!keysWaiting() && (TerminalDrained || TerminalNeverRead)) renderUserFrameIfDue();
}

int shiftHeld() {
    return ShiftState ? 1 : 0;
}
int ctrlHeld() {
    return CtrlState ? 1 : 0;
}

bool takeRepeatedKey(int waitMs) {
    int64_t deadline = monotonicMilliseconds() + waitMs;
    for (;;) {
        if (KeyQueueCount == 0) readTerminalInput();
        KeyEvent event;
        if (peekKeyEvent(event)) {
            if (!(event == LastEvent)) return false;
            takeKeyEvent(event);
            return true;
        }
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        waitForEvent(static_cast<int>(left));
    }
    ShiftState = false;
    CtrlState = false;
    return false;
}

void discardTypedKeys() {
    PendingKey = 0;
    PendingKeyShifted = false;
    readTerminalInput();
    KeyQueueHead = 0;
    KeyQueueCount = 0;
}

void assignKeys(std::string_view list) {
    std::size_t i = 0;
    auto atSeparator = [&](std::size_t at) {
        if (at >= list.size()) return false;
        if (list[at] == ' ') return true;
        return at + 1 < list.size() && static_cast<uint8_t>(list[at]) == 0x81 &&
               static_cast<uint8_t>(list[at + 1]) == 0x40;
    };
    auto separatorLength = [&](std::size_t at) { return list[at] == ' ' ? 1u : 2u; };
    while (i < list.size()) {
        if (atSeparator(i)) {
            i += separatorLength(i);
            continue;
        }
        std::size_t start = i;
        while (i < list.size() && !atSeparator(i)) i += sjis::charLength(list, i);
        std::string_view item = list.substr(start, i - start);
        // The hyphen that ends the symbol comes after its first character, so
        // a value may itself hold hyphens.
        std::size_t dash = item.find('-', 1);
        if (dash == std::string_view::npos) continue;
        std::string_view symbol = item.substr(0, dash).substr(0, 5);
        int index = -1;
        for (int k = 0; k < KeySymbolCount; ++k)
            if (KeySymbols[k].substr(0, 5) == symbol) index = k;
        if (index < 0) serviceFatal(sjis::fromUtf8("異常なキーシンボルでキー割り当てしました。"));
        std::string value(item.substr(dash + 1));
        for (char& c : value)
            if (c == '_') c = ' ';
        KeyAssignments[index].assign(std::string_view(value).substr(0, 16));
    }
}

void saveKeyAssignments(KeyAssignmentTable& buffer) {
    buffer = KeyAssignments;
}
void restoreKeyAssignments(const KeyAssignmentTable& buffer) {
    KeyAssignments = buffer;
}

} // namespace chat3::services
