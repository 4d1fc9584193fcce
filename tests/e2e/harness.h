// End-to-end test harness: runs a program in a pseudo-terminal whose output is interpreted by
// libvterm, so tests read the screen cell by cell as a user would see it, and type keys the way
// an xterm-compatible terminal sends them. Chat3Run adds a scratch program directory with the
// chat3 binary and its data files and a second pseudo-terminal that plays the host's serial line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>
#include <vterm.h>

namespace chat3::e2e {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// Long enough for a sanitizer build on a busy machine; conditions normally hold in milliseconds.
// Every wait is stretched by the factor in CHAT3_E2E_TIMEOUT_SCALE when that is set.
inline constexpr Milliseconds DefaultTimeout = 5000ms;

// UTF-8 <-> CP932 (the Shift-JIS of the program's files and serial line). Throws on text that
// cannot be converted, so a typo in a test shows at once.
std::string toShiftJis(std::string_view utf8);
std::string fromShiftJis(std::string_view shiftJis);

// Keys that are not plain characters; encoded by libvterm exactly as an xterm would send them
// in the terminal's current cursor-key mode.
enum class Key {
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    Enter,
    Backspace,
    Tab,
    Escape,
};

enum Modifier : unsigned { NoModifier = 0, Shift = 1, Alt = 2, Ctrl = 4 };

enum class MouseButton { Left = 0, Middle = 1, Right = 2 };

struct CellAttributes {
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    int foreground = -1; // palette index, -1 = the terminal's default colour
    int background = -1;
};

struct Position {
    int row = 0; // 1-based, like the program's own coordinates
    int column = 0;
    bool operator==(const Position&) const = default;
};

// A program running in a pseudo-terminal, its output fed through libvterm.
class Terminal {
public:
    explicit Terminal(int rows = 25, int columns = 80);
    ~Terminal(); // kills the process group if it still runs
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Starts program with argv (argv[0] included) in directory with exactly environment (NAME=value
    // entries). File descriptors listed in keepFds stay open in the child, all others close.
    void start(const std::string& program, const std::vector<std::string>& argv,
               const std::vector<std::string>& environment, const std::string& directory,
               const std::vector<int>& keepFds = {});
    // Convenience for the self-test: /bin/sh -c command with a minimal environment.
    void startShell(const std::string& command);

    // --- reading the screen (1-based rows and columns) ---
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // UTF-8 text of count cells from (row, column); a wide character is returned once, at its
    // first cell; an empty cell reads as a blank.
    std::string text(int row, int column, int count) const;
    std::string row(int row) const; // the whole row, trailing blanks removed
    bool textAt(int row, int column, std::string_view utf8) const; // exact cells from there on
    bool screenContains(std::string_view utf8) const;
    // The first row from top to bottom whose text contains utf8, 0 when none does.
    int findRow(std::string_view utf8, int top = 1, int bottom = 0) const;
    int cellWidth(int row, int column) const; // 1, 2 for a wide character, 0 for its second half
    CellAttributes cellAttributes(int row, int column) const;
    Position cursor() const;
    bool cursorVisible() const { return cursorVisible_; }
    bool altScreen() const { return altScreen_; }
    int mouseMode() const { return mouseMode_; }     // VTERM_PROP_MOUSE_*: 0 = not reporting
    int cursorShape() const { return cursorShape_; } // VTERM_PROP_CURSORSHAPE_*
    const std::string& title() const { return title_; }
    int bellCount() const { return bells_; }
    std::string dump() const; // numbered rows, cursor and state, for failure messages
    // One letter per cell for rows first..last: '.' plain, 'r' reverse, 'b' bold, 'R' both;
    // a coloured cell shows its foreground index (0-7) instead of '.'.
    std::string attributeDump(int first = 1, int last = 0) const;

    // --- waiting: pumps output through poll() until the condition holds ---
    testing::AssertionResult waitFor(const std::function<bool()>& condition,
                                     Milliseconds timeout = DefaultTimeout,
                                     std::string_view what = "condition");
    testing::AssertionResult waitForText(int row, std::string_view utf8,
                                         Milliseconds timeout = DefaultTimeout);
    testing::AssertionResult waitForTextAt(int row, int column, std::string_view utf8,
                                           Milliseconds timeout = DefaultTimeout);
    testing::AssertionResult waitForScreenContains(std::string_view utf8,
                                                   Milliseconds timeout = DefaultTimeout);
    // Waits for the process to end; the result holds the exit code (128 + signal if killed).
    testing::AssertionResult waitForExit(int& exitCode, Milliseconds timeout = DefaultTimeout);
    // Processes whatever output is already there without waiting.
    void pump() { pumpFor(0ms); }

    // --- input ---
    void type(std::string_view utf8);       // bytes as a paste or an input method delivers them
    void sendBytes(std::string_view bytes); // raw bytes to the terminal
    void key(Key key, unsigned modifiers = NoModifier);
    void ctrl(char letter); // Ctrl+letter as its control code
    // While held, the terminal's answers to the program's queries (the cursor report) wait;
    // releasing sends them, late. Keys typed meanwhile go at once.
    void holdAnswers(bool hold);
    void click(int row, int column, MouseButton button = MouseButton::Left);
    void pressMouse(int row, int column, MouseButton button = MouseButton::Left);
    void releaseMouse(int row, int column, MouseButton button = MouseButton::Left);
    void moveMouse(int row, int column);

    // --- process and terminal control ---
    void resize(int rows, int columns); // the kernel sends SIGWINCH to the foreground group
    void sendSignal(int signal);
    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    const std::string& rawOutput() const { return rawOutput_; } // everything the program wrote

    // Extra descriptors pumped along with the terminal (the host line); callback gets the bytes.
    void watch(int fd, std::function<void(std::string_view)> onData);
    void unwatch(int fd);
    // Adds more state (the host line's traffic) to every dump().
    void setDumpExtra(std::function<std::string()> extra) { dumpExtra_ = std::move(extra); }

    // Pumps for at most timeout, returning early once something was processed; false when
    // nothing is left that could still change (the process gone and its output read).
    bool pumpFor(Milliseconds timeout);
    // Kills the process group and reaps it; safe to call when nothing runs.
    void kill();

private:
    static void onOutput(const char* bytes, size_t length, void* self);
    static int onTermProp(VTermProp prop, VTermValue* value, void* self);
    static int onBell(void* self);
    void writeToChild(std::string_view bytes);
    void flushToChild();
    void reap(bool block);
    void closeMaster();
    std::string describeExit() const;

    int rows_;
    int columns_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    int mouseMode_ = 0;
    int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    int bells_ = 0;
    std::string title_;
    std::string toChild_;
    bool interpreting_ = false;
    bool answersHeld_ = false;
    std::string heldAnswers_;
    std::string rawOutput_;
    struct Watched {
        int fd;
        std::function<void(std::string_view)> onData;
    };
    std::vector<Watched> watched_;
    std::function<std::string()> dumpExtra_;
};

// The second pseudo-terminal: the harness holds the master side, the program opens the slave
// path as its serial line.
class HostLine {
public:
    HostLine();
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    const std::string& devicePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    void sendLine(std::string_view utf8);     // CP932 bytes + CR LF
    void sendRawLine(std::string_view bytes); // bytes + CR LF
    void sendBytes(std::string_view bytes);
    void received(std::string_view bytes) { received_.append(bytes); }
    void drain();  // reads what is waiting without blocking
    void hangUp(); // closes the host's side: the program's line reports a hang-up
    // Bytes the program sent that no readUntil has consumed yet (raw, Shift-JIS).
    std::string unread() const { return received_.substr(consumed_); }
    const std::string& allReceived() const { return received_; }
    // Marks everything up to and including the first match as consumed; npos when absent.
    size_t consumeThrough(std::string_view bytes);
    size_t consumeWhile(const std::function<size_t(std::string_view)>& matcher);

private:
    int master_ = -1;
    int slave_ = -1; // kept open so the line never hangs up before the program opens it
    std::string slavePath_;
    std::string received_;
    size_t consumed_ = 0;
};

// A scratch copy of the program directory, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

struct Chat3Options {
    bool copyDataFiles = true; // the data files built beside the binary (CHAT3.KEY ...)
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // extra NAME=value entries, override the defaults
    int rows = 25;
    int columns = 80;
    // As when started from a parent communications program: the host line is an inherited
    // descriptor named by CHAT3_LINE_FD instead of a device path in CHAT3_PORT0.
    bool inheritedLine = false;
};

// chat3 copied into a scratch directory and run in an 80 x 25 terminal, with the host line.
class Chat3Run : public Terminal {
public:
    explicit Chat3Run(Chat3Options options = {});
    ~Chat3Run();

    const std::string& directory() const { return scratch_.path(); }
    // Files in the program directory: text is UTF-8 and written as CP932 with CR LF line ends
    // where the text has LF; raw files are written as given.
    void writeTextFile(std::string_view name, std::string_view utf8);
    void writeRawFile(std::string_view name, std::string_view bytes);
    std::string readRawFile(std::string_view name) const;
    std::string readTextFile(std::string_view name) const; // CP932 -> UTF-8, as stored
    bool fileExists(std::string_view name) const;
    void removeFile(std::string_view name);

    void start(); // with the options given at construction
    // Waits until the chat screen is up: the prompt on row 22.
    testing::AssertionResult waitForChatScreen(Milliseconds timeout = DefaultTimeout);

    HostLine& host() { return host_; }
    void sendHostLine(std::string_view utf8) { host_.sendLine(utf8); }
    void sendHostRawLine(std::string_view bytes) { host_.sendRawLine(bytes); }
    void sendHostBytes(std::string_view bytes) { host_.sendBytes(bytes); }
    void hangUpHost();
    // Waits until the program sent utf8 (compared as CP932) to the host; consumes through it.
    testing::AssertionResult readHostUntil(std::string_view utf8,
                                           Milliseconds timeout = DefaultTimeout);
    testing::AssertionResult readHostUntilRaw(std::string_view bytes,
                                              Milliseconds timeout = DefaultTimeout);
    // matcher gets the unconsumed bytes and returns how many it consumed (0 = not yet).
    testing::AssertionResult readHostUntil(const std::function<size_t(std::string_view)>& matcher,
                                           Milliseconds timeout = DefaultTimeout);

private:
    Chat3Options options_;
    ScratchDirectory scratch_;
    HostLine host_;
};

// Ends the program with SIGTERM: it must go through its orderly end with exit code 0.
testing::AssertionResult endBySignal(Chat3Run& chat);

// The state letter of /proc/PID/stat: 'T' once the process is stopped.
char processState(pid_t pid);

} // namespace chat3::e2e
