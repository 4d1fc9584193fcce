// The benchmarks: chat3 in an 80 x 25 pseudo-terminal whose output libvterm
// consumes, measured side by side with the pass-through baseline in the same
// run, because the machines are noisy. Every figure is the median of several
// runs; one table is printed at the end.
#include "flood.h"

#include "app/environment.h"
#include "screen/back_scroll.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "services/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string BuildDirectory = CHAT3_BINARY_DIR;
int Runs = 5;
int FloodLines = 100000;
int IdleSeconds = 10;
long Polls = 0, PollTimeouts = 0, Writes = 0;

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

Child spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& directory, bool withLine) {
    Child child;
    int pair[2] = {-1, -1};
    if (withLine && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    winsize size{25, 80, 0, 0};
    std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                            "HOME=" + directory + "/home",
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    if (withLine) environment.push_back("CHAT3_LINE_FD=" + std::to_string(pair[1]));
    std::vector<char*> argv, envp;
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid < 0) throw std::runtime_error("forkpty");
    if (child.pid == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != pair[1]) close(fd);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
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
void finish(Child& child, Emulator& terminal) {
    if (child.ended) return;
    child.peakKb = peakResidentKb(child.pid);
    kill(child.pid, SIGTERM);
    auto start = Clock::now();
    int status = 0;
    for (;;) {
        drain(child, terminal);
        pid_t done = wait4(child.pid, &status, WNOHANG, &child.usage);
        if (done == child.pid) break;
        if (secondsSince(start) > 10) {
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
    // Each run starts with the same files: the settings, but no log of earlier runs.
    void removeLogs() const {
        for (const auto& entry : fs::directory_iterator(path))
            if (entry.path().extension() == ".MDD") fs::remove(entry.path());
    }
};

std::string Passthrough() {
    return BuildDirectory + "/bench/bench_passthrough";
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
// The flood

struct FloodResult {
    double programCpu = 0;  // the program's CPU while the flood was shown
    double wall = 0;        // first byte written until the last line is on the screen
    double bytes = 0;       // written to the terminal meanwhile
    double terminalCpu = 0; // libvterm's CPU for those bytes
    bool complete = false;
};

// Writes the flood into the line as fast as the program takes it and pumps
// the terminal until the end mark is on the screen.
FloodResult runFlood(Child& child, Emulator& terminal, const std::string& bytes,
                     const std::string& endMark, int firstRow, int lastRow) {
    FloodResult result;
    drain(child, terminal);
    size_t bytesBefore = terminal.bytes;
    double terminalBefore = terminal.cpuSeconds;
    double programBefore = processCpuSeconds(child.pid);
    auto start = Clock::now();
    size_t written = 0;
    bool seen = false;
    while (!seen && secondsSince(start) < 300) {
        pollfd fds[2] = {{child.master, POLLIN, 0},
                         {child.line, static_cast<short>(written < bytes.size() ? POLLOUT : 0), 0}};
        int ready = poll(fds, 2, 100);
        ++Polls;
        if (ready == 0) ++PollTimeouts;
        if (fds[1].revents & POLLOUT) {
            ssize_t n = write(child.line, bytes.data() + written,
                              std::min<size_t>(bytes.size() - written, 4096));
            if (n > 0) written += static_cast<size_t>(n), ++Writes;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            size_t before = terminal.bytes;
            if (!drain(child, terminal)) break;
            // Only the rows the last line can appear on are looked at, and only
            // once everything was written.
            if (written == bytes.size() && terminal.bytes != before)
                seen = terminal.rowsContain(firstRow, lastRow, endMark);
        }
    }
    result.wall = secondsSince(start);
    result.programCpu = processCpuSeconds(child.pid) - programBefore;
    result.bytes = static_cast<double>(terminal.bytes - bytesBefore);
    result.terminalCpu = terminal.cpuSeconds - terminalBefore;
    result.complete = seen;
    if (std::getenv("CHAT3_BENCH_DEBUG"))
        std::fprintf(stderr, "polls %ld timeouts %ld writes %ld\n", Polls, PollTimeouts, Writes);
    Polls = PollTimeouts = Writes = 0;
    return result;
}

FloodResult floodChat3(const ProgramDirectory& directory, const chat3::bench::Flood& flood,
                       bool sevenWindows, long& peakKb) {
    directory.removeLogs();
    Emulator terminal;
    Child child = spawn(directory.chat3(), {}, directory.path, true);
    if (!waitFor(
            child, terminal, [&] { return chatScreenUp(terminal); }, 10))
        throw std::runtime_error("chat3 did not start");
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
    FloodResult result = runFlood(child, terminal, flood.shiftJis, flood.endMark, 20, 21);
    finish(child, terminal);
    peakKb = std::max(peakKb, child.peakKb);
    return result;
}

FloodResult floodBaseline(const ProgramDirectory& directory, const chat3::bench::Flood& flood) {
    Emulator terminal;
    Child child = spawn(Passthrough(), {}, directory.path, true);
    if (!waitFor(
            child, terminal, [&] { return terminal.row(1) == "ready"; }, 10))
        throw std::runtime_error("pass-through did not start");
    FloodResult result = runFlood(child, terminal, flood.utf8, flood.endMark, 1, 25);
    finish(child, terminal);
    return result;
}

// ---------------------------------------------------------------------------
// Idle, key echo, start-up

struct IdleResult {
    double cpu = 0;
    double wakeUpsPerSecond = 0;
};

IdleResult idle(Child& child, Emulator& terminal, int seconds) {
    IdleResult result;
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

// Types characters one at a time; each time from the write of the key until
// the character is on the screen where the cursor was.
void keyEcho(Child& child, Emulator& terminal, int keys, std::vector<double>& samples) {
    for (int i = 0; i < keys; ++i) {
        drain(child, terminal);
        VTermPos at = terminal.cursor();
        char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        if (write(child.master, &key, 1) != 1) throw std::runtime_error("write");
        bool shown = waitFor(
            child, terminal,
            [&] { return terminal.charAt(at.row, at.col) == static_cast<uint32_t>(key); }, 5);
        if (!shown)
            throw std::runtime_error("key not echoed at " + std::to_string(at.row + 1) + "," +
                                     std::to_string(at.col + 1) + ": row shows \"" +
                                     terminal.row(at.row + 1) + "\"");
        samples.push_back(secondsSince(start));
    }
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
    std::string figure, target, measured, baseline;
    int met; // 1 met, 0 not met, -1 no target (information)
};

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void printTable(const std::vector<Row>& rows) {
    size_t widths[4] = {6, 6, 8, 8};
    for (const auto& row : rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.target.size());
        widths[2] = std::max(widths[2], row.measured.size());
        widths[3] = std::max(widths[3], row.baseline.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e) {
        std::printf("%-*s  %-*s  %*s  %*s  %s\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str(), e.c_str());
    };
    line("figure", "target", "measured", "baseline", "met");
    for (const auto& row : rows)
        line(row.figure, row.target, row.measured, row.baseline,
             row.met < 0 ? ""
             : row.met   ? "met"
                         : "NOT MET");
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--build")
            BuildDirectory = fs::absolute(argv[i + 1]).string();
        else if (option == "--runs")
            Runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--lines")
            FloodLines = std::max(100, std::atoi(argv[i + 1]));
        else if (option == "--idle")
            IdleSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        ProgramDirectory directory;
        // A first start writes CHAT.ENV, so that the measured starts do not
        // stop for the notice of a fresh settings file.
        {
            Emulator terminal;
            Child child = spawn(directory.chat3(), {}, directory.path, true);
            waitFor(
                child, terminal, [&] { return chatScreenUp(terminal); }, 10);
            finish(child, terminal);
        }
        // The same settings with the log off, to show what the log costs.
        ProgramDirectory unlogged;
        {
            std::ifstream in(directory.path + "/CHAT.ENV", std::ios::binary);
            std::string image((std::istreambuf_iterator<char>(in)), {});
            if (image.size() != 512) throw std::runtime_error("no CHAT.ENV written");
            image[0x0C] = image[0x0D] = 0; // messageRecording
            std::ofstream(unlogged.path + "/CHAT.ENV", std::ios::binary) << image;
        }
        chat3::bench::Flood flood = chat3::bench::makeFlood(FloodLines, 1);
        std::fprintf(stderr, "flood: %d lines, %zu bytes Shift-JIS, %zu bytes UTF-8; %d runs\n",
                     flood.lines, flood.shiftJis.size(), flood.utf8.size(), Runs);

        std::map<std::string, std::vector<double>> m;
        long peakKb = 0;
        long baselinePeakKb = 0;
        for (int run = 0; run < Runs; ++run) {
            std::fprintf(stderr, "run %d/%d\n", run + 1, Runs);
            // Flood: chat3 in both layouts and the baseline, interleaved.
            for (int seven = 0; seven < 2; ++seven) {
                FloodResult r = floodChat3(directory, flood, seven, peakKb);
                if (!r.complete) throw std::runtime_error("chat3 never showed the last line");
                std::string key = seven ? "7" : "1";
                m["cpu" + key].push_back(r.programCpu);
                m["wall" + key].push_back(r.wall);
                m["bytes" + key].push_back(r.bytes);
                m["term" + key].push_back(r.terminalCpu);
                m["sum" + key].push_back(r.programCpu + r.terminalCpu);
            }
            FloodResult q = floodChat3(unlogged, flood, false, peakKb);
            if (!q.complete) throw std::runtime_error("chat3 never showed the last line");
            m["cpuq"].push_back(q.programCpu);
            FloodResult b = floodBaseline(directory, flood);
            if (!b.complete) throw std::runtime_error("the baseline never showed the last line");
            m["bcpu"].push_back(b.programCpu);
            m["bwall"].push_back(b.wall);
            m["bbytes"].push_back(b.bytes);
            m["bterm"].push_back(b.terminalCpu);
            m["bsum"].push_back(b.programCpu + b.terminalCpu);

            // Start-up, idle and key echo of chat3 (the elapsed-time display is on
            // by default), then the same for the pass-through.
            {
                Emulator terminal;
                auto start = Clock::now();
                Child child = spawn(directory.chat3(), {}, directory.path, true);
                if (!waitFor(
                        child, terminal, [&] { return chatScreenUp(terminal); }, 10))
                    throw std::runtime_error("chat3 did not start");
                m["start"].push_back(secondsSince(start));
                IdleResult i = idle(child, terminal, IdleSeconds);
                m["idle"].push_back(i.cpu);
                m["wake"].push_back(i.wakeUpsPerSecond);
                keyEcho(child, terminal, 30, m["echo"]);
                finish(child, terminal);
                peakKb = std::max(peakKb, child.peakKb);
                m["rss"].push_back(static_cast<double>(child.peakKb));
            }
            {
                Emulator terminal;
                auto start = Clock::now();
                Child child = spawn(Passthrough(), {}, directory.path, false);
                if (!waitFor(
                        child, terminal, [&] { return terminal.row(1) == "ready"; }, 10))
                    throw std::runtime_error("pass-through did not start");
                m["bstart"].push_back(secondsSince(start));
                IdleResult i = idle(child, terminal, IdleSeconds);
                m["bidle"].push_back(i.cpu);
                m["bwake"].push_back(i.wakeUpsPerSecond);
                // Echo in the pass-through: the key comes back from the terminal line.
                keyEcho(child, terminal, 30, m["becho"]);
                finish(child, terminal);
                baselinePeakKb = std::max(baselinePeakKb, child.peakKb);
            }
        }
        SearchResult search = searchFullRing(50 * Runs);

        auto md = [&](const char* key) { return median(m[key]); };
        std::vector<Row> rows;
        char label[96];
        for (int seven = 0; seven < 2; ++seven) {
            std::string k = seven ? "7" : "1";
            std::string layout = seven ? "7 windows" : "single";
            std::snprintf(label, sizeof label, "flood %d lines, %s:", FloodLines, layout.c_str());
            rows.push_back({label, "", "", "", -1});
            rows.push_back({"  program CPU (s)", "", format("%.3f", md(("cpu" + k).c_str())),
                            format("%.3f", md("bcpu")), -1});
            rows.push_back({"  wall until last line shown (s)", "",
                            format("%.3f", md(("wall" + k).c_str())), format("%.3f", md("bwall")),
                            -1});
            rows.push_back({"  bytes written to the terminal", "",
                            format("%.0f", md(("bytes" + k).c_str())), format("%.0f", md("bbytes")),
                            -1});
            rows.push_back({"  terminal emulator CPU (s)", "",
                            format("%.3f", md(("term" + k).c_str())), format("%.3f", md("bterm")),
                            -1});
            if (!seven)
                rows.push_back(
                    {"  program CPU with the log off (s)", "", format("%.3f", md("cpuq")), "", -1});
            double sum = md(("sum" + k).c_str()), base = md("bsum");
            rows.push_back({"  program + terminal CPU (s)", "<= 1/2 baseline",
                            format("%.3f", sum) + format(" (%.2fx)", sum / base),
                            format("%.3f", base), sum <= base / 2});
        }
        rows.push_back({"idle 10 s, elapsed time shown: CPU (ms)", "<= 5",
                        format("%.2f", md("idle") * 1000 * 10 / IdleSeconds),
                        format("%.2f", md("bidle") * 1000 * 10 / IdleSeconds),
                        md("idle") * 1000 * 10 / IdleSeconds <= 5});
        rows.push_back({"idle: wake-ups per second", "a few (<= 5)", format("%.1f", md("wake")),
                        format("%.1f", md("bwake")), md("wake") <= 5});
        rows.push_back({"key echo, median (ms)", "< 1", format("%.3f", md("echo") * 1000),
                        format("%.3f", md("becho") * 1000), md("echo") * 1000 < 1});
        rows.push_back({"start-up to working screen (ms)", "< 30",
                        format("%.1f", md("start") * 1000), format("%.1f", md("bstart") * 1000),
                        md("start") * 1000 < 30});
        rows.push_back({"peak resident memory, all runs (MB)", "< 8",
                        format("%.2f", static_cast<double>(peakKb) / 1024),
                        format("%.2f", static_cast<double>(baselinePeakKb) / 1024),
                        peakKb < 8 * 1024});
        rows.push_back({"search of 799-line ring, no hit (ms)", "< 1",
                        format("%.3f", search.program * 1000),
                        format("%.3f", search.baseline * 1000), search.program * 1000 < 1});
        std::printf("chat3 benchmarks, median of %d runs (baseline: pass-through program)\n", Runs);
        printTable(rows);
        bool allMet = true;
        for (const auto& row : rows) allMet = allMet && row.met != 0;
        return allMet ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat3_bench: %s\n", error.what());
        return 2;
    }
}
