// The benchmarks: chat3 in an 80 x 25 terminal (libvterm fed in this process,
// and tmux), measured side by side with baselines in the same run, because the
// machines are noisy: a pass-through that reads the line, converts CP932 and
// writes into the same terminal, a program that only wakes once a second, and
// one that only initialises curses and draws a frame. Every figure is the
// median of several runs; one table with each ratio beside its target.
#include "flood.h"

#include "app/environment.h"
#include "screen/back_scroll.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "services/terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string BuildDirectory = CHAT3_BINARY_DIR;
int Runs = 5;
int FloodLines = 100000;
int IdleSeconds = 4;
int ShortLines = 100000;
int CountedLines = 20000; // lines of the instruction count
// Where callgrind's files are kept for callgrind_annotate; empty: not kept.
std::string CallgrindDirectory;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of another process, to the nanosecond (the kernel's per-process clock).
double processCpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Voluntary context switches: how often the process went to sleep and woke.
long wakeUps(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return -1;
}

// The kernel's own count of what a process does, read while it runs: no
// tracer stops it (a traced program batches its work differently). Each
// counter counts entries into system calls, all of them or the writes to one
// descriptor; -1 where the kernel does not let this process count.
class SyscallCounter {
public:
    SyscallCounter(pid_t pid, const char* event, const std::string& filter = "") {
        long id = tracepointId(event);
        if (id < 0) return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<uint64_t>(id);
        attr.sample_period = 0;
        fd_ = static_cast<int>(
            syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
        if (fd_ >= 0 && !filter.empty() &&
            ioctl(fd_, PERF_EVENT_IOC_SET_FILTER, filter.c_str()) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SyscallCounter() {
        if (fd_ >= 0) close(fd_);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;
    long count() const {
        uint64_t value = 0;
        if (fd_ < 0 || read(fd_, &value, sizeof value) != sizeof value) return -1;
        return static_cast<long>(value);
    }

private:
    static long tracepointId(const char* event) {
        for (const char* root :
             {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
            std::ifstream in(std::string(root) + event + "/id");
            long id = -1;
            if (in >> id) return id;
        }
        return -1;
    }
    int fd_ = -1;
};

// The descriptor under which the process holds the day's log, -1 for none.
int logDescriptor(pid_t pid) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(entry.path(), error).filename().string();
        if (target.rfind("CB.", 0) == 0) return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

// The peak resident memory of the program itself: ru_maxrss would count the
// pages the child shared with this process between fork and exec.
long peakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The terminal: libvterm fed with everything the program writes; the time it
// spends interpreting the bytes is counted apart from the checks of the screen.
class Emulator {
public:
    Emulator() {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        // A real terminal answers the program's start-up question (where the
        // cursor went after a character of ambiguous width); without an answer
        // every start would wait out the question's time-out.
        vterm_output_set_callback(
            vt_,
            [](const char* bytes, size_t length, void* self) {
                static_cast<Emulator*>(self)->answers.append(bytes, length);
            },
            this);
        screen_ = vterm_obtain_screen(vt_);
        static VTermScreenCallbacks callbacks{};
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<Emulator*>(self)->cursorVisible = value->boolean != 0;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(const char* bytes, size_t length) {
        double before = threadCpuSeconds();
        vterm_input_write(vt_, bytes, length);
        cpuSeconds += threadCpuSeconds() - before;
        this->bytes += length;
    }
    std::string row(int row) const {
        std::string text;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
            if (cell.chars[0] == 0xFFFFFFFF) continue;
            if (cell.chars[0] == 0) {
                if (column > 0 && cell.width == 1) {
                    VTermScreenCell before{};
                    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &before);
                    if (before.width == 2) continue;
                }
                text += ' ';
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                    appendUtf8(text, cell.chars[i]);
            }
        }
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    bool rowsContain(int first, int last, const std::string& text) const {
        for (int r = first; r <= last; ++r)
            if (row(r).find(text) != std::string::npos) return true;
        return false;
    }
    VTermPos cursor() const {
        VTermPos position{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
        return position;
    }
    uint32_t charAt(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell.chars[0];
    }

    double cpuSeconds = 0;
    size_t bytes = 0;
    bool cursorVisible = true;
    std::string answers; // what the terminal answers the program, written back to it

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// A program in an 80 x 25 pseudo-terminal, optionally with a host line.
struct Child {
    long peakKb = 0; // VmHWM just before the end
    pid_t pid = -1;
    int master = -1;
    int line = -1; // our end of the host line, -1 without one
    rusage usage{};
    bool ended = false;
};

// Children are started by posix_spawn, which does not copy this process. A
// fork copies the page tables of all the flood text held here: that took
// milliseconds on this machine, counted in every start-up measured from it,
// and went into the CPU of a child that threw the copy away at its exec.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& directory,
                   const char* terminal, int keep) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (terminal != nullptr) {
        // Opened by the leader of a new session, the terminal becomes its own.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    if (terminal != nullptr) posix_spawn_file_actions_adddup2(&actions, 0, 2);
    if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, keep >= 0 ? 4 : 3);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText = environment;
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(error));
    return pid;
}

Child spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& directory, bool withLine,
            const std::vector<std::string>& extraEnvironment = {}) {
    Child child;
    int pair[2] = {-1, -1};
    if (withLine && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                            "HOME=" + directory + "/home",
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    // The line's end is the child's descriptor 3.
    if (withLine) environment.push_back("CHAT3_LINE_FD=3");
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    child.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (child.master < 0 || grantpt(child.master) != 0 || unlockpt(child.master) != 0)
        throw std::runtime_error("posix_openpt");
    std::string terminal = ptsname(child.master);
    // The size is set before the program starts, as forkpty does.
    int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("open " + terminal);
    winsize size{25, 80, 0, 0};
    ioctl(slave, TIOCSWINSZ, &size);
    child.pid = spawnProcess(program, arguments, environment, directory, terminal.c_str(), pair[1]);
    close(slave);
    if (withLine) {
        close(pair[1]);
        child.line = pair[0];
        fcntl(child.line, F_SETFL, O_NONBLOCK);
        fcntl(child.line, F_SETFD, FD_CLOEXEC);
    }
    fcntl(child.master, F_SETFL, O_NONBLOCK);
    fcntl(child.master, F_SETFD, FD_CLOEXEC);
    return child;
}

// Reads what the program wrote; false once the terminal has closed.
bool drain(Child& child, Emulator& terminal) {
    static char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(child.master, buffer, sizeof buffer);
        if (n > 0) {
            terminal.feed(buffer, static_cast<size_t>(n));
            if (!terminal.answers.empty()) {
                ssize_t written =
                    write(child.master, terminal.answers.data(), terminal.answers.size());
                (void)written;
                terminal.answers.clear();
            }
            continue;
        }
        return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
    }
}

// Pumps the terminal until the condition holds; false on time-out.
bool waitFor(Child& child, Emulator& terminal, const std::function<bool()>& condition,
             double timeoutSeconds) {
    auto start = Clock::now();
    while (!condition()) {
        double left = timeoutSeconds - secondsSince(start);
        if (left <= 0) return false;
        pollfd fd{child.master, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min(left * 1000, 50.0)) + 1);
        if (!drain(child, terminal)) return condition();
    }
    return true;
}

// SIGTERM runs the orderly end; its resource use comes back through wait4.
void finish(Child& child, Emulator& terminal, double patienceSeconds = 10) {
    if (child.ended) return;
    child.peakKb = peakResidentKb(child.pid);
    kill(child.pid, SIGTERM);
    auto start = Clock::now();
    int status = 0;
    for (;;) {
        drain(child, terminal);
        pid_t done = wait4(child.pid, &status, WNOHANG, &child.usage);
        if (done == child.pid) break;
        if (secondsSince(start) > patienceSeconds) {
            kill(child.pid, SIGKILL);
            wait4(child.pid, &status, 0, &child.usage);
            break;
        }
        pollfd fd{child.master, POLLIN, 0};
        poll(&fd, 1, 20);
    }
    child.ended = true;
    close(child.master);
    if (child.line >= 0) close(child.line);
}

// A scratch program directory with chat3 and its data files, as installed.
struct ProgramDirectory {
    std::string path;
    ProgramDirectory() {
        char pattern[] = "/tmp/chat3-bench-XXXXXX";
        path = mkdtemp(pattern);
        logPath = path;
        fs::create_directory(path + "/home");
        for (const char* name : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
            fs::copy_file(BuildDirectory + "/" + name, path + "/" + name);
        // Another build of the program may be measured against this baseline.
        const char* program = std::getenv("CHAT3_BENCH_PROGRAM");
        fs::copy_file(program ? program : BuildDirectory + "/chat3", path + "/chat3");
    }
    ~ProgramDirectory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string chat3() const { return path + "/chat3"; }
    // Where the log goes: the settings name the directory of the first start.
    std::string logPath;
    // Each run starts with the same files: the settings, but no log of earlier
    // runs (a day's log is CB. with the month in hex and the day).
    void removeLogs() const {
        for (const auto& entry : fs::directory_iterator(logPath))
            if (entry.path().filename().string().rfind("CB.", 0) == 0) fs::remove(entry.path());
    }
    // The day's log as written, empty when there is none.
    std::string log() const {
        for (const auto& entry : fs::directory_iterator(logPath))
            if (entry.path().filename().string().rfind("CB.", 0) == 0) {
                std::ifstream in(entry.path(), std::ios::binary);
                return std::string((std::istreambuf_iterator<char>(in)), {});
            }
        return {};
    }
    // The settings file with one 16-bit field changed.
    void setSetting(std::size_t offset, uint16_t value) const {
        std::string image;
        {
            std::ifstream in(path + "/CHAT.ENV", std::ios::binary);
            image.assign((std::istreambuf_iterator<char>(in)), {});
        }
        if (image.size() != 512) throw std::runtime_error("no CHAT.ENV written");
        image[offset] = static_cast<char>(value & 0xFF);
        image[offset + 1] = static_cast<char>(value >> 8);
        std::ofstream(path + "/CHAT.ENV", std::ios::binary) << image;
    }
};

std::string Passthrough() {
    return BuildDirectory + "/bench/bench_passthrough";
}
std::string CursesFrame() {
    return BuildDirectory + "/bench/bench_curses_frame";
}

bool chatScreenUp(const Emulator& terminal) {
    return terminal.row(22).rfind("入力＞", 0) == 0 && terminal.cursor().row == 21 &&
           terminal.cursorVisible;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------------------
// The line, the pacing and the flood

// The flood cut into its CR LF lines.
std::vector<std::string_view> floodLines(const std::string& bytes) {
    std::vector<std::string_view> lines;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        size_t length = end == std::string_view::npos ? rest.size() : end + 2;
        lines.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return lines;
}

// Writes the lines into the line, `rate` a second (all at once for 0), and
// while it waits lets `pump` read the terminal (`master`, -1 for none).
void writeLines(int line, const std::vector<std::string_view>& lines, double rate, int master,
                const std::function<void()>& pump) {
    std::string pending;
    size_t pendingAt = 0;
    size_t next = 0;
    auto start = Clock::now();
    while (next < lines.size() || pendingAt < pending.size()) {
        size_t due = lines.size();
        if (rate > 0)
            due = std::min(lines.size(), static_cast<size_t>(secondsSince(start) * rate) + 1);
        if (pendingAt == pending.size()) {
            pending.clear();
            pendingAt = 0;
        }
        // A full-speed flood goes in pieces of 64 KB, so that the terminal is
        // read between them.
        while (next < due && pending.size() - pendingAt < 65536) pending += lines[next++];
        if (pendingAt < pending.size()) {
            ssize_t n = write(line, pending.data() + pendingAt, pending.size() - pendingAt);
            if (n > 0) pendingAt += static_cast<size_t>(n);
        }
        double wait = 0;
        if (rate > 0 && next < lines.size() && pendingAt == pending.size())
            wait = std::max(0.0, static_cast<double>(next) / rate - secondsSince(start));
        pollfd fds[2] = {{master, POLLIN, 0},
                         {line, static_cast<short>(pendingAt < pending.size() ? POLLOUT : 0), 0}};
        timespec timeout{static_cast<time_t>(wait),
                         static_cast<long>((wait - std::floor(wait)) * 1e9)};
        bool blocked = pendingAt < pending.size();
        ppoll(fds, 2, blocked ? nullptr : &timeout, nullptr);
        if (master >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) pump();
    }
}

// Every flood line must be in the log, in order (a long line as its first
// piece, which begins with the line's first bytes).
bool logHoldsEveryLine(const std::string& log, const std::vector<std::string_view>& lines) {
    size_t at = 0;
    for (std::string_view line : lines) {
        std::string_view text = line.substr(0, line.size() - 2);
        text = text.substr(0, 40);
        size_t found = log.find(text, at);
        if (found == std::string::npos) {
            if (std::getenv("CHAT3_BENCH_DEBUG")) {
                std::fprintf(stderr, "not in the log after byte %zu of %zu: %.*s\n", at, log.size(),
                             static_cast<int>(text.size()), text.data());
                std::ofstream("/tmp/chat3-bench-log.txt", std::ios::binary) << log;
            }
            return false;
        }
        at = found + text.size();
    }
    return true;
}

struct FloodResult {
    double programCpu = 0;  // the program's CPU while the flood was shown
    double wall = 0;        // first byte written until the last line is on the screen
    double bytes = 0;       // written to the terminal meanwhile
    double terminalCpu = 0; // the terminal's CPU for those bytes
    double wakeUps = 0;     // the times the program slept and woke meanwhile
    bool complete = false;
    // Counted by the kernel (negative where it could not count): system calls,
    // frames (writes to the terminal, which gets each frame in one write) and
    // the log's writes, those of under 4 KB apart.
    double syscalls = -1, frames = -1, logWrites = -1, smallLogWrites = -1;
};

// The flood into a program in libvterm: written as fast as the program takes
// it (rate 0) or paced; done when the end mark is on the screen.
FloodResult floodInVterm(Child& child, Emulator& terminal,
                         const std::vector<std::string_view>& lines, double rate,
                         const std::string& endMark, int firstRow, int lastRow) {
    FloodResult result;
    drain(child, terminal);
    size_t bytesBefore = terminal.bytes;
    double terminalBefore = terminal.cpuSeconds;
    int log = logDescriptor(child.pid);
    std::string logFilter = "fd == " + std::to_string(log);
    SyscallCounter calls(child.pid, "raw_syscalls/sys_enter");
    SyscallCounter frames(child.pid, "syscalls/sys_enter_write", "fd == 1");
    SyscallCounter logWrites(child.pid, "syscalls/sys_enter_write", logFilter);
    SyscallCounter smallLogWrites(child.pid, "syscalls/sys_enter_write",
                                  logFilter + " && count < 4096");
    long counted[4] = {calls.count(), frames.count(), logWrites.count(), smallLogWrites.count()};
    double programBefore = processCpuSeconds(child.pid);
    long wakeUpsBefore = wakeUps(child.pid);
    auto start = Clock::now();
    writeLines(child.line, lines, rate, child.master, [&] { drain(child, terminal); });
    result.complete = waitFor(
        child, terminal, [&] { return terminal.rowsContain(firstRow, lastRow, endMark); }, 60);
    result.wall = secondsSince(start);
    result.programCpu = processCpuSeconds(child.pid) - programBefore;
    result.wakeUps = static_cast<double>(wakeUps(child.pid) - wakeUpsBefore);
    auto delta = [](long before, long after) {
        return before < 0 || after < 0 ? -1.0 : static_cast<double>(after - before);
    };
    result.syscalls = delta(counted[0], calls.count());
    result.frames = delta(counted[1], frames.count());
    if (log >= 0) {
        result.logWrites = delta(counted[2], logWrites.count());
        result.smallLogWrites = delta(counted[3], smallLogWrites.count());
    }
    result.bytes = static_cast<double>(terminal.bytes - bytesBefore);
    result.terminalCpu = terminal.cpuSeconds - terminalBefore;
    return result;
}

// Settings variants of the program directory.
struct Settings {
    bool log = true;
    bool clock = true;
};

Child startChat3(const ProgramDirectory& directory, Emulator& terminal) {
    Child child = spawn(directory.chat3(), {}, directory.path, true);
    if (!waitFor(
            child, terminal, [&] { return chatScreenUp(terminal); }, 10))
        throw std::runtime_error("chat3 did not start");
    return child;
}

Child startPassthrough(const ProgramDirectory& directory, Emulator& terminal, bool withLine,
                       const std::vector<std::string>& arguments = {}) {
    Child child = spawn(Passthrough(), arguments, directory.path, withLine);
    if (!waitFor(
            child, terminal, [&] { return terminal.row(1) == "ready"; }, 10))
        throw std::runtime_error("pass-through did not start");
    return child;
}

FloodResult floodChat3(const ProgramDirectory& directory, const chat3::bench::Flood& flood,
                       const std::vector<std::string_view>& lines, double rate, bool sevenWindows,
                       long& peakKb, bool checkLog) {
    directory.removeLogs();
    Emulator terminal;
    Child child = startChat3(directory, terminal);
    if (sevenWindows) {
        // F10 is the 7-window layout in the default key file.
        if (write(child.master, "\x1b[21~", 5) != 5) throw std::runtime_error("write");
        if (!waitFor(
                child, terminal,
                [&] { return terminal.row(19).find("その他大勢") != std::string::npos; }, 10))
            throw std::runtime_error("no 7-window layout");
    }
    // The last line is a notice without a handle: row 21 of the single area,
    // or the catch-all window (rows 20 and 21) of the 7-window layout.
    FloodResult result = floodInVterm(child, terminal, lines, rate, flood.endMark, 20, 21);
    finish(child, terminal);
    peakKb = std::max(peakKb, child.peakKb);
    if (checkLog && !logHoldsEveryLine(directory.log(), lines))
        throw std::runtime_error("a line of the flood is missing from the log");
    return result;
}

FloodResult floodPassthrough(const ProgramDirectory& directory, const chat3::bench::Flood& flood,
                             const std::vector<std::string_view>& lines, double rate) {
    Emulator terminal;
    Child child = startPassthrough(directory, terminal, true);
    FloodResult result = floodInVterm(child, terminal, lines, rate, flood.endMark, 1, 25);
    finish(child, terminal);
    return result;
}

// The pass-through's CPU for reading and converting the flood with its
// output discarded: what showing the text costs at the least.
double passthroughDiscardingCpu(const std::vector<std::string_view>& lines) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
    pid_t pid = spawnProcess(Passthrough(), {}, {"CHAT3_LINE_FD=3"}, "", nullptr, pair[1]);
    close(pair[1]);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    writeLines(pair[0], lines, 0, -1, [] {});
    close(pair[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// ---------------------------------------------------------------------------
// tmux: the program in a detached session of a private server, the line a
// TCP connection; the terminal's cost is the server's CPU.

std::string shellOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

class TmuxRun {
public:
    TmuxRun(const ProgramDirectory& directory, const std::string& program) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no TCP line for tmux");
        int port = ntohs(address.sin_port);
        socket_ = directory.path + "/tmux.socket";
        std::string config = directory.path + "/tmux.conf";
        std::ofstream(config) << "set -g status off\nset -g history-limit 2000\n";
        tmux_ = "tmux -S " + socket_ + " -f " + config + " ";
        std::string command =
            "exec env -i TERM=tmux-256color LANG=C.UTF-8 HOME=" + directory.path +
            "/home PATH=/usr/bin:/bin CHAT3_PORT0=tcp:127.0.0.1:" + std::to_string(port) + " " +
            program;
        std::string pane =
            shellOutput("cd " + directory.path + " && " + tmux_ +
                        "new-session -d -x 80 -y 25 -P -F '#{pane_pid}' '" + command + "'");
        pane_ = std::atoi(pane.c_str());
        server_ = std::atoi(shellOutput(tmux_ + "display -p '#{pid}'").c_str());
        if (pane_ <= 0 || server_ <= 0) throw std::runtime_error("tmux did not start");
        pollfd fd{listener_, POLLIN, 0};
        if (poll(&fd, 1, 10000) != 1)
            throw std::runtime_error("no connection from the program in tmux");
        line = accept(listener_, nullptr, nullptr);
        fcntl(line, F_SETFL, O_NONBLOCK);
    }
    ~TmuxRun() {
        if (pane_ > 0) kill(pane_, SIGTERM);
        for (int i = 0; i < 500 && pane_ > 0 && kill(pane_, 0) == 0; ++i) usleep(10000);
        shellOutput(tmux_ + "kill-server 2>/dev/null");
        if (line >= 0) close(line);
        if (listener_ >= 0) close(listener_);
    }
    TmuxRun(const TmuxRun&) = delete;
    TmuxRun& operator=(const TmuxRun&) = delete;

    std::string screen() const { return shellOutput(tmux_ + "capture-pane -p"); }
    bool waitForText(const std::string& text, double seconds) const {
        auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            if (screen().find(text) != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }
    pid_t program() const { return pane_; }
    pid_t server() const { return server_; }
    int line = -1;

private:
    int listener_ = -1;
    std::string socket_, tmux_;
    pid_t pane_ = -1, server_ = -1;
};

FloodResult floodInTmux(const ProgramDirectory& directory, const std::string& program,
                        const std::string& readyText, const chat3::bench::Flood& flood,
                        const std::vector<std::string_view>& lines, double rate) {
    TmuxRun run(directory, program);
    if (!run.waitForText(readyText, 10)) throw std::runtime_error("nothing started in tmux");
    usleep(100000); // the start-up settles
    FloodResult result;
    double programBefore = processCpuSeconds(run.program());
    double serverBefore = processCpuSeconds(run.server());
    auto start = Clock::now();
    writeLines(run.line, lines, rate, -1, [] {});
    result.complete = run.waitForText(flood.endMark, 60);
    result.wall = secondsSince(start);
    result.programCpu = processCpuSeconds(run.program()) - programBefore;
    result.terminalCpu = processCpuSeconds(run.server()) - serverBefore;
    return result;
}

// ---------------------------------------------------------------------------
// Instructions, counted by callgrind: they do not move with the machine's
// speed. A figure per line is the difference between a run with the lines and
// one with only the last (the end mark), so that starting and ending are left
// out.

// Makes sure valgrind is there; the bench installs it on a machine without it.
bool haveValgrind() {
    if (std::system("command -v valgrind >/dev/null 2>&1") == 0) return true;
    std::fprintf(stderr, "installing valgrind\n");
    std::system("SUDO=; [ \"$(id -u)\" -ne 0 ] && SUDO=sudo; $SUDO apt-get update -qq; $SUDO "
                "apt-get install -y -qq valgrind >/dev/null 2>&1");
    return std::system("command -v valgrind >/dev/null 2>&1") == 0;
}

std::vector<std::string> callgrindArguments(const std::string& out, const std::string& program) {
    return {"-q", "--tool=callgrind", "--callgrind-out-file=" + out, program};
}

// A fresh name for a callgrind file: in the kept directory, or beside the program.
std::string callgrindFile(const std::string& directory, const std::string& name) {
    static int serial = 0;
    std::string kept = CallgrindDirectory.empty() ? directory : CallgrindDirectory;
    return kept + "/callgrind." + name + "." + std::to_string(++serial);
}

// What callgrind counted in a run: all of it, and what chat3's frame drawing
// took of it (with everything it called). The number of frames drawn while
// the lines come depends on how slowly the program runs under callgrind and
// how loaded the machine is; the lines' own work does not.
struct CallgrindCount {
    double total = -1, frames = 0;
};

CallgrindCount callgrindCount(const std::string& out) {
    CallgrindCount count;
    {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
                count.total = std::atof(line.c_str() + line.find(':') + 1);
    }
    // The function is never split or cloned (it says so): one line of the
    // inclusive listing.
    std::string listing =
        shellOutput("callgrind_annotate --inclusive=yes --threshold=100 '" + out + "' 2>/dev/null");
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "5,385,882 (12.62%)  file:chat3::services::renderScreen() [binary]"
        if (line.find(":chat3::services::renderScreen()") == std::string::npos) continue;
        std::string digits;
        for (char c : line.substr(line.find_first_not_of(' ') == std::string::npos
                                      ? line.size()
                                      : line.find_first_not_of(' '))) {
            if (c == ',') continue;
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            digits += c;
        }
        if (!digits.empty()) count.frames = std::max(count.frames, std::atof(digits.c_str()));
    }
    if (CallgrindDirectory.empty()) fs::remove(out);
    return count;
}

std::string valgrindPath() {
    std::string path = shellOutput("command -v valgrind");
    path.erase(path.find_last_not_of("\n") + 1);
    return path;
}

// chat3 in libvterm under callgrind, the lines written as fast as it takes them.
CallgrindCount chat3Instructions(const ProgramDirectory& directory,
                                 const chat3::bench::Flood& flood) {
    std::string out = callgrindFile(directory.path, "chat3");
    Emulator terminal;
    Child child =
        spawn(valgrindPath(), callgrindArguments(out, directory.chat3()), directory.path, true);
    if (!waitFor(
            child, terminal, [&] { return chatScreenUp(terminal); }, 120))
        throw std::runtime_error("chat3 did not start under callgrind");
    auto lines = floodLines(flood.shiftJis);
    writeLines(child.line, lines, 0, child.master, [&] { drain(child, terminal); });
    if (!waitFor(
            child, terminal, [&] { return terminal.rowsContain(20, 21, flood.endMark); }, 300))
        throw std::runtime_error("chat3 under callgrind did not show the last line");
    finish(child, terminal, 120);
    return callgrindCount(out);
}

// The pass-through reading and converting the lines, its output discarded.
double passthroughInstructions(const std::string& directory, const chat3::bench::Flood& flood) {
    std::string out = callgrindFile(directory, "passthrough");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
    pid_t pid = spawnProcess(valgrindPath(), callgrindArguments(out, Passthrough()),
                             {"CHAT3_LINE_FD=3", "PATH=/usr/bin:/bin"}, "", nullptr, pair[1]);
    close(pair[1]);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    writeLines(pair[0], floodLines(flood.shiftJis), 0, -1, [] {});
    close(pair[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return callgrindCount(out).total;
}

struct InstructionsPerLine {
    double program = -1, baseline = -1;
    double withFrames = -1; // the program's, frames drawn meanwhile included
};

InstructionsPerLine instructionsPerLine(const ProgramDirectory& directory, int lines) {
    InstructionsPerLine result;
    if (!haveValgrind()) {
        std::fprintf(stderr, "chat3_bench: no valgrind; instructions per line are left out\n");
        return result;
    }
    chat3::bench::Flood many = chat3::bench::makeShortRemarks(lines, 3);
    chat3::bench::Flood one = chat3::bench::makeShortRemarks(1, 3);
    double per = static_cast<double>(lines - 1);
    CallgrindCount withLines = chat3Instructions(directory, many);
    CallgrindCount alone = chat3Instructions(directory, one);
    result.withFrames = (withLines.total - alone.total) / per;
    result.program = ((withLines.total - withLines.frames) - (alone.total - alone.frames)) / per;
    result.baseline = (passthroughInstructions(directory.path, many) -
                       passthroughInstructions(directory.path, one)) /
                      per;
    return result;
}

// ---------------------------------------------------------------------------
// Idle, key echo, start-up

struct IdleResult {
    double cpu = 0;
    double wakeUpsPerSecond = 0;
};

// Whether the process sleeps now, as the kernel reports its state.
bool asleep(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

IdleResult idle(Child& child, Emulator& terminal, int seconds) {
    IdleResult result;
    // A program may finish starting after its screen stands (chat3 binds the
    // terminal's keys then): the window opens once it has gone to sleep, so
    // that it measures idling and not the end of the start-up.
    auto sleepAgain = [&] {
        auto settle = Clock::now();
        do {
            drain(child, terminal);
            if (asleep(child.pid)) break;
            pollfd fd{child.master, POLLIN, 0};
            poll(&fd, 1, 1);
        } while (secondsSince(settle) < 2);
    };
    sleepAgain();
    // And right after it woke once more: the first sleep may be a short one
    // to the next second, and a window that opened inside it and closed just
    // after a wake-up ten seconds on would count eleven of them.
    long woken = wakeUps(child.pid);
    auto first = Clock::now();
    while (wakeUps(child.pid) == woken && secondsSince(first) < 2) {
        pollfd fd{child.master, POLLIN, 0};
        poll(&fd, 1, 1);
        drain(child, terminal);
    }
    sleepAgain();
    drain(child, terminal);
    double cpuBefore = processCpuSeconds(child.pid);
    long wakeBefore = wakeUps(child.pid);
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        pollfd fd{child.master, POLLIN, 0};
        poll(&fd, 1, 100);
        drain(child, terminal);
    }
    double elapsed = secondsSince(start);
    result.cpu = processCpuSeconds(child.pid) - cpuBefore;
    result.wakeUpsPerSecond = static_cast<double>(wakeUps(child.pid) - wakeBefore) / elapsed;
    return result;
}

// A key typed into each program at the same moment; each latency runs from
// its own write until the character stands where that terminal's cursor was.
struct Typist {
    Child* child;
    Emulator* terminal;
    bool chat3; // clears its input line with Ctrl-Y; the pass-through starts a new row
    VTermPos at{};
    Clock::time_point written{};
    bool shown = true;
};

void typeTogether(std::vector<Typist>& typists, char key, int round) {
    for (auto& t : typists) {
        drain(*t.child, *t.terminal);
        t.at = t.terminal->cursor();
        t.shown = false;
    }
    // Whoever is typed to first alternates, so that neither is favoured.
    for (size_t i = 0; i < typists.size(); ++i) {
        Typist& t = typists[(i + static_cast<size_t>(round)) % typists.size()];
        t.written = Clock::now();
        if (write(t.child->master, &key, 1) != 1) throw std::runtime_error("write");
    }
}

void waitForEchoes(std::vector<Typist>& typists, char key,
                   std::vector<std::vector<double>>& samples) {
    auto start = Clock::now();
    size_t left = typists.size();
    while (left > 0) {
        if (secondsSince(start) > 5) {
            for (auto& t : typists)
                if (!t.shown)
                    throw std::runtime_error(std::string(t.chat3 ? "chat3" : "the pass-through") +
                                             " did not echo a key at " +
                                             std::to_string(t.at.row + 1) + "," +
                                             std::to_string(t.at.col + 1) + ": \"" +
                                             t.terminal->row(t.at.row + 1) + "\"");
        }
        std::vector<pollfd> fds;
        for (auto& t : typists) fds.push_back({t.child->master, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        for (size_t i = 0; i < typists.size(); ++i) {
            Typist& t = typists[i];
            if (t.shown) continue;
            drain(*t.child, *t.terminal);
            if (t.terminal->charAt(t.at.row, t.at.col) == static_cast<uint32_t>(key)) {
                samples[i].push_back(secondsSince(t.written));
                t.shown = true;
                --left;
            }
        }
    }
}

// Empties what was typed: chat3's input line (Ctrl-Y), the pass-through's
// screen (which echoes the clearing sequence), so that no key lands where a
// row wraps.
void clearTyped(std::vector<Typist>& typists) {
    for (auto& t : typists) {
        const char* clear = t.chat3 ? "\x19" : "\x1b[2J\x1b[H";
        if (write(t.child->master, clear, std::strlen(clear)) < 1)
            throw std::runtime_error("write");
        waitFor(
            *t.child, *t.terminal,
            [&] {
                if (t.chat3)
                    return t.terminal->charAt(21, 6) == 0 || t.terminal->charAt(21, 6) == ' ';
                VTermPos at = t.terminal->cursor();
                return at.row == 0 && at.col == 0 && t.terminal->row(1).empty();
            },
            5);
    }
}

// `keys` keys, `gapSeconds` apart (0: each as soon as the last is shown).
void keyEcho(std::vector<Typist> typists, int keys, double gapSeconds,
             std::vector<std::vector<double>>& samples) {
    clearTyped(typists);
    auto start = Clock::now();
    for (int i = 0; i < keys; ++i) {
        if (i > 0 && i % 50 == 0) clearTyped(typists);
        if (gapSeconds > 0) {
            double wait = i * gapSeconds - secondsSince(start);
            if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
        }
        char key = static_cast<char>('a' + i % 26);
        typeTogether(typists, key, i);
        waitForEchoes(typists, key, samples);
    }
}

// Start-up until the working screen stands, from the spawn.
double startUp(const std::string& program, const ProgramDirectory& directory) {
    Emulator terminal;
    auto start = Clock::now();
    Child child = spawn(program, {}, directory.path, true);
    if (!waitFor(
            child, terminal, [&] { return chatScreenUp(terminal); }, 10))
        throw std::runtime_error(program + " did not start");
    double seconds = secondsSince(start);
    finish(child, terminal);
    return seconds;
}

// The best of six starts: what the machine allows when nothing gets in the way.
double bestStartUp(const std::string& program, const ProgramDirectory& directory) {
    double best = 1e9;
    for (int i = 0; i < 6; ++i) best = std::min(best, startUp(program, directory));
    return best;
}

// ---------------------------------------------------------------------------
// Back-scroll search, in the program's own code on a full 799-line ring

struct SearchResult {
    double program = 0;
    double baseline = 0;
};

SearchResult searchFullRing(int repetitions) {
    using namespace chat3;
    // The search polls the keyboard between records, so a terminal is there.
    int keys[2];
    if (pipe(keys) != 0) throw std::runtime_error("pipe");
    FILE* input = fdopen(keys[0], "r");
    FILE* output = std::fopen("/dev/null", "w");
    services::startTerminalOn(input, output, "xterm-256color");
    EnvironmentRecord.backlogLines = 799;
    reserveBacklog();
    chat3::bench::Flood flood = chat3::bench::makeFlood(800, 7);
    std::vector<std::string> lines;
    std::string_view rest = flood.shiftJis;
    while (!rest.empty() && lines.size() < 799) {
        size_t end = rest.find("\r\n");
        std::string line(rest.substr(0, std::min<size_t>(end, 80)));
        line.resize(80, ' ');
        lines.push_back(line);
        addBacklogLine(0x77, line);
        rest.remove_prefix(end + 2);
    }
    std::vector<double> program, baseline;
    const std::string wanted = "\x82\xA0\x82\xA0ZZQQ"; // occurs nowhere
    for (int i = 0; i < repetitions; ++i) {
        auto start = Clock::now();
        if (searchBacklog(wanted)) throw std::runtime_error("search found a line");
        program.push_back(secondsSince(start));
        // The baseline: the plainest byte search over the same texts.
        start = Clock::now();
        size_t hits = 0;
        for (const auto& line : lines) hits += line.find(wanted) != std::string::npos;
        baseline.push_back(secondsSince(start));
        if (hits) throw std::runtime_error("baseline found a line");
    }
    releaseBacklog();
    services::stopTerminal();
    std::fclose(input);
    std::fclose(output);
    close(keys[1]);
    return {median(program), median(baseline)};
}

// ---------------------------------------------------------------------------
// The table

struct Row {
    std::string figure, target, measured, baseline, ratio;
    int met; // 1 met, 0 not met, -1 no target (information)
};

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void printTable(const std::vector<Row>& rows) {
    size_t widths[5] = {6, 6, 8, 8, 5};
    for (const auto& row : rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.target.size());
        widths[2] = std::max(widths[2], row.measured.size());
        widths[3] = std::max(widths[3], row.baseline.size());
        widths[4] = std::max(widths[4], row.ratio.size());
    }
    auto line = [&](const Row& row, const std::string& met) {
        std::printf("%-*s  %-*s  %*s  %*s  %*s  %s\n", static_cast<int>(widths[0]),
                    row.figure.c_str(), static_cast<int>(widths[1]), row.target.c_str(),
                    static_cast<int>(widths[2]), row.measured.c_str(), static_cast<int>(widths[3]),
                    row.baseline.c_str(), static_cast<int>(widths[4]), row.ratio.c_str(),
                    met.c_str());
    };
    line({"figure", "target", "chat3", "baseline", "ratio", -1}, "met");
    for (const auto& row : rows) line(row, row.met < 0 ? "" : row.met ? "met" : "NOT MET");
}

// A figure of chat3 against its baseline with a target on the ratio.
Row ratioRow(const std::string& figure, double value, double baseline, double most,
             const char* pattern = "%.3f") {
    double ratio = baseline > 0 ? value / baseline : 0;
    return {figure,
            "<= " + format("%.2fx", most),
            format(pattern, value),
            format(pattern, baseline),
            format("%.2fx", ratio),
            ratio <= most ? 1 : 0};
}

Row infoRow(const std::string& figure, double value, double baseline,
            const char* pattern = "%.3f") {
    return {figure,
            "",
            format(pattern, value),
            baseline >= 0 ? format(pattern, baseline) : "",
            baseline > 0 ? format("%.2fx", value / baseline) : "",
            -1};
}

// A count with its own limit; a count the kernel would not give is not met.
Row countRow(const std::string& figure, double value, double most, const char* pattern = "%.2f") {
    if (value < 0) return {figure, "<= " + format(pattern, most), "n/a", "", "", 0};
    return {figure, "<= " + format(pattern, most), format(pattern, value), "", "", value <= most};
}

// Makes sure tmux is there; the bench installs it on a machine without it.
bool haveTmux() {
    if (std::system("command -v tmux >/dev/null 2>&1") == 0) return true;
    std::fprintf(stderr, "installing tmux\n");
    std::system("SUDO=; [ \"$(id -u)\" -ne 0 ] && SUDO=sudo; $SUDO apt-get update -qq; $SUDO "
                "apt-get install -y -qq tmux "
                ">/dev/null 2>&1");
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

} // namespace

int main(int argc, char** argv) {
    int pacedLines = 20000;
    std::string only; // "startup", "idle", "flood", "paced", "short", "counted" or "keys": only
                      // those figures, to compare builds
    double pacedRate = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--build")
            BuildDirectory = fs::absolute(argv[i + 1]).string();
        else if (option == "--runs")
            Runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--lines")
            FloodLines = std::max(100, std::atoi(argv[i + 1]));
        else if (option == "--paced-lines")
            pacedLines = std::max(100, std::atoi(argv[i + 1]));
        else if (option == "--short-lines")
            ShortLines = std::max(100, std::atoi(argv[i + 1]));
        else if (option == "--counted-lines")
            CountedLines = std::max(100, std::atoi(argv[i + 1]));
        else if (option == "--callgrind-dir")
            CallgrindDirectory = fs::absolute(argv[i + 1]).string();
        else if (option == "--idle")
            IdleSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--only")
            only = argv[i + 1];
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        bool tmux = haveTmux();
        if (!tmux) std::fprintf(stderr, "chat3_bench: no tmux; its figures are left out\n");
        ProgramDirectory directory;
        // A first start writes CHAT.ENV, so that the measured starts do not
        // stop for the notice of a fresh settings file.
        {
            Emulator terminal;
            Child child = startChat3(directory, terminal);
            finish(child, terminal);
        }
        // The paced flood runs with the log on and the clock off; the same
        // settings with the log off show what the log costs in a flood.
        ProgramDirectory unclocked, unlogged;
        for (const ProgramDirectory* copy : {&unclocked, &unlogged})
            fs::copy_file(directory.path + "/CHAT.ENV", copy->path + "/CHAT.ENV");
        unclocked.setSetting(0x12C, 0); // timeMode
        unclocked.logPath = unlogged.logPath = directory.path;
        unlogged.setSetting(0x00C, 0); // messageRecording

        if (only == "startup") {
            for (int run = 0; run < Runs; ++run)
                std::printf("start-up, best of 6 (ms): chat3 %.2f, curses and one frame %.2f\n",
                            bestStartUp(directory.chat3(), directory) * 1000,
                            bestStartUp(CursesFrame(), directory) * 1000);
            return 0;
        }
        if (only == "idle") {
            for (int run = 0; run < Runs; ++run) {
                Emulator chatTerminal, tickTerminal;
                Child chat = startChat3(directory, chatTerminal);
                IdleResult i = idle(chat, chatTerminal, IdleSeconds);
                finish(chat, chatTerminal);
                Child tick = startPassthrough(directory, tickTerminal, false, {"--tick"});
                IdleResult t = idle(tick, tickTerminal, IdleSeconds);
                finish(tick, tickTerminal);
                Emulator clockTerminal;
                Child clock = startPassthrough(directory, clockTerminal, false, {"--clock"});
                IdleResult c = idle(clock, clockTerminal, IdleSeconds);
                finish(clock, clockTerminal);
                std::printf("idle %d s: chat3 %.2f ms, %.2f wake-ups/s; once a second %.2f ms, "
                            "%.2f/s; writing a clock %.2f ms\n",
                            IdleSeconds, i.cpu * 1000, i.wakeUpsPerSecond, t.cpu * 1000,
                            t.wakeUpsPerSecond, c.cpu * 1000);
            }
            return 0;
        }
        if (only == "keys") {
            for (int run = 0; run < Runs; ++run) {
                Emulator chatTerminal, passTerminal;
                Child chat = startChat3(directory, chatTerminal);
                Child pass = startPassthrough(directory, passTerminal, false);
                std::vector<Typist> both = {{&chat, &chatTerminal, true},
                                            {&pass, &passTerminal, false}};
                std::vector<std::vector<double>> together(2), chatAlone(1), passAlone(1);
                keyEcho(both, 100, 0.050, together);
                keyEcho({both[0]}, 100, 0, chatAlone);
                keyEcho({both[1]}, 100, 0, passAlone);
                std::printf("key echo 50 ms apart (us): chat3 %.1f, pass-through %.1f; "
                            "back to back: chat3 %.1f, pass-through %.1f\n",
                            median(together[0]) * 1e6, median(together[1]) * 1e6,
                            median(chatAlone[0]) * 1e6, median(passAlone[0]) * 1e6);
                finish(pass, passTerminal);
                finish(chat, chatTerminal);
            }
            return 0;
        }
        chat3::bench::Flood flood = chat3::bench::makeFlood(FloodLines, 1);
        chat3::bench::Flood paced = chat3::bench::makeFlood(pacedLines, 2);
        auto floodSjis = floodLines(flood.shiftJis), floodUtf8 = floodLines(flood.utf8);
        auto pacedSjis = floodLines(paced.shiftJis);
        chat3::bench::Flood shortFlood = chat3::bench::makeShortRemarks(ShortLines, 4);
        auto shortSjis = floodLines(shortFlood.shiftJis);
        std::fprintf(stderr,
                     "flood: %d lines, %zu bytes Shift-JIS; paced: %d lines at %.0f/s; %d runs\n",
                     flood.lines, flood.shiftJis.size(), paced.lines, pacedRate, Runs);

        long peakKb = 0;
        if (only == "flood") {
            for (int run = 0; run < Runs; ++run) {
                double before = passthroughDiscardingCpu(floodSjis);
                FloodResult r = floodChat3(directory, flood, floodSjis, 0, false, peakKb, false);
                double discard = (before + passthroughDiscardingCpu(floodSjis)) / 2;
                std::printf("full-speed flood (CPU ms): chat3 %.1f, converting only %.1f; "
                            "wall until the last line shows %.1f ms\n",
                            r.programCpu * 1000, discard * 1000, r.wall * 1000);
            }
            return 0;
        }
        if (only == "counted") {
            InstructionsPerLine counted = instructionsPerLine(unlogged, CountedLines);
            std::printf("instructions per short remark (%d lines): chat3 %.0f (%.0f with the "
                        "frames drawn meanwhile), converting only %.0f: %.2fx\n",
                        CountedLines, counted.program, counted.withFrames, counted.baseline,
                        counted.program / counted.baseline);
            return 0;
        }
        if (only == "short") {
            for (int run = 0; run < Runs; ++run) {
                double before = passthroughDiscardingCpu(shortSjis);
                FloodResult q =
                    floodChat3(unlogged, shortFlood, shortSjis, 0, false, peakKb, false);
                double discard = (before + passthroughDiscardingCpu(shortSjis)) / 2;
                FloodResult l =
                    floodChat3(directory, shortFlood, shortSjis, 0, false, peakKb, true);
                std::printf("short remarks (CPU ms): chat3 log off %.1f, log on %.1f, converting "
                            "only %.1f: %.2fx; log on: %.0f frames, %.0f log writes, %.0f under "
                            "4 KB\n",
                            q.programCpu * 1000, l.programCpu * 1000, discard * 1000,
                            q.programCpu / discard, l.frames, l.logWrites, l.smallLogWrites);
            }
            return 0;
        }
        if (only == "paced") {
            for (int run = 0; run < Runs; ++run) {
                FloodResult c =
                    floodChat3(unclocked, paced, pacedSjis, pacedRate, false, peakKb, true);
                FloodResult p = floodPassthrough(unclocked, paced, pacedSjis, pacedRate);
                std::printf("paced flood (CPU ms): chat3 %.1f + terminal %.1f, pass-through %.1f + "
                            "terminal %.1f: %.2fx; wake-ups %.0f and %.0f; chat3: %.0f frames, "
                            "%.0f system calls, %.0f log writes\n",
                            c.programCpu * 1000, c.terminalCpu * 1000, p.programCpu * 1000,
                            p.terminalCpu * 1000,
                            (c.programCpu + c.terminalCpu) / (p.programCpu + p.terminalCpu),
                            c.wakeUps, p.wakeUps, c.frames, c.syscalls, c.logWrites);
            }
            return 0;
        }
        std::map<std::string, std::vector<double>> m;
        auto keep = [&](const std::string& key, const FloodResult& r) {
            if (!r.complete) throw std::runtime_error(key + ": the last line never showed");
            m[key + ".cpu"].push_back(r.programCpu);
            m[key + ".term"].push_back(r.terminalCpu);
            m[key + ".sum"].push_back(r.programCpu + r.terminalCpu);
            m[key + ".wall"].push_back(r.wall);
            m[key + ".bytes"].push_back(r.bytes);
            m[key + ".wakes"].push_back(r.wakeUps);
            if (r.frames > 0) {
                if (r.syscalls >= 0) m[key + ".callsPerFrame"].push_back(r.syscalls / r.frames);
                m[key + ".wakesPerFrame"].push_back(r.wakeUps / r.frames);
                m[key + ".frames"].push_back(r.frames);
                if (r.logWrites >= 0) m[key + ".logwPerFrame"].push_back(r.logWrites / r.frames);
                if (r.smallLogWrites >= 0)
                    m[key + ".slogwPerFrame"].push_back(r.smallLogWrites / r.frames);
            }
        };
        std::string chat3InTmux = directory.chat3();
        for (int run = 0; run < Runs; ++run) {
            std::fprintf(stderr, "run %d/%d\n", run + 1, Runs);
            // Full-speed flood, chat3 in both layouts, the pass-through, in libvterm.
            // The converting-only baseline is taken right before and right after
            // chat3's flood: this machine's speed drifts from second to second,
            // and the ratio is of the two.
            double discardBefore = passthroughDiscardingCpu(floodSjis);
            keep("full1", floodChat3(directory, flood, floodSjis, 0, false, peakKb, false));
            m["discard"].push_back((discardBefore + passthroughDiscardingCpu(floodSjis)) / 2);
            keep("full7", floodChat3(directory, flood, floodSjis, 0, true, peakKb, false));
            keep("fullq", floodChat3(unlogged, flood, floodSjis, 0, false, peakKb, false));
            keep("fullp", floodPassthrough(directory, flood, floodSjis, 0));
            // Short remarks at full speed, log off against converting only
            // (taken before and after), then with the log on, every line in it.
            double shortBefore = passthroughDiscardingCpu(shortSjis);
            keep("shortq", floodChat3(unlogged, shortFlood, shortSjis, 0, false, peakKb, false));
            m["sdiscard"].push_back((shortBefore + passthroughDiscardingCpu(shortSjis)) / 2);
            keep("short1", floodChat3(directory, shortFlood, shortSjis, 0, false, peakKb, true));
            // Paced flood in libvterm; every line must be in the log.
            keep("paced1", floodChat3(unclocked, paced, pacedSjis, pacedRate, false, peakKb, true));
            keep("pacedp", floodPassthrough(unclocked, paced, pacedSjis, pacedRate));
            if (tmux) {
                keep("tfull1", floodInTmux(directory, chat3InTmux, "入力＞", flood, floodSjis, 0));
                keep("tfullp", floodInTmux(directory, Passthrough(), "ready", flood, floodSjis, 0));
                keep("tshortq",
                     floodInTmux(unlogged, unlogged.chat3(), "入力＞", shortFlood, shortSjis, 0));
                keep("tshortp",
                     floodInTmux(unlogged, Passthrough(), "ready", shortFlood, shortSjis, 0));
                unclocked.removeLogs();
                keep("tpaced1",
                     floodInTmux(unclocked, chat3InTmux, "入力＞", paced, pacedSjis, pacedRate));
                if (!logHoldsEveryLine(unclocked.log(), pacedSjis))
                    throw std::runtime_error("tmux: a line of the paced flood is not in the log");
                keep("tpacedp",
                     floodInTmux(unclocked, Passthrough(), "ready", paced, pacedSjis, pacedRate));
            }

            // Idle with the elapsed time shown (the default), then key echo
            // of chat3 and the pass-through typed at the same moments.
            {
                Emulator chatTerminal, passTerminal, tickTerminal;
                Child chat = startChat3(directory, chatTerminal);
                IdleResult i = idle(chat, chatTerminal, IdleSeconds);
                m["idle"].push_back(i.cpu);
                m["wake"].push_back(i.wakeUpsPerSecond);
                // The baselines of idling carry no target: measured once, so
                // that the bench keeps to its few minutes.
                if (run == 0) {
                    Child tick = startPassthrough(directory, tickTerminal, false, {"--tick"});
                    IdleResult t = idle(tick, tickTerminal, IdleSeconds);
                    m["bidle"].push_back(t.cpu);
                    m["bwake"].push_back(t.wakeUpsPerSecond);
                    finish(tick, tickTerminal);
                    Emulator clockTerminal;
                    Child clock = startPassthrough(directory, clockTerminal, false, {"--clock"});
                    m["cidle"].push_back(idle(clock, clockTerminal, IdleSeconds).cpu);
                    finish(clock, clockTerminal);
                }

                Child pass = startPassthrough(directory, passTerminal, false);
                std::vector<Typist> both = {{&chat, &chatTerminal, true},
                                            {&pass, &passTerminal, false}};
                std::vector<std::vector<double>> together(2), chatAlone(1), passAlone(1);
                keyEcho(both, 100, 0.050, together);
                m["echo"].push_back(median(together[0]));
                m["becho"].push_back(median(together[1]));
                keyEcho({both[0]}, 100, 0, chatAlone);
                keyEcho({both[1]}, 100, 0, passAlone);
                m["echob"].push_back(median(chatAlone[0]));
                m["bechob"].push_back(median(passAlone[0]));
                finish(pass, passTerminal);
                finish(chat, chatTerminal);
                peakKb = std::max(peakKb, chat.peakKb);
            }
            // Start-up: the best of six starts, each round.
            m["start"].push_back(bestStartUp(directory.chat3(), directory));
            m["bstart"].push_back(bestStartUp(CursesFrame(), directory));
        }
        SearchResult search = searchFullRing(50 * Runs);
        std::fprintf(stderr, "instructions per line, under callgrind\n");
        InstructionsPerLine counted = instructionsPerLine(unlogged, CountedLines);

        auto md = [&](const std::string& key) { return median(m[key]); };
        std::vector<Row> rows;
        auto section = [&](const std::string& title) {
            rows.push_back({title, "", "", "", "", -1});
        };
        section("paced flood, " + std::to_string(pacedLines) + " lines at " +
                format("%.0f", pacedRate) + "/s, log on, clock off (CPU s):");
        rows.push_back(
            ratioRow("  libvterm: program + terminal", md("paced1.sum"), md("pacedp.sum"), 0.5));
        rows.push_back(infoRow("    program alone", md("paced1.cpu"), md("pacedp.cpu")));
        rows.push_back(
            infoRow("    bytes to the terminal", md("paced1.bytes"), md("pacedp.bytes"), "%.0f"));
        rows.push_back(
            infoRow("    wake-ups of the program", md("paced1.wakes"), md("pacedp.wakes"), "%.0f"));
        rows.push_back(infoRow("    frames of the program", md("paced1.frames"), -1, "%.0f"));
        rows.push_back(countRow("  system calls per frame (kernel's count, untraced)",
                                md("paced1.callsPerFrame"), 5));
        rows.push_back(countRow("  wake-ups per frame", md("paced1.wakesPerFrame"), 1.05));
        rows.push_back(countRow("  log writes per frame", md("paced1.logwPerFrame"), 1));
        if (tmux) {
            rows.push_back(
                ratioRow("  tmux: program + terminal", md("tpaced1.sum"), md("tpacedp.sum"), 0.5));
            rows.push_back(infoRow("    program alone", md("tpaced1.cpu"), md("tpacedp.cpu")));
        }
        section("full-speed flood, " + std::to_string(FloodLines) + " lines (CPU s):");
        rows.push_back(
            ratioRow("  program alone vs converting only", md("full1.cpu"), md("discard"), 2.5));
        rows.push_back(
            ratioRow("  libvterm: program + terminal", md("full1.sum"), md("fullp.sum"), 0.3));
        rows.push_back(
            infoRow("    wall until the last line shows (s)", md("full1.wall"), md("fullp.wall")));
        rows.push_back(
            infoRow("    bytes to the terminal", md("full1.bytes"), md("fullp.bytes"), "%.0f"));
        rows.push_back(infoRow("    program alone, 7 windows", md("full7.cpu"), md("fullp.cpu")));
        rows.push_back(
            infoRow("    program + terminal, 7 windows", md("full7.sum"), md("fullp.sum")));
        rows.push_back(infoRow("    program alone, log off", md("fullq.cpu"), md("fullp.cpu")));
        if (tmux)
            rows.push_back(
                ratioRow("  tmux: program + terminal", md("tfull1.sum"), md("tfullp.sum"), 0.3));
        section("short remarks, " + std::to_string(ShortLines) +
                " lines of 20 to 40 bytes, full speed (CPU s):");
        rows.push_back(ratioRow("  log off: program alone vs converting only", md("shortq.cpu"),
                                md("sdiscard"), 2.0));
        if (tmux)
            rows.push_back(ratioRow("  tmux, log off: program + terminal", md("tshortq.sum"),
                                    md("tshortp.sum"), 0.3));
        if (counted.program >= 0) {
            rows.push_back(ratioRow("  instructions per line, log off (callgrind, " +
                                        std::to_string(CountedLines) + " lines, frames apart)",
                                    counted.program, counted.baseline, 2.0, "%.0f"));
            rows.push_back(infoRow("    with the frames drawn meanwhile", counted.withFrames,
                                   counted.baseline, "%.0f"));
        } else
            rows.push_back({"  instructions per line (no valgrind)", "<= 2.00x", "n/a", "", "", 0});
        rows.push_back(infoRow("  log on: program alone", md("short1.cpu"), md("sdiscard")));
        rows.push_back(infoRow("    frames of the program", md("short1.frames"), -1, "%.0f"));
        rows.push_back(infoRow("    log writes per frame", md("short1.logwPerFrame"), -1, "%.2f"));
        rows.push_back(
            countRow("    log writes under 4 KB per frame", md("short1.slogwPerFrame"), 1));
        section(
            "idle " + std::to_string(IdleSeconds) +
            " s, elapsed time shown (baseline wakes once a second; baselines of the first round):");
        double idleMs = md("idle") * 1000 * 10 / IdleSeconds;
        rows.push_back(
            infoRow("  CPU per 10 s (ms)", idleMs, md("bidle") * 1000 * 10 / IdleSeconds, "%.2f"));
        rows.push_back({"  wake-ups per second", "<= 1.1", format("%.2f", md("wake")),
                        format("%.2f", md("bwake")), "", md("wake") <= 1.1});
        // What the terminal write of the clock costs by itself, for comparison.
        rows.push_back({"    baseline writing a clock digit each second (ms)", "", "",
                        format("%.2f", md("cidle") * 1000 * 10 / IdleSeconds), "", -1});
        section("key echo, median of 100 keys (us):");
        rows.push_back(ratioRow("  50 ms apart, typed together", md("echo") * 1e6,
                                md("becho") * 1e6, 1.1, "%.1f"));
        // Back to back the program never sleeps between keys; the target is
        // the ratio measured before the waits were paced (no worse than that).
        rows.push_back(
            ratioRow("  back to back", md("echob") * 1e6, md("bechob") * 1e6, 1.57, "%.1f"));
        section("start-up to the working screen (ms; baseline: curses and one frame):");
        double start = md("start") * 1000, bstart = md("bstart") * 1000;
        rows.push_back(infoRow("  best of 6, median of rounds", start, bstart, "%.2f"));
        rows.push_back(ratioRow("  against curses and one frame", start, bstart, 1.5, "%.2f"));
        rows.push_back({"peak resident memory, all runs (MB)", "< 6",
                        format("%.2f", static_cast<double>(peakKb) / 1024), "", "",
                        peakKb < 6 * 1024});
        rows.push_back(infoRow("search of 799-line ring, no hit (ms)", search.program * 1000,
                               search.baseline * 1000));
        std::printf("chat3 benchmarks, median of %d runs\n", Runs);
        printTable(rows);
        bool allMet = true;
        for (const auto& row : rows) allMet = allMet && row.met != 0;
        return allMet ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat3_bench: %s\n", error.what());
        return 2;
    }
}
