// The edges of a line's life: what was arriving when a line ended, what a reopened line receives
// from its first byte, a connection the program cuts off, a command's terminal set up as a
// terminal emulator sets one up, hosts that end their lines with a bare CR, inherited
// descriptors that cannot be the line, and an unfinished host line longer than a row.

#include "loopback_server.h"
#include "traffic_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace chat3::e2e {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

Chat3Options lineTo(const std::string& value) {
    Chat3Options options = withLocalTime();
    options.environment.push_back("CHAT3_PORT0=" + value);
    return options;
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Lets the terminal be read for a while, as a host that pauses between two writes.
void pause(Chat3Run& chat, Milliseconds time) {
    chat.waitFor([] { return false; }, time, "the host's pause");
}

// A process of the test, ended with its process group when the test ends.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// ---------------------------------------------------------------------------------------------
// A host that closes with a prompt pending, and answers the reopen at once

// Guards two faults: the reopened line lost what the host sent in its first second (the
// banner's prompt never showed), and the old connection's pending prompt was joined to the first
// line of the new one ("login: banner 2").
TEST(LineEdges, ReopenedTcpLineKeepsEveryByteAndTheOldPromptStaysItsOwnLine) {
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address()));
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    server.send("banner 1\r\nlogin: ");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("banner 1") != 0; })) << chat.dump();
    server.hangUp();
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_EQ(chat.row(20), "banner 1") << chat.dump();
    EXPECT_EQ(chat.row(21), "login:") << chat.dump();

    chat.ctrl('x');
    chat.type("r");
    ASSERT_TRUE(server.accept(chat));
    server.send("banner 2\r\n");
    pause(chat, 40ms);
    server.send("login: ");
    ASSERT_TRUE(chat.waitForScreenContains("回線を再接続しました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("回線を再接続しました"); }))
        << chat.dump();
    auto gone = Clock::now();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(21) == "login:" && chat.row(20) == "banner 2"; },
                             DefaultTimeout))
        << chat.dump();
    EXPECT_LT(Clock::now() - gone, 1000ms);
    EXPECT_EQ(chat.row(19), "login:") << chat.dump();
    EXPECT_EQ(chat.row(18), "banner 1") << chat.dump();
    EXPECT_EQ(chat.row(22), "入力＞") << chat.dump();

    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = logLines(logOfRun(chat, started));
        return countOf(log, "banner 2") == 1;
    })) << logOfRun(chat, started);
    EXPECT_EQ(countOf(log, "banner 1"), 1);
    EXPECT_EQ(countOf(log, "login: "), 1);
    EXPECT_EQ(countOf(log, "login: banner 2"), 0);
    EXPECT_TRUE(endBySignal(chat));
}

// The same against a Debian telnet daemon, started for each connection as inetd starts it: after
// the session ends and the line is reopened, the new login prompt is there.
TEST(LineEdges, TelnetDaemonAsksForTheLoginAgainAfterAReopen) {
    const char* daemon = "/usr/sbin/telnetd";
    ASSERT_TRUE(fs::exists(daemon)) << "tools/install-deps.sh installs inetutils-telnetd";
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 2), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Chat3Run chat(lineTo("telnet:127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    writeSettings(chat, {});
    chat.writeRawFile("login.sh", "#!/bin/sh\n"
                                  "printf 'login: '\n"
                                  "read name\n"
                                  "printf 'welcome %s\\r\\n' \"$name\"\n"
                                  "exec /bin/sh\n");
    fs::permissions(chat.directory() + "/login.sh", fs::perms::owner_all, fs::perm_options::add);
    Child inetd;
    inetd.pid = fork();
    ASSERT_GE(inetd.pid, 0);
    if (inetd.pid == 0) {
        setsid();
        std::string script = chat.directory() + "/login.sh";
        for (;;) {
            int peer = accept(listener, nullptr, nullptr);
            if (peer < 0) _exit(126);
            if (fork() == 0) {
                dup2(peer, 0);
                dup2(peer, 1);
                dup2(peer, 2);
                execl(daemon, "telnetd", "-h", "-E", script.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(peer);
        }
    }
    close(listener);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(21) == "login:"; })) << chat.dump();
    chat.type("taro");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("welcome taro") != 0; })) << chat.dump();
    chat.type("exit");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();

    chat.ctrl('x');
    chat.type("r");
    ASSERT_TRUE(chat.waitForScreenContains("回線を再接続しました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞" && chat.row(21) == "login:"; }))
        << chat.dump();
    EXPECT_NE(chat.findRow("login: taro"), 0) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// Hosts that end their lines with a bare CR

struct CrLineCase {
    const char* name;
    const char* suffix;               // what the line value carries after the address
    std::vector<std::string> writes;  // the host's bytes, one write each
    std::vector<std::string> lines;   // the host lines, in order, as the log holds them
    std::vector<std::string> windows; // rows of the three windows, as the windows show them
};

void PrintTo(const CrLineCase& c, std::ostream* out) {
    *out << c.name;
}

class LineEndsAtCr : public testing::TestWithParam<CrLineCase> {};

TEST_P(LineEndsAtCr, RemarksAreLinesOnTheScreenInTheLogAndInTheirWindows) {
    const CrLineCase& c = GetParam();
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address() + c.suffix));
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    for (const std::string& bytes : c.writes) {
        server.send(bytes);
        pause(chat, 50ms); // each write reaches the program on its own
    }
    server.send("[12:34:ZZZ]end\r\n");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "[12:34:ZZZ]end")) << chat.dump();
    int row = 21 - static_cast<int>(c.lines.size());
    for (const std::string& line : c.lines) EXPECT_EQ(areaRow(chat, row++), line) << chat.dump();

    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = remarks(logLines(logOfRun(chat, started)));
        return !log.empty() && log.back() == "[12:34:ZZZ]end";
    })) << logOfRun(chat, started);
    log.pop_back();
    EXPECT_EQ(log, c.lines);

    chat.key(Key::F8); // three windows: the first two speakers' own, then everybody else
    ASSERT_TRUE(chat.waitForTextAt(15, 2, "その他大勢")) << chat.dump();
    for (std::size_t i = 0; i < c.windows.size(); i += 2) {
        int titleRow = std::stoi(c.windows[i].substr(0, 2));
        EXPECT_TRUE(chat.textAt(titleRow, 2, c.windows[i].substr(3))) << chat.dump();
        EXPECT_TRUE(chat.textAt(titleRow + 1, 3, c.windows[i + 1])) << chat.dump();
    }
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(
    LineEdges, LineEndsAtCr,
    testing::Values(
        CrLineCase{"BareCrEndsEachRemark",
                   ",eol=CR",
                   {"[12:34:AAA]one\r[12:34:BBB]two\r[12:34:CCC]three\r"},
                   {"[12:34:AAA]one", "[12:34:BBB]two", "[12:34:CCC]three"},
                   {"01 AAA", "one", "08 BBB", "two", "15 その他大勢", "[12:34:CCC]three"}},
        // An LF or NUL after the CR, in the same write or the next, belongs to the same end.
        CrLineCase{"CrLfAndCrNulAreOneEndEach",
                   ",charset=UTF-8,eol=CR",
                   {"[12:34:AAA]one\r", "\n[12:34:BBB]two\r", std::string("\0", 1),
                    "[12:34:CCC]three\r\n"},
                   {"[12:34:AAA]one", "[12:34:BBB]two", "[12:34:CCC]three"},
                   {"01 AAA", "one", "08 BBB", "two", "15 その他大勢", "[12:34:CCC]three"}},
        CrLineCase{"WithoutItACrIsIgnored",
                   "",
                   {"[12:34:AAA]one\r[12:34:BBB]two\r\n"},
                   {"[12:34:AAA]one[12:34:BBB]two"},
                   {"01 AAA", "one[12:34:BBB]two", "08 ZZZ", "end"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Inherited descriptors that cannot be the line

struct InheritedCase {
    const char* name;
    bool pipeReadEnd;  // the descriptor handed over is the read end of a pipe
    const char* value; // else CHAT3_LINE_FD as given
    const char* reason;
};

void PrintTo(const InheritedCase& c, std::ostream* out) {
    *out << c.name;
}

class InheritedLineRefused : public testing::TestWithParam<InheritedCase> {};

// Guards two faults: a pipe's read end was taken as the line and swallowed the lines sent, and
// the program's own terminal was taken as the line, its keys shown as host text.
TEST_P(InheritedLineRefused, EndsTheStartWithTheValueAndTheReason) {
    const InheritedCase& c = GetParam();
    Chat3Options options;
    int pipeFds[2] = {-1, -1};
    std::string value = c.value;
    if (c.pipeReadEnd)
        options.inheritedLine = true;
    else
        options.environment = {std::string("CHAT3_LINE_FD=") + c.value};
    Chat3Run chat(options);
    if (c.pipeReadEnd) {
        // The descriptor the run hands over becomes a pipe's read end.
        ASSERT_EQ(pipe(pipeFds), 0);
        ASSERT_GE(dup2(pipeFds[0], chat.host().slaveFd()), 0);
        value = std::to_string(chat.host().slaveFd());
    }
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code)) << chat.dump();
    EXPECT_EQ(code, 1);
    chat.pump();
    int message = chat.findRow("通信回線がオープンできません。");
    ASSERT_GT(message, 0) << chat.dump();
    EXPECT_EQ(chat.row(message + 1), "CHAT3_LINE_FD=" + value + ": " + c.reason) << chat.dump();
    for (int fd : pipeFds)
        if (fd >= 0) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    LineEdges, InheritedLineRefused,
    testing::Values(InheritedCase{"PipeReadEnd", true, "", "not open for reading and writing"},
                    InheritedCase{"StandardInput", false, "0", "the program's own terminal"},
                    InheritedCase{"StandardError", false, "2", "the program's own terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OwnTerminalCase {
    const char* name;
    const char* redirection; // how the shell gives the terminal the number 7
};

void PrintTo(const OwnTerminalCase& c, std::ostream* out) {
    *out << c.name;
}

class InheritedLineIsTheTerminal : public testing::TestWithParam<OwnTerminalCase> {};

// The terminal under another number, as a shell's redirection makes it. Also guards a fault: the
// terminal opened anew through /dev/tty, a device number of its own, was taken as the line and
// showed the keys typed as host text.
TEST_P(InheritedLineIsTheTerminal, UnderAnotherNumberIsRefused) {
    Chat3Run chat;
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3");
    fs::permissions(chat.directory() + "/chat3", fs::perms::owner_all, fs::perm_options::add);
    chat.Terminal::start(
        "/bin/sh",
        {"sh", "-c", std::string(GetParam().redirection) + "; CHAT3_LINE_FD=7 exec ./chat3"},
        {"TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + chat.directory() + "/home",
         "PATH=/usr/local/bin:/usr/bin:/bin"},
        chat.directory());
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code)) << chat.dump();
    EXPECT_EQ(code, 1);
    chat.pump();
    int message = chat.findRow("通信回線がオープンできません。");
    ASSERT_GT(message, 0) << chat.dump();
    EXPECT_EQ(chat.row(message + 1), "CHAT3_LINE_FD=7: the program's own terminal") << chat.dump();
}

INSTANTIATE_TEST_SUITE_P(LineEdges, InheritedLineIsTheTerminal,
                         testing::Values(OwnTerminalCase{"StandardInputCopied", "exec 7<&0"},
                                         OwnTerminalCase{"OpenedThroughDevTty",
                                                         "exec 7<>/dev/tty"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A command's pseudo-terminal

// Guards a fault: the command got a raw, echo-less terminal of 25 rows, which ssh handed on to
// the far side, whose shell then never echoed.
TEST(LineEdges, CommandRunsOnATerminalSetUpAsATerminalEmulatorSetsOneUp) {
    Chat3Run files; // a scratch directory for the command
    files.writeRawFile(
        "modes.py",
        "import fcntl, os, struct, sys, termios, time\n"
        "i, o, c, l = termios.tcgetattr(0)[:4]\n"
        "rows, cols = struct.unpack('hhhh', fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))[:2]\n"
        "# Asked of a terminal that is not the controlling one, this fails.\n"
        "try:\n"
        "    ctty = os.tcgetpgrp(0) == os.getpgrp()\n"
        "except OSError:\n"
        "    ctty = False\n"
        "on = lambda flags, bit: int(flags & bit != 0)\n"
        "print('echo=%d icanon=%d icrnl=%d opost=%d onlcr=%d %dx%d TERM=%s ctty=%d' % (\n"
        "    on(l, termios.ECHO), on(l, termios.ICANON), on(i, termios.ICRNL),\n"
        "    on(o, termios.OPOST), on(o, termios.ONLCR), cols, rows, os.environ.get('TERM'),\n"
        "    int(ctty)))\n"
        "print('session %d' % os.getsid(0))\n"
        "sys.stdout.flush()\n"
        "time.sleep(60)\n");
    Chat3Run chat(lineTo("exec:/usr/bin/python3 " + files.directory() + "/modes.py"));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(21).rfind("session ", 0) == 0; }))
        << chat.dump();
    EXPECT_EQ(chat.row(20), "echo=1 icanon=1 icrnl=1 opost=1 onlcr=1 80x24 TERM=dumb ctty=1")
        << chat.dump();
    pid_t session = std::stoi(chat.row(21).substr(8));
    EXPECT_NE(session, getsid(chat.pid())) << "the command has a session of its own";
    EXPECT_TRUE(endBySignal(chat));
}

// Guards a fault: the command inherited the program's own disregard of the file size limit's
// signal, so a command that reached the limit went on with failed writes instead of ending as it
// does in a terminal.
TEST(LineEdges, CommandEndsAtTheFileSizeLimitAsInATerminal) {
    Chat3Run files; // a scratch directory for the command's file
    Chat3Run chat(lineTo("exec:ulimit -f 0; dd if=/dev/zero of=" + files.directory() +
                         "/big bs=1 count=1 2>/dev/null; echo \"status $?\"; sleep 60"));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("status ") != 0; })) << chat.dump();
    EXPECT_EQ(chat.row(chat.findRow("status ")), "status 153") << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// A loopback port nobody listens on at the moment.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool portAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LineEdges, SshThroughACommandLogsInAsFromATerminalAndTheFarShellEchoes) {
    const char* daemon = "/usr/sbin/sshd";
    if (access(daemon, X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
        GTEST_SKIP() << "no ssh daemon or client (tools/install-deps.sh installs openssh-server)";
    // Under root the daemon insists on its privilege separation directory, which the system's
    // own service would have made.
    if (geteuid() == 0 && !fs::exists("/run/sshd")) {
        std::error_code error;
        fs::create_directories("/run/sshd", error);
        chmod("/run/sshd", 0755);
    }
    Chat3Run keys; // a scratch directory for the daemon's and the user's keys
    std::string dir = keys.directory();
    ASSERT_TRUE(runQuietly("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key"));
    ASSERT_TRUE(runQuietly("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/user_key"));
    fs::copy_file(dir + "/user_key.pub", dir + "/authorized_keys");
    int port = freePort();
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    keys.writeRawFile("sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n" +
                                         "HostKey " + dir + "/host_key\n" + "AuthorizedKeysFile " +
                                         dir + "/authorized_keys\n" +
                                         "PidFile none\nStrictModes no\nUsePAM no\n"
                                         "PasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\n"
                                         "PermitRootLogin prohibit-password\n"
                                         "PrintMotd no\nPrintLastLog no\n");
    std::string check = std::string(daemon) + " -t -f " + dir + "/sshd_config";
    if (!runQuietly(check)) GTEST_SKIP() << "the ssh daemon cannot run here: " << check << " fails";
    Child sshd;
    sshd.pid = fork();
    ASSERT_GE(sshd.pid, 0);
    if (sshd.pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string config = dir + "/sshd_config";
        // The daemon starts itself again by the name it was run as, which must be absolute.
        execl(daemon, daemon, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto listenBy = Clock::now() + DefaultTimeout;
    while (!portAccepts(port) && Clock::now() < listenBy) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(portAccepts(port)) << "sshd does not listen";

    Chat3Run chat(lineTo("exec:ssh -tt -F /dev/null -i " + dir + "/user_key -p " +
                         std::to_string(port) +
                         " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                         " -o BatchMode=yes -o LogLevel=ERROR " +
                         me->pw_name + "@127.0.0.1"));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    // A row that ends in the command as typed, and its output on the next row, with the next
    // prompt after it.
    auto answered = [&](const std::string& command, const std::string& output) {
        for (int row = 1; row < 21; ++row) {
            std::string text = chat.row(row);
            if (text.ends_with(command) && chat.row(row + 1) == output && chat.row(21) != "")
                return true;
        }
        return false;
    };
    // The far shell is ready once it answers at all.
    chat.type("echo ready");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return answered("echo ready", "ready"); }, 15000ms))
        << chat.dump();
    chat.type("echo hi");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return answered("echo hi", "hi"); }, 15000ms)) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// An unfinished host line longer than a row

struct LongPromptCase {
    const char* name;
    bool windows;          // in three windows, where it stands in the catch-all window
    const char* first;     // its first row as shown, unfinished and whole
    const char* partEnd;   // its last row while unfinished: where the host waits
    const char* wholeEnd;  // that row once the line has ended
    const char* earlyPart; // the row the first write alone stood on
    int endBelowEarly;     // rows from there to the end's row: the area scrolls, a window fills
};

void PrintTo(const LongPromptCase& c, std::ostream* out) {
    *out << c.name;
}

class LongUnfinishedLine : public testing::TestWithParam<LongPromptCase> {};

// Guards a fault: only the first 79 columns of a 90-byte prompt were shown, so its end, where
// the host waits, never was until the line ended.
TEST_P(LongUnfinishedLine, ShowsEveryPieceOnTheRowsWhereItWillComplete) {
    const LongPromptCase& c = GetParam();
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address()));
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    if (c.windows) {
        chat.key(Key::F8);
        ASSERT_TRUE(chat.waitForTextAt(15, 2, "その他大勢")) << chat.dump();
    }
    // The prompt comes in two writes, the first shown on its own before the second arrives.
    server.send("Welcome. Read the rules of the room ");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow(c.earlyPart) != 0; })) << chat.dump();
    int early = chat.findRow(c.earlyPart);
    server.send("before you chat; then give your handle END-OF-PROMPT> ");
    auto sent = Clock::now();
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow(c.partEnd) != 0; })) << chat.dump();
    EXPECT_LT(Clock::now() - sent, 1000ms);
    int last = chat.findRow(c.partEnd);
    EXPECT_EQ(last, early + c.endBelowEarly) << chat.dump();
    EXPECT_EQ(chat.row(last - 1), c.first) << chat.dump();
    EXPECT_EQ(chat.findRow(c.earlyPart), last - 1) << "no piece stays behind\n" << chat.dump();

    server.send("taro\r\n");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(last) == c.wholeEnd; })) << chat.dump();
    EXPECT_EQ(chat.row(last - 1), c.first) << chat.dump();
    EXPECT_EQ(chat.findRow(c.first), last - 1) << chat.dump();
    EXPECT_EQ(chat.findRow(c.partEnd), last) << chat.dump();

    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = remarks(logLines(logOfRun(chat, started)));
        return countOf(log, "OF-PROMPT> taro") == 1;
    })) << logOfRun(chat, started);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Welcome. Read the rules of the room before you chat; then give your handle "
                       "END-",
                       "OF-PROMPT> taro"}));
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(
    LineEdges, LongUnfinishedLine,
    testing::Values(
        LongPromptCase{"FullWidthArea", false,
                       "Welcome. Read the rules of the room before you chat; then give your "
                       "handle END-",
                       "OF-PROMPT>", "OF-PROMPT> taro", "Welcome. Read the rules of the room", 0},
        LongPromptCase{"CatchAllWindow", true,
                       "　Welcome. Read the rules of the room before you chat; then give your "
                       "handle END",
                       "　-OF-PROMPT>", "　-OF-PROMPT> taro",
                       "　Welcome. Read the rules of the room", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards a fault: in the windows, a prompt whose line end came alone was wiped from the catch-all
// window, because its rows looked as they did while it was unfinished.
TEST(LineEdges, PromptEndedByALineEndAloneStaysInTheCatchAllWindow) {
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address()));
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::F8);
    ASSERT_TRUE(chat.waitForTextAt(15, 2, "その他大勢")) << chat.dump();
    server.send("login: ");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("　login:") != 0; })) << chat.dump();
    int row = chat.findRow("　login:");
    server.send("\r\nnext\r\n");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(row + 1) == "　next"; })) << chat.dump();
    EXPECT_EQ(chat.row(row), "　login:") << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// A prompt pending while the display area is drawn again

struct RedrawCase {
    const char* name;
    std::vector<Key> before; // keys that set the screen up before the prompt comes
    std::vector<Key> redraw; // keys that draw the display area again
    const char* prompt;      // the prompt's row as shown, unfinished and whole
};

void PrintTo(const RedrawCase& c, std::ostream* out) {
    *out << c.name;
}

class PromptAfterRedraw : public testing::TestWithParam<RedrawCase> {};

// Guards a fault: the display area drawn again from the back-scroll or the windows' lines (the
// back-scroll view closed, another layout chosen) lost a pending prompt, and nothing drew it
// again until the host sent more: the user no longer saw where the host waited.
TEST_P(PromptAfterRedraw, IsShownAgainAndCompletesOnItsRow) {
    const RedrawCase& c = GetParam();
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address()));
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    for (Key key : c.before) chat.key(key);
    server.send("[12:00:AAA]one\r\n[12:00:BBB]two\r\n");
    ASSERT_TRUE(chat.waitForScreenContains("two")) << chat.dump();
    server.send("login: ");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("login:") != 0; })) << chat.dump();
    for (Key key : c.redraw) {
        chat.key(key);
        pause(chat, 300ms); // each key's screen is drawn before the next comes
    }
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow(c.prompt) != 0; })) << chat.dump();
    int row = chat.findRow(c.prompt);
    EXPECT_EQ(chat.findRow("login:", row + 1, 21), 0) << "shown once\n" << chat.dump();

    server.send("taro\r\n");
    std::string whole = std::string(c.prompt) + " taro";
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(row) == whole; })) << chat.dump();
    EXPECT_EQ(chat.findRow("login:", row + 1, 21), 0) << chat.dump();
    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = remarks(logLines(logOfRun(chat, started)));
        return countOf(log, "login: taro") == 1;
    })) << logOfRun(chat, started);
    EXPECT_EQ(countOf(log, "login: "), 0);
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(
    LineEdges, PromptAfterRedraw,
    testing::Values(RedrawCase{"BackScrollViewClosed", {}, {Key::PageUp, Key::Escape}, "login:"},
                    RedrawCase{"ThreeWindowsChosen", {}, {Key::F8}, "　login:"},
                    RedrawCase{"SingleAreaChosenAgain", {Key::F8}, {Key::F6}, "login:"},
                    RedrawCase{"SevenWindowsFromThree", {Key::F8}, {Key::F10}, "　login:"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
