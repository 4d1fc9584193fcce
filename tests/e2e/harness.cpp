// End-to-end test harness: pseudo-terminals, libvterm screen reading, keys and the host line.
// Everything waits on poll() for a condition with a time-out; nothing sleeps for a fixed time.

#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef CHAT3_BINARY_DIR
#error "CHAT3_BINARY_DIR must name the build directory that holds chat3"
#endif
#ifndef CHAT3_SOURCE_DIR
#error "CHAT3_SOURCE_DIR must name the source tree (for the list of data files)"
#endif

namespace chat3::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Converts in one iconv() call. Input that does not convert throws, and the offset in the message
// is the number of bytes consumed before the bad one, because iconv() leaves inLeft at the part it
// did not take.
std::string convert(std::string_view text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to);
    // Growth is bounded: a half-width katakana is one byte in CP932 and three in UTF-8, so four
    // times the input is room enough. The extra 16 bytes keep the buffer non-empty for empty
    // input.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Closed before the result is looked at, so the throw below does not leak the descriptor.
    iconv_close(cd);
    if (result == static_cast<size_t>(-1))
        throw std::runtime_error(std::string("cannot convert text from ") + from + " to " + to +
                                 " at byte " + std::to_string(text.size() - inLeft));
    out.resize(out.size() - outLeft);
    return out;
}

// Encodes one code point by its size class. U+FF1E takes the three-byte branch: 0xE0|0xF,
// 0x80|0x3C, 0x80|0x1E, which gives EF BC 9E.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Expects well-formed UTF-8 and does not validate it. A sequence cut off by the end of the text
// yields a code point from the bytes that are there.
std::vector<uint32_t> decodeUtf8(std::string_view text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow, and the mask shrinks with that count. For E5
        // 85 A5, extra is 2 and the mask 0x0F, so cp goes 0x5, 0x145, 0x5165.
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// Bytes shown readably in failure messages: Shift-JIS as UTF-8 where it decodes, controls and
// undecodable bytes escaped.
std::string printable(std::string_view shiftJis) {
    std::string out;
    for (size_t i = 0; i < shiftJis.size(); ++i) {
        auto b = static_cast<unsigned char>(shiftJis[i]);
        // These are the ranges that open a two-byte character in CP932. The gap from 0xA1 to 0xDF
        // holds the half-width katakana, which are single bytes.
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        // A lead byte at the very end has no partner. It is tried alone, fails to decode and is
        // escaped.
        size_t length = lead && i + 1 < shiftJis.size() ? 2 : 1;
        if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            // The visible escape is followed by a real line break, so the message breaks where the
            // data does.
            out += "\\n\n";
        } else if (b < 0x20 || b == 0x7F) {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\x%02x", b);
            out += buffer;
        } else {
            try {
                out += fromShiftJis(shiftJis.substr(i, length));
                // The loop adds one itself, so only the second byte of a pair is skipped here.
                // When decoding throws, this line is not reached: only the first byte is escaped
                // and the next one is looked at afresh.
                i += length - 1;
            } catch (const std::exception&) {
                char buffer[8];
                snprintf(buffer, sizeof buffer, "\\x%02x", b);
                out += buffer;
            }
        }
    }
    return out;
}

// The read loops in this harness run until read() reports EAGAIN, so a blocking descriptor would
// hang them. Close-on-exec keeps the descriptor out of programs started later.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// CHAT3_E2E_TIMEOUT_SCALE stretches every time-out, for slow machines and sanitizer builds.
Milliseconds scaled(Milliseconds timeout) {
    // The variable is read once, at the first call. Text that is not a number parses as 0 and
    // falls back to 1.0, as negative values do; with 2.5, a time-out of 4000 ms becomes 10000 ms.
    static const double scale = [] {
        const char* value = getenv("CHAT3_E2E_TIMEOUT_SCALE");
        double parsed = value ? atof(value) : 1.0;
        return parsed > 0 ? parsed : 1.0;
    }();
    return Milliseconds(static_cast<long long>(static_cast<double>(timeout.count()) * scale));
}

// Clamped at zero because poll() takes a negative time-out as "wait for ever". Less than a whole
// millisecond left also counts as zero.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// The terminals alive at a failed check: their screens are printed under the failure, so a
// failing test shows what it saw even where the check itself said nothing about the screen.
std::vector<const Terminal*>& liveTerminals() {
    // A local static is built at first use, so the list exists whenever a Terminal or the listener
    // asks for it, whatever the order of static initialisation.
    static std::vector<const Terminal*> terminals;
    return terminals;
}

// googletest calls this for successful checks too, hence the test for failure first. The heading
// searched for below is the one Terminal::dump() writes, so the two texts must change together.
class ScreenOnFailure : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        // A failed wait has the screen in its message already.
        if (std::string_view(result.message()).find("---- screen ") != std::string_view::npos)
            return;
        for (const Terminal* terminal : liveTerminals())
            std::fputs(("The screen at that moment:\n" + terminal->dump()).c_str(), stdout);
        std::fflush(stdout);
    }
};

// Runs during static initialisation, so no main() has to register the listener. Append() takes
// ownership of the object.
[[maybe_unused]] const bool ScreenOnFailureListening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ScreenOnFailure);
    return true;
}();

} // namespace

std::string toShiftJis(std::string_view utf8) {
    // CP932 is Microsoft's variant of Shift-JIS. A character it cannot represent makes convert()
    // throw.
    return convert(utf8, "CP932", "UTF-8");
}
std::string fromShiftJis(std::string_view shiftJis) {
    return convert(shiftJis, "UTF-8", "CP932");
}

// ---------------------------------------------------------------------------------------------
// Terminal

Terminal::Terminal(int rows, int columns) : rows_(rows), columns_(columns) {
    // Registered by address, so the object must stay where it is until the destructor takes it off
    // the list.
    liveTerminals().push_back(this);
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &Terminal::onOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    // libvterm keeps the pointer to this table and does not copy it, so the table has to outlive
    // the constructor.
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Terminal::onTermProp,
        .bell = &Terminal::onBell,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Without this libvterm has no alternate buffer and a program's switch to the alternate screen
    // would not be reported to onTermProp().
    vterm_screen_enable_altscreen(screen_, 1);
    // The hard reset gives libvterm a defined starting state before it sees any input. It comes
    // after the callbacks are set, so the initial properties reach onTermProp() too.
    vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() {
    // Off the list first, so that a failed check from here on cannot dump a half-destroyed
    // terminal. The vterm goes last because the screen belongs to it.
    std::erase(liveTerminals(), this);
    kill();
    closeMaster();
    vterm_free(vterm_);
}

// Only queues the bytes and leaves the writing to the caller, since this runs inside libvterm
// calls. pumpFor() and key() flush afterwards.
void Terminal::onOutput(const char* bytes, size_t length, void* self) {
    // Answers to terminal queries and encoded keys both go back to the program; an answer
    // (output while the program's own output is interpreted) waits while answers are held.
    auto* t = static_cast<Terminal*>(self);
    (t->interpreting_ && t->answersHeld_ ? t->heldAnswers_ : t->toChild_).append(bytes, length);
}

// Turning the hold off queues the held answers behind anything already waiting for the program,
// then tries to send at once. Turning it on affects later answers only.
void Terminal::holdAnswers(bool hold) {
    answersHeld_ = hold;
    if (hold) return;
    toChild_ += heldAnswers_;
    heldAnswers_.clear();
    flushToChild();
}

// Caches what the program last set, so the state can be looked up without asking libvterm.
// Returning 1 tells libvterm that the property was handled, including the ones ignored here.
int Terminal::onTermProp(VTermProp prop, VTermValue* value, void* self) {
    auto* t = static_cast<Terminal*>(self);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = value->boolean != 0; break;
    case VTERM_PROP_ALTSCREEN: t->altScreen_ = value->boolean != 0; break;
    case VTERM_PROP_TITLE: t->title_ = value->string ? value->string : ""; break;
    case VTERM_PROP_MOUSE: t->mouseMode_ = value->number; break;
    case VTERM_PROP_CURSORSHAPE: t->cursorShape_ = value->number; break;
    default: break;
    }
    return 1;
}

int Terminal::onBell(void* self) {
    ++static_cast<Terminal*>(self)->bells_;
    return 1;
}

void Terminal::start(const std::string& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& directory,
                     const std::vector<int>& keepFds) {
    // pid_ keeps its value after the program has ended, so a Terminal runs one program in its
    // lifetime.
    if (pid_ > 0) throw std::logic_error("Terminal::start called twice");
    // Both pointer arrays are built before the fork, which leaves the child nothing to allocate.
    // They point into the caller's strings, and execve() needs the closing null pointers.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    // Given to forkpty() so that the program finds the right size at its first look, without a
    // later window-change signal.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    int master = -1;
    // The child becomes leader of a new session with the slave side as its controlling terminal
    // and as descriptors 0, 1 and 2.
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + strerror(errno));
    if (pid == 0) {
        // Child: a clean signal state and only the descriptors the test asked for.
        sigset_t none;
        // A blocked signal mask and ignored signals survive execve(), so without these resets the
        // program could inherit deafness to signals from the test runner.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGCHLD})
            signal(sig, SIG_DFL);
        // Starts at 3 because 0 to 2 are the terminal itself.
        for (int fd = 3; fd < 1024; ++fd)
            if (std::find(keepFds.begin(), keepFds.end(), fd) == keepFds.end()) close(fd);
        // Clears close-on-exec, which HostLine sets on its slave; otherwise a kept descriptor
        // would still vanish at execve().
        for (int fd : keepFds) fcntl(fd, F_SETFD, 0);
        // Exit code 126 means the directory could not be entered, 127 that the program could not
        // be run. _exit() skips the test runner's exit handlers and its buffered output, both
        // copied by the fork.
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(program.c_str(), args.data(), env.data());
        _exit(127);
    }
    pid_ = pid;
    master_ = master;
    setNonBlocking(master_);
    // A pidfd becomes readable when the process ends, so poll() can wait for the exit and the
    // terminal together. If the kernel refuses one, the value is -1 and pumpFor() asks waitpid()
    // at short intervals instead.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

// The shell gets just these three variables and nothing from the test's own environment.
void Terminal::startShell(const std::string& command) {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                    "PATH=/usr/local/bin:/usr/bin:/bin"};
    start("/bin/sh", {"sh", "-c", command}, env, "/");
}

void Terminal::closeMaster() {
    // May be called repeatedly. The -1 is what the other methods test to see that the terminal is
    // closed.
    if (master_ >= 0) close(master_);
    master_ = -1;
}

void Terminal::reap(bool block) {
    // Does nothing once the exit is recorded: after waitpid() has collected the process, its
    // number may be given to another one.
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r != pid_) return;
    exited_ = true;
    // Follows the shell's convention, so a program killed by SIGKILL (9) yields 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A pidfd stays readable after the exit; left in the poll set it would make each later poll()
    // return at once.
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

void Terminal::kill() {
    // The negative number addresses the whole process group. The second call covers a child that
    // has not yet become a group leader just after the fork. Both come before the reaping, while
    // the process number is still ours, and SIGKILL cannot be caught, so the blocking reap ends.
    if (pid_ > 0 && !exited_) {
        // The program is a session leader; its group holds anything it started.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

void Terminal::flushToChild() {
    // A short write removes just the bytes that were taken, so the rest goes out later in the same
    // order.
    while (!toChild_.empty() && master_ >= 0) {
        ssize_t n = write(master_, toChild_.data(), toChild_.size());
        if (n > 0) {
            toChild_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return; // the rest goes when the terminal has room (pumpFor polls for it)
        } else {
            toChild_.clear(); // the program is gone
            return;
        }
    }
    // With the terminal closed nobody can read the queue, so it is emptied rather than left to
    // grow.
    if (master_ < 0) toChild_.clear();
}

void Terminal::writeToChild(std::string_view bytes) {
    // Goes through the queue even when it could be written directly, so new bytes cannot overtake
    // older ones still waiting.
    toChild_.append(bytes);
    flushToChild();
}

void Terminal::watch(int fd, std::function<void(std::string_view)> onData) {
    // The descriptor must be non-blocking, because pumpFor() reads it until read() has no more to
    // give. Ownership stays with the caller, who should call unwatch() before closing it.
    watched_.push_back({fd, std::move(onData)});
}

void Terminal::unwatch(int fd) {
    std::erase_if(watched_, [fd](const Watched& w) { return w.fd == fd; });
}

// One round: send what is queued, wait for the first event or the time-out, then take in
// everything available. Returns false when the terminal is closed and no child is running, which
// lets waitFor() give up early.
bool Terminal::pumpFor(Milliseconds timeout) {
    flushToChild();
    std::vector<pollfd> fds;
    int masterIndex = -1, pidIndex = -1;
    if (master_ >= 0) {
        masterIndex = static_cast<int>(fds.size());
        // Room to write is asked for only while bytes are queued. A terminal is nearly always
        // writable, so asking regardless would turn the wait into a busy loop.
        fds.push_back({master_, static_cast<short>(POLLIN | (toChild_.empty() ? 0 : POLLOUT)), 0});
    }
    if (pidfd_ >= 0) {
        pidIndex = static_cast<int>(fds.size());
        fds.push_back({pidfd_, POLLIN, 0});
    }
    // From this index on, fds and watched_ run in parallel. A callback must therefore not add or
    // remove watched descriptors during the round.
    size_t firstWatched = fds.size();
    for (const auto& w : watched_) fds.push_back({w.fd, POLLIN, 0});

    bool childAlive = pid_ > 0 && !exited_;
    if (masterIndex < 0 && !childAlive) return false; // nothing can change any more
    int waitMs = static_cast<int>(timeout.count());
    // Without a pidfd an exit is only noticed by asking, so do not wait long between asks.
    if (childAlive && pidfd_ < 0) waitMs = std::min(waitMs, 20);
    int ready = poll(fds.data(), fds.size(), waitMs);
    // An interrupted poll() leaves every revents at its initial 0, so the round goes on as if
    // nothing had happened.
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");

    for (size_t i = firstWatched; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) break;
            watched_[i - firstWatched].onData(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }
    // The pidfd has already reported the exit, so this blocking call returns straight away. The
    // line after it serves the case without a pidfd.
    if (pidIndex >= 0 && (fds[pidIndex].revents & POLLIN)) reap(true);
    if (pidfd_ < 0) reap(false);

    // Also read when the program has exited but poll() reported nothing for the terminal, so that
    // its last output is not overlooked.
    if (masterIndex >= 0 && (fds[masterIndex].revents || exited_)) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                rawOutput_.append(buffer, static_cast<size_t>(n));
                // Marks whatever libvterm emits during this call as an answer to a query rather
                // than a key, which is how onOutput() decides what to hold.
                interpreting_ = true;
                vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
                interpreting_ = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            closeMaster(); // EIO or EOF: every holder of the terminal's slave side is gone
            break;
        }
        // Sends the answers libvterm queued while it interpreted the output.
        flushToChild();
    }
    return true;
}

// Checks the condition, then pumps until something happens, and repeats. The condition runs once
// per round and may have side effects, such as consuming host bytes, as long as a failed check
// changes nothing it needs later.
testing::AssertionResult Terminal::waitFor(const std::function<bool()>& condition,
                                           Milliseconds timeout, std::string_view what) {
    // Scaling happens here, so callers pass the plain value; scaling it before the call would
    // stretch it twice.
    timeout = scaled(timeout);
    auto deadline = Clock::now() + timeout;
    pump();
    for (;;) {
        // Tested before the deadline, so what the last round brought in still counts.
        if (condition()) return testing::AssertionSuccess();
        int left = remainingMs(deadline);
        if (left == 0) break;
        if (!pumpFor(Milliseconds(left))) {
            if (condition()) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the program ended without " << what << "\n"
                                               << dump();
        }
    }
    return testing::AssertionFailure()
           << "timed out after " << timeout.count() << " ms waiting for " << what << "\n"
           << dump();
}

testing::AssertionResult Terminal::waitForText(int row, std::string_view utf8,
                                               Milliseconds timeout) {
    std::string what = "row " + std::to_string(row) + " to contain \"" + std::string(utf8) + "\"";
    // Searches the whole row. text() drops the second halves of wide characters, so double-width
    // text is found as one unbroken string.
    return waitFor([&] { return text(row, 1, columns_).find(utf8) != std::string::npos; }, timeout,
                   what);
}

testing::AssertionResult Terminal::waitForTextAt(int row, int column, std::string_view utf8,
                                                 Milliseconds timeout) {
    std::string what = "\"" + std::string(utf8) + "\" at row " + std::to_string(row) + ", column " +
                       std::to_string(column);
    return waitFor([&] { return textAt(row, column, utf8); }, timeout, what);
}

testing::AssertionResult Terminal::waitForScreenContains(std::string_view utf8,
                                                         Milliseconds timeout) {
    std::string what = "the screen to contain \"" + std::string(utf8) + "\"";
    return waitFor([&] { return screenContains(utf8); }, timeout, what);
}

testing::AssertionResult Terminal::waitForExit(int& exitCode, Milliseconds timeout) {
    // exited_ is set by reap() inside pumpFor(). On a time-out exitCode is left as the caller had
    // it.
    auto result = waitFor([&] { return exited_; }, timeout, "the program to exit");
    if (!result) return result;
    // What the program wrote just before it ended may still be on its way through the pty; the
    // terminal reports the end of it once the last holder of the slave side is gone. A process
    // the program left behind may hold it longer, so this wait is bounded.
    auto end = Clock::now() + 1000ms;
    while (master_ >= 0 && remainingMs(end) > 0) pumpFor(Milliseconds(remainingMs(end)));
    // Reached even if another process still holds the terminal after the bounded wait; that does
    // not count as a failure.
    exitCode = exitCode_;
    return testing::AssertionSuccess();
}

// Rows and columns count from 1, and count is in columns, not characters. A row off the screen
// gives an empty string, and columns off either side are left out.
std::string Terminal::text(int row, int column, int count) const {
    std::string out;
    if (row < 1 || row > rows_) return out;
    for (int c = std::max(column, 1); c < column + count && c <= columns_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue; // second half of a wide one
        // A cell that was never written holds 0. It becomes a space so that the text keeps its
        // distances.
        if (cell.chars[0] == 0) {
            out += ' ';
            continue;
        }
        // A cell may hold a base character followed by combining marks, ended by a 0 unless it is
        // full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            appendUtf8(out, cell.chars[i]);
    }
    return out;
}

std::string Terminal::row(int row) const {
    std::string out = text(row, 1, columns_);
    // For a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Compares cell by cell, starting exactly at the column given. Empty text matches on any row of
// the screen.
bool Terminal::textAt(int row, int column, std::string_view utf8) const {
    if (row < 1 || row > rows_) return false;
    int c = column;
    for (uint32_t expected : decodeUtf8(utf8)) {
        if (c < 1 || c > columns_) return false;
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
        uint32_t shown = cell.chars[0] == 0 ? ' ' : cell.chars[0];
        if (shown != expected) return false;
        // Moves on by the width of the character shown: "入力＞" at column 1 is compared at columns
        // 1, 3 and 5.
        c += cell.width > 0 ? cell.width : 1;
    }
    return true;
}

bool Terminal::screenContains(std::string_view utf8) const {
    return findRow(utf8) != 0;
}

// Returns the first matching row, or 0 for none, which works because rows count from 1. A bottom
// of 0 or beyond the screen means the last row. Text that wraps onto the next row is not found.
int Terminal::findRow(std::string_view utf8, int top, int bottom) const {
    if (bottom <= 0 || bottom > rows_) bottom = rows_;
    for (int r = std::max(top, 1); r <= bottom; ++r)
        if (text(r, 1, columns_).find(utf8) != std::string::npos) return r;
    return 0;
}

int Terminal::cellWidth(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // libvterm marks the second half of a wide character with -1. The first half reports 2, so a
    // wide character reads as 2, 0.
    if (cell.chars[0] == static_cast<uint32_t>(-1)) return 0;
    return cell.width;
}

CellAttributes Terminal::cellAttributes(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    CellAttributes a;
    a.bold = cell.attrs.bold;
    a.reverse = cell.attrs.reverse;
    a.underline = cell.attrs.underline != 0;
    // Gives -1 for the default colour, otherwise the palette index. The default is tested first
    // because libvterm keeps it as a flag beside an ordinary colour value.
    auto index = [](const VTermColor& colour, bool isDefault) {
        if (isDefault) return -1;
        if (VTERM_COLOR_IS_INDEXED(&colour)) return static_cast<int>(colour.indexed.idx);
        return -2; // a direct RGB colour; chat3 never asks for one
    };
    a.foreground = index(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    a.background = index(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    return a;
}

Position Terminal::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    // libvterm counts from 0, this harness from 1.
    return {pos.row + 1, pos.col + 1};
}

std::string Terminal::describeExit() const {
    if (pid_ <= 0) return "not started";
    if (!exited_) return "running";
    return "exited with code " + std::to_string(exitCode_);
}

std::string Terminal::dump() const {
    std::ostringstream out;
    Position c = cursor();
    // ScreenOnFailure looks for the start of this heading to avoid printing the screen twice.
    out << "---- screen " << rows_ << "x" << columns_ << ", cursor " << c.row << "," << c.column
        << (cursorVisible_ ? " visible" : " hidden")
        << (altScreen_ ? ", alternate screen" : ", normal screen") << ", program " << describeExit()
        << "\n";
    out << "   |         1         2         3         4         5         6         7         8\n";
    out << "   |12345678901234567890123456789012345678901234567890123456789012345678901234567890\n";
    for (int r = 1; r <= rows_; ++r) {
        char number[16];
        snprintf(number, sizeof number, "%2d |", r);
        out << number << row(r) << "\n";
    }
    out << "----\n";
    // Chat3Run uses this hook to add the unread host output.
    if (dumpExtra_) out << dumpExtra_();
    return out.str();
}

std::string Terminal::attributeDump(int first, int last) const {
    if (last <= 0 || last > rows_) last = rows_;
    std::ostringstream out;
    for (int r = std::max(first, 1); r <= last; ++r) {
        char number[16];
        snprintf(number, sizeof number, "%2d |", r);
        out << number;
        for (int c = 1; c <= columns_; ++c) {
            CellAttributes a = cellAttributes(r, c);
            // One sign per cell, the strongest attribute winning: bold text in colour 4 shows as
            // 'b', plain text in colour 4 as '4', bold and reversed as 'R'.
            char letter = a.reverse ? (a.bold ? 'R' : 'r') : a.bold ? 'b' : '.';
            if (letter == '.' && a.foreground >= 0 && a.foreground < 8)
                letter = static_cast<char>('0' + a.foreground);
            out << letter;
        }
        out << "\n";
    }
    return out.str();
}

void Terminal::type(std::string_view utf8) {
    // Bypasses libvterm's key encoding, so the program receives exactly these bytes.
    writeToChild(utf8);
}
void Terminal::sendBytes(std::string_view bytes) {
    writeToChild(bytes);
}

void Terminal::key(Key key, unsigned modifiers) {
    // Keys are encoded by libvterm, so the bytes follow the modes the program has switched on,
    // such as application cursor keys. They arrive through onOutput(), which only queues them;
    // hence the flush at the end.
    auto mod = static_cast<VTermModifier>(modifiers & VTERM_ALL_MODS_MASK);
    int k = static_cast<int>(key);
    // Relies on the order of the Key enumeration: F1 to F10 come first, counting from 0, and the
    // keys from Up on follow the order of the table below.
    if (k <= static_cast<int>(Key::F10)) {
        vterm_keyboard_key(vterm_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(k + 1)), mod);
    } else {
        static constexpr VTermKey named[] = {
            VTERM_KEY_UP,     VTERM_KEY_DOWN,     VTERM_KEY_LEFT,  VTERM_KEY_RIGHT,
            VTERM_KEY_PAGEUP, VTERM_KEY_PAGEDOWN, VTERM_KEY_HOME,  VTERM_KEY_END,
            VTERM_KEY_INS,    VTERM_KEY_DEL,      VTERM_KEY_ENTER, VTERM_KEY_BACKSPACE,
            VTERM_KEY_TAB,    VTERM_KEY_ESCAPE,
        };
        vterm_keyboard_key(vterm_, named[k - static_cast<int>(Key::Up)], mod);
    }
    flushToChild();
}

void Terminal::ctrl(char letter) {
    // Lower case is raised first, then the low five bits are kept: 'c' (0x63) becomes 'C' (0x43)
    // and then 0x03. '[' gives 0x1B, the escape character.
    char code = static_cast<char>((letter >= 'a' && letter <= 'z' ? letter - 32 : letter) & 0x1F);
    writeToChild(std::string_view(&code, 1));
}

namespace {
// SGR mouse report, with the column before the row: button 0 pressed at row 22, column 5 is ESC
// [<0;5;22M. The final letter tells press (M) from release (m). It is sent whether or not the
// program has asked for mouse reports.
std::string sgrMouse(int button, int row, int column, bool release) {
    return "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" +
           std::to_string(row) + (release ? "m" : "M");
}
} // namespace

void Terminal::pressMouse(int row, int column, MouseButton button) {
    writeToChild(sgrMouse(static_cast<int>(button), row, column, false));
}

void Terminal::releaseMouse(int row, int column, MouseButton button) {
    writeToChild(sgrMouse(static_cast<int>(button), row, column, true));
}

void Terminal::click(int row, int column, MouseButton button) {
    pressMouse(row, column, button);
    releaseMouse(row, column, button);
}

void Terminal::moveMouse(int row, int column) {
    // Motion with no button held: 32 (motion) + 3 (no button).
    writeToChild(sgrMouse(35, row, column, false));
}

void Terminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    // The emulator is resized before the program hears of it, so the redraw is interpreted at the
    // new size. TIOCSWINSZ makes the kernel send SIGWINCH to the foreground process group. Before
    // start() only the emulator changes, and start() uses the new size.
    vterm_set_size(vterm_, rows, columns);
    if (master_ >= 0) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }
}

void Terminal::sendSignal(int signal) {
    // Goes to the program alone, not to its group. The check keeps the signal from a process
    // number that is no longer ours.
    if (running()) ::kill(pid_, signal);
}

// ---------------------------------------------------------------------------------------------
// HostLine

HostLine::HostLine() {
    // Both ends stay open here. As long as this slave is held, the master does not report a
    // hang-up while the program has not yet opened the line, or has closed it.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty for the host line: ") + strerror(errno));
    // Raw from the start: bytes the test sends before the program configures the line must not
    // be echoed back or have their line ends translated.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    slavePath_ = ttyname(slave_);
    setNonBlocking(master_);
    // The program inherits this descriptor only if Terminal::start() is told to keep it.
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

HostLine::~HostLine() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void HostLine::sendBytes(std::string_view bytes) {
    if (master_ < 0) return; // hung up: nothing reaches the program any more
    // One deadline covers the whole text, however many pieces it takes.
    auto deadline = Clock::now() + DefaultTimeout;
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            drain(); // the program may be waiting for us to take what it sent
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, remainingMs(deadline)) <= 0)
                throw std::runtime_error("the program does not read the host line");
            continue;
        }
        throw std::runtime_error(std::string("writing the host line: ") + strerror(errno));
    }
}

// Adds the line end to bytes that are already in the host's encoding; sendLine() converts from
// UTF-8 first.
void HostLine::sendRawLine(std::string_view bytes) {
    sendBytes(std::string(bytes) + "\r\n");
}
void HostLine::sendLine(std::string_view utf8) {
    sendRawLine(toShiftJis(utf8));
}

// Takes what has arrived without waiting. End of file and errors end it just as an empty line
// does.
void HostLine::drain() {
    if (master_ < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

void HostLine::hangUp() {
    // Bytes not yet read are lost when the master closes, so they are fetched first and remain
    // available to the consume methods.
    drain();
    if (master_ >= 0) close(master_);
    master_ = -1;
    // Our own slave descriptor would keep the line alive for the program.
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
}

// The match and everything before it count as read. With "abcdef" unread, asking for "cd" returns
// 2 and leaves "ef". Without a match nothing is consumed, so the caller can try again when more
// has arrived.
size_t HostLine::consumeThrough(std::string_view bytes) {
    size_t pos = received_.find(bytes, consumed_);
    if (pos == std::string::npos) return pos;
    consumed_ = pos + bytes.size();
    return pos;
}

// The matcher sees the unread bytes and returns how many to take, with 0 for "not yet". The mark
// is held within the received data even if the matcher claims more.
size_t HostLine::consumeWhile(const std::function<size_t(std::string_view)>& matcher) {
    size_t n = matcher(std::string_view(received_).substr(consumed_));
    consumed_ = std::min(received_.size(), consumed_ + n);
    return n;
}

// ---------------------------------------------------------------------------------------------
// ScratchDirectory

ScratchDirectory::ScratchDirectory() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/chat3-e2e-XXXXXX";
    // mkdtemp() replaces the X's in place, so afterwards the string holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    path_ = pattern;
}

namespace {

// A program that a test reached only through another one (a shell with job control, tmux, GNU
// screen) does not end with the test's own processes: it gets the hang-up and saves CHAT.ENV on
// its way out, perhaps just after its directory was removed, which then stays behind holding
// that one file. Such a program holds its lock on CHAT.ENV until it has gone.
void waitForProgramsUsing(const std::string& directory,
                          std::chrono::steady_clock::time_point deadline) {
    // The error-code forms are used because this runs from a destructor, where an exception would
    // end the test run. A directory that is already gone just skips the loop.
    std::error_code error;
    fs::recursive_directory_iterator entry(directory, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename() != "CHAT.ENV") continue;
        // O_NONBLOCK keeps a pipe of that name from blocking the open, and O_NOFOLLOW refuses a
        // symbolic link.
        int fd = open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Getting the lock shows that no one else holds it; closing the descriptor gives it back.
        // Any error but "held by another" ends the wait, since waiting would not cure it.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
               std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        close(fd);
    }
}

} // namespace

ScratchDirectory::~ScratchDirectory() {
    // CHAT3_E2E_KEEP=1 leaves the directory of a failed test for a look at its files.
    const char* keep = getenv("CHAT3_E2E_KEEP");
    if (keep && *keep == '1' && testing::Test::HasFailure()) {
        fprintf(stderr, "kept %s\n", path_.c_str());
        return;
    }
    // A program still ending may write into the directory while it is removed; the removal is
    // tried again until the directory is gone or the program had ten seconds to end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ignored;
    for (;;) {
        // The same deadline is passed in each round, so repeated rounds do not add up to more
        // waiting.
        waitForProgramsUsing(path_, deadline);
        fs::remove_all(path_, ignored);
        if (!fs::exists(path_, ignored) || std::chrono::steady_clock::now() >= deadline) break;
        usleep(10000);
    }
}

// ---------------------------------------------------------------------------------------------
// Chat3Run

Chat3Run::Chat3Run(Chat3Options options)
    : Terminal(options.rows, options.columns), options_(std::move(options)) {
    if (options_.copyDataFiles) {
        // The data files are built from data/NAME.utf8 into the build directory as NAME.
        std::error_code none;
        // With an error code a missing data directory simply yields no entries.
        for (const auto& entry :
             fs::directory_iterator(fs::path(CHAT3_SOURCE_DIR) / "data", none)) {
            if (entry.path().extension() != ".utf8") continue;
            fs::path built = fs::path(CHAT3_BINARY_DIR) / entry.path().stem();
            // Data files that have not been built are left out quietly.
            if (fs::exists(built))
                fs::copy_file(built, scratch_.file(entry.path().stem().string()));
        }
    }
    fs::create_directory(scratch_.file("home"));
    // The host line is read in every pumpFor(), even while a test waits for the screen; otherwise
    // the program could block on a full line.
    watch(host_.masterFd(), [this](std::string_view bytes) { host_.received(bytes); });
    setDumpExtra([this] {
        return "---- host line: sent to the host (unread part):\n" + printable(host_.unread()) +
               "\n----\n";
    });
}

// Members are destroyed before the base class, so the kill() in Terminal's destructor would come
// too late for them.
Chat3Run::~Chat3Run() {
    kill(); // before the scratch directory and the host line go away
}

void Chat3Run::hangUpHost() {
    // Must come first: after hangUp() the line no longer knows the descriptor number to remove.
    unwatch(host_.masterFd());
    host_.hangUp();
}

void Chat3Run::writeRawFile(std::string_view name, std::string_view bytes) {
    std::ofstream out(scratch_.file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + scratch_.file(name));
}

void Chat3Run::writeTextFile(std::string_view name, std::string_view utf8) {
    std::string withCrLf;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // A line end that already has its carriage return is left alone: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) withCrLf += '\r';
        withCrLf += utf8[i];
    }
    writeRawFile(name, toShiftJis(withCrLf));
}

std::string Chat3Run::readRawFile(std::string_view name) const {
    std::ifstream in(scratch_.file(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + scratch_.file(name));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Chat3Run::readTextFile(std::string_view name) const {
    // Line ends come back as they are in the file, so text written by writeTextFile() returns with
    // CR LF.
    return fromShiftJis(readRawFile(name));
}

bool Chat3Run::fileExists(std::string_view name) const {
    return fs::exists(scratch_.file(name));
}

void Chat3Run::removeFile(std::string_view name) {
    // A file that does not exist is not an error.
    fs::remove(scratch_.file(name));
}

void Chat3Run::start() {
    // The binary is copied only now, so that a test can prepare files before chat3 exists.
    fs::path binary = fs::path(CHAT3_BINARY_DIR) / "chat3";
    if (!fs::exists(binary)) throw std::runtime_error(binary.string() + " has not been built");
    fs::copy_file(binary, scratch_.file("chat3"), fs::copy_options::overwrite_existing);
    // Adds the owner's rights and leaves the other permission bits as copied.
    fs::permissions(scratch_.file("chat3"), fs::perms::owner_all, fs::perm_options::add);
    std::vector<std::string> env = {
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        "HOME=" + scratch_.file("home"),
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    // The line is handed over either as an open descriptor, whose number stays the same across
    // fork and exec, or as a device path for the program to open itself.
    if (options_.inheritedLine)
        env.push_back("CHAT3_LINE_FD=" + std::to_string(host_.slaveFd()));
    else
        env.push_back("CHAT3_PORT0=" + host_.devicePath());
    // Sanitizer settings of the test run apply to the program too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    // A test's entry replaces the default of the same name; a bare NAME removes it.
    for (const auto& extra : options_.environment) {
        // Without '=' find() returns npos and the whole entry is the name. "TERM=vt100" replaces
        // the default, "LANG" only removes it, and "LANG=" sets it to nothing.
        std::string name = extra.substr(0, extra.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        if (extra.find('=') != std::string::npos) env.push_back(extra);
    }
    std::vector<std::string> argv = {scratch_.file("chat3")};
    argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<int> keep;
    // The descriptor named in CHAT3_LINE_FD must be in this list, or start() closes it in the
    // child.
    if (options_.inheritedLine) keep.push_back(host_.slaveFd());
    Terminal::start(scratch_.file("chat3"), argv, env, scratch_.path(), keep);
}

testing::AssertionResult Chat3Run::waitForChatScreen(Milliseconds timeout) {
    // The editor shows the cursor at the input line once the screen is drawn and it waits for
    // a key; the prompt alone may arrive before the rest of that update.
    return waitFor([&] { return textAt(22, 1, "入力＞") && cursor().row == 22 && cursorVisible(); },
                   timeout, "the chat screen: prompt on row 22, the cursor visible there");
}

testing::AssertionResult Chat3Run::readHostUntilRaw(std::string_view bytes, Milliseconds timeout) {
    std::string what = "the host line to receive \"" + printable(bytes) + "\"";
    // Success also consumes everything before the match, so successive calls check the order in
    // which things were sent.
    return waitFor([&] { return host_.consumeThrough(bytes) != std::string::npos; }, timeout, what);
}

testing::AssertionResult Chat3Run::readHostUntil(std::string_view utf8, Milliseconds timeout) {
    return readHostUntilRaw(toShiftJis(utf8), timeout);
}

testing::AssertionResult
Chat3Run::readHostUntil(const std::function<size_t(std::string_view)>& matcher,
                        Milliseconds timeout) {
    // The matcher is called again in each round with all unread bytes, so it should return 0 until
    // what it wants is complete.
    return waitFor([&] { return host_.consumeWhile(matcher) > 0; }, timeout,
                   "the host line to receive the expected bytes");
}

// Passes only if the program catches SIGTERM and ends with code 0. One that dies of the signal is
// reported as 128 + 15 = 143 and fails.
testing::AssertionResult endBySignal(Chat3Run& chat) {
    chat.sendSignal(SIGTERM);
    int code = -1;
    auto ended = chat.waitForExit(code);
    if (!ended) return ended;
    if (code != 0)
        return testing::AssertionFailure() << "exit code " << code << "\n" << chat.dump();
    return testing::AssertionSuccess();
}

// Returns the state letter from /proc, or '?' if the process is gone or the text is too short.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself contain ')', so the last one is taken.
    // In "42 (sh) S 1" it is at index 6 and the state at 8.
    std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

} // namespace chat3::e2e
