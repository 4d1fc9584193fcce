// Hosts nobody here wrote, and hosts that misbehave on purpose: a Debian telnet daemon with a
// login prompt, a shell's escape sequences, a TCP host that closes and listens again (socat), a
// serial adapter that is unplugged and plugged in again, a host program run as the line, telnet
// peers that flood, compress unasked or send an endless subnegotiation, an EUC-JP host, and
// lines that cannot be opened at all.

#include "harness.h"
#include "traffic_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Chat3Options lineTo(const std::string& value) {
    Chat3Options options = withLocalTime();
    options.environment.push_back("CHAT3_PORT0=" + value);
    return options;
}

// For conditions outside the program's terminal (a process of the test, a process that ended).
bool waitUntil(const std::function<bool()>& condition, Milliseconds timeout = DefaultTimeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gone, or only a zombie waiting for a parent that is no longer there to reap it.
bool processEnded(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;
}

// Processor time the process used, user and system, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stol(field);
        if (index == 15) {
            system = std::stol(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program sleeps in poll() while nothing happens: over a second it uses next to no time.
testing::AssertionResult sleepsWhileIdle(Chat3Run& chat) {
    double before = cpuSeconds(chat.pid());
    chat.waitFor([] { return false; }, 1000ms, "a second to pass");
    double used = cpuSeconds(chat.pid()) - before;
    if (used < 0.1) return testing::AssertionSuccess();
    return testing::AssertionFailure() << used << " s of processor time in one idle second";
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A loopback listener; port() is where the program connects.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 2) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listener");
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { closeListener(); }
    int fd() const { return fd_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void closeListener() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A process of the test (a daemon, socat), ended with its process group when the test ends.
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
// A Debian telnet daemon whose login program asks for a name without a line end

TEST(RealHost, TelnetDaemonLoginPromptIsAnsweredBySight) {
    const char* daemon = "/usr/sbin/telnetd";
    ASSERT_TRUE(fs::exists(daemon)) << "tools/install-deps.sh installs inetutils-telnetd";
    Listener listener;
    Chat3Run chat(lineTo("telnet:" + listener.address()));
    writeSettings(chat, {});
    chat.writeRawFile("login.sh", "#!/bin/sh\n"
                                  "printf 'login: '\n"
                                  "read name\n"
                                  "printf '[12:34:HOST]welcome %s\\r\\n' \"$name\"\n"
                                  "sleep 30\n");
    fs::permissions(chat.directory() + "/login.sh", fs::perms::owner_all, fs::perm_options::add);
    Child telnetd;
    telnetd.pid = fork();
    ASSERT_GE(telnetd.pid, 0);
    if (telnetd.pid == 0) {
        setsid();
        int peer = accept(listener.fd(), nullptr, nullptr);
        if (peer < 0) _exit(126);
        dup2(peer, 0);
        dup2(peer, 1);
        dup2(peer, 2);
        std::string script = chat.directory() + "/login.sh";
        execl(daemon, "telnetd", "-h", "-E", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    listener.closeListener();
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(21) == "login:"; })) << chat.dump();
    EXPECT_TRUE(sleepsWhileIdle(chat));
    chat.type("taro");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "taro"));
    auto pressed = std::chrono::steady_clock::now();
    chat.key(Key::Enter);
    // The daemon's terminal echoes the name: the line leaves at once and completes the prompt.
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("login: taro") != 0; })) << chat.dump();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_LT(took, 1.0);
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:HOST]welcome taro")) << chat.dump();
    EXPECT_EQ(chat.row(20), "login: taro");
    EXPECT_EQ(chat.findRow("login:"), 20) << chat.dump();
    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = logLines(logOfRun(chat, started));
        return countOf(log, "[12:34:HOST]welcome taro") == 1;
    }));
    EXPECT_EQ(countOf(log, "login: taro"), 1);
    EXPECT_EQ(countOf(log, "login: "), 0);
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// A shell's escape sequences

TEST(RealHost, EscapeSequencesOfAShellNeverReachTheTextOrTheTerminal) {
    Chat3Run chat(withLocalTime());
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    bool altScreen = chat.altScreen();
    chat.sendHostBytes("\x1b]0;title\a[12:34:ABC]hi\r\n"
                       "abc\x1b\r\n"
                       "[12:34:ABC]next\r\n"
                       "\x1b[?1049l\x1b[?25l\x1b]2;other\x1b\\[12:34:ABC]last\r\n");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]last")) << chat.dump();
    EXPECT_EQ(chat.row(18), "[12:34:ABC]hi");
    EXPECT_EQ(chat.row(19), "abc");
    EXPECT_EQ(chat.row(20), "[12:34:ABC]next");
    EXPECT_EQ(chat.row(21), "[12:34:ABC]last");
    // The program's own title, never one the host sent.
    EXPECT_EQ(chat.title(), "chat3");
    EXPECT_EQ(chat.altScreen(), altScreen);
    EXPECT_TRUE(chat.cursorVisible());
    // Read as ABC's remarks: in two windows ABC has the first one.
    chat.key(Key::F7);
    ASSERT_TRUE(chat.waitForTextAt(1, 2, "ABC")) << chat.dump();
    std::vector<std::string> log;
    ASSERT_TRUE(chat.waitFor([&] {
        log = logLines(logOfRun(chat, started));
        return countOf(log, "[12:34:ABC]last") == 1;
    }));
    EXPECT_EQ(countOf(log, "[12:34:ABC]hi"), 1);
    EXPECT_EQ(countOf(log, "abc"), 1);
    EXPECT_EQ(countOf(log, "[12:34:ABC]next"), 1);
    EXPECT_TRUE(endBySignal(chat));
}

// A host that sends without pause and never ends its line holds the user's line back five
// seconds at most.
TEST(RealHost, EndlessHostLineHoldsTheUsersLineFiveSecondsAtMost) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("mine");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "mine"));
    chat.sendHostBytes("[12:00:B]");
    auto pressed = std::chrono::steady_clock::now();
    chat.key(Key::Enter);
    auto gone = [&] { return chat.host().unread().find("mine\r") != std::string::npos; };
    while (!gone() && std::chrono::steady_clock::now() - pressed < 9s) {
        chat.sendHostBytes("y");
        chat.waitFor(gone, 100ms, "the user's line");
    }
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_TRUE(gone());
    EXPECT_GT(held, 4.5);
    EXPECT_LT(held, 7.5);
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// socat as a TCP host that says something, closes, and later listens again

// Starts socat with the arguments and waits until it listens.
testing::AssertionResult startSocat(Child& child, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe";
    child.pid = fork();
    if (child.pid == 0) {
        setsid();
        dup2(pipeFds[1], 2);
        std::vector<char*> argv;
        std::string name = "socat";
        argv.push_back(name.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp("socat", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string log;
    bool listening = waitUntil([&] {
        pollfd p{pipeFds[0], POLLIN, 0};
        char buffer[512];
        while (poll(&p, 1, 0) == 1) {
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            log.append(buffer, static_cast<size_t>(n));
        }
        return log.find("listening on") != std::string::npos;
    });
    close(pipeFds[0]);
    if (!listening) return testing::AssertionFailure() << "socat did not listen: " << log;
    return testing::AssertionSuccess();
}

TEST(RealHost, TcpHostThatClosesIsReconnectedByCtrlXR) {
    int port = Listener().port(); // a free port, for socat to listen on
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,bind=127.0.0.1";
    Chat3Run chat(lineTo("tcp:127.0.0.1:" + std::to_string(port)));
    // What the host says before it closes, from a file: socat sends all of it, then closes.
    chat.writeRawFile("hello", "[12:34:ABC]hello\r\n");
    Child first;
    ASSERT_TRUE(
        startSocat(first, {"-d", "-d", "-u", "OPEN:" + chat.directory() + "/hello", listen}));
    chat.start();
    // The host may be gone before the prompt was ever seen; the alert box covers the bottom
    // rows while it is shown.
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:ABC]hello") << chat.dump();
    first.stop();

    chat.type("next line");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されています"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞next line"; })) << chat.dump();

    // Nobody listens yet: the line stays down and the line stays typed.
    chat.ctrl('x');
    chat.type("r");
    ASSERT_TRUE(chat.waitForScreenContains("通信回線がオープンできません。Connection refused"))
        << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞next line"; })) << chat.dump();

    std::string received = chat.directory() + "/received";
    Child second;
    ASSERT_TRUE(
        startSocat(second, {"-d", "-d", "-u", listen, "OPEN:" + received + ",creat,append"}));
    chat.ctrl('x');
    chat.type("r");
    ASSERT_TRUE(chat.waitForScreenContains("回線を再接続しました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞next line"; })) << chat.dump();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] {
        std::ifstream file(received, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), {});
        return bytes == "next line\r";
    })) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// A serial adapter under a stable name (as /dev/serial/by-id links are) unplugged and back

TEST(RealHost, DevicePathThatComesBackIsReopenedByItself) {
    ScratchDirectory folder; // declared first, so that it goes after the program has ended
    std::string link = folder.file("usb-adapter");
    Chat3Run chat(lineTo(link));
    ASSERT_EQ(symlink(chat.host().devicePath().c_str(), link.c_str()), 0);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]first");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]first"));

    chat.hangUpHost(); // unplugged: the device behind the name is gone
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_TRUE(sleepsWhileIdle(chat)); // looking for the device is no busy loop

    // Plugged in again: the same name leads to a device once more.
    HostLine adapter;
    std::string fresh = link + ".new";
    ASSERT_EQ(symlink(adapter.devicePath().c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
    ASSERT_TRUE(chat.waitForScreenContains("回線を再接続しました", 2000ms)) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; })) << chat.dump();
    adapter.sendLine("[12:34:ABC]again");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]again")) << chat.dump();
    chat.type("back");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] {
        adapter.drain();
        return adapter.unread().find("back\r") != std::string::npos;
    })) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// A host program as the line, on a pseudo-terminal of its own

TEST(RealHost, CommandAsTheLineChatsBothWaysAndEndsWithTheProgram) {
    Chat3Run files; // a scratch directory for the host program
    // The line is a terminal in its usual modes: the program's CR arrives as a line end, and
    // the terminal echoes what the program sends.
    files.writeRawFile("host.py", "import os, sys\n"
                                  "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                                  "os.write(1, b'[12:34:HOST]hello\\r\\n')\n"
                                  "pending = b''\n"
                                  "while True:\n"
                                  "    data = os.read(0, 1024)\n"
                                  "    if not data:\n"
                                  "        break\n"
                                  "    pending += data\n"
                                  "    while b'\\n' in pending:\n"
                                  "        line, pending = pending.split(b'\\n', 1)\n"
                                  "        os.write(1, b'[12:34:HOST]got ' + line + b'\\r\\n')\n");
    std::string pidFile = files.directory() + "/host.pid";
    Chat3Run run(lineTo("exec:/usr/bin/python3 " + files.directory() + "/host.py " + pidFile));
    run.start();
    ASSERT_TRUE(run.waitForChatScreen());
    ASSERT_TRUE(run.waitForTextAt(21, 1, "[12:34:HOST]hello")) << run.dump();
    run.type("ping");
    run.key(Key::Enter);
    ASSERT_TRUE(run.waitForTextAt(21, 1, "[12:34:HOST]got ping")) << run.dump();
    EXPECT_EQ(run.row(20), "ping") << run.dump();
    std::ifstream file(pidFile);
    pid_t pid = 0;
    file >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(endBySignal(run));
    // The program waited for the command: it is gone, not left behind.
    EXPECT_TRUE(waitUntil([&] { return processEnded(pid); }, 2000ms));
}

// ---------------------------------------------------------------------------------------------
// Telnet peers of our own that break the rules

constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', DO = '\xFD';

// Accepts the program's connection on a thread of its own and runs the peer's behaviour there,
// so that the peer can write while the test reads the screen.
class HostilePeer {
public:
    explicit HostilePeer(std::function<void(int)> behaviour)
        : thread_([this, behaviour] {
              int peer = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
              if (peer < 0) return;
              behaviour(peer);
              close(peer);
          }) {}
    ~HostilePeer() {
        stop = true;
        shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    std::string address() const { return listener_.address(); }
    std::atomic<bool> stop{false};

private:
    Listener listener_;
    std::thread thread_;
};

// Writes all of bytes unless the program stops taking them for `patience`; false then, or
// when the connection ended.
bool sendAll(int peer, std::string_view bytes, int patience = 3000) {
    while (!bytes.empty()) {
        ssize_t n = send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd p{peer, POLLOUT, 0};
        if (poll(&p, 1, patience) != 1) return false;
    }
    return true;
}

// Reads what the program sends until `until` is in it or `seconds` passed.
std::string readUntil(int peer, std::string_view until, int seconds, std::atomic<bool>& stop) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop && std::chrono::steady_clock::now() < end &&
           got.find(until) == std::string::npos) {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        char buffer[4096];
        ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// What the peer's thread read, handed to the test's thread.
class Received {
public:
    void set(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ = std::move(bytes);
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::string bytes_;
};

long peakMemoryKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The sockets the process holds open.
int socketsHeld(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++count;
    return count;
}

// Also guards a fault: the flooding peer was cut off with a shutdown alone, and the program kept
// the socket with megabytes of answers unsent, so the peer never learned of the end.
TEST(HostileTelnet, RequestFloodFromAPeerThatNeverReadsIsCutOff) {
    std::atomic<long> sent{0};
    std::atomic<bool> started{false};
    std::atomic<Clock::rep> endSeen{0}; // when the peer's sending failed for good
    HostilePeer peer([&](int fd) {
        // IAC DO for options nobody agrees to, 100 MB of them, never reading the refusals.
        std::string block;
        for (int i = 0; block.size() < 60000; ++i)
            block += std::string{IAC, DO, static_cast<char>(5 + i % 200)};
        while (!started && !peer.stop) std::this_thread::sleep_for(10ms);
        std::string_view rest = block;
        while (sent < 100L * 1024 * 1024 && !peer.stop) {
            ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                rest.remove_prefix(static_cast<size_t>(n));
                if (rest.empty()) rest = block;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            endSeen = Clock::now().time_since_epoch().count();
            break;
        }
    });
    Chat3Run chat(lineTo("telnet:" + peer.address()));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    long before = peakMemoryKilobytes(chat.pid());
    started = true;
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました", 30000ms)) << chat.dump();
    auto notice = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return endSeen != 0; }, 5000ms)) << "the peer never saw the end";
    if (endSeen != 0) {
        EXPECT_LT(Clock::time_point(Clock::duration(endSeen.load())) - notice, 5000ms);
    }
    EXPECT_EQ(socketsHeld(chat.pid()), 0);
    long peak = peakMemoryKilobytes(chat.pid());
    EXPECT_LT(peak - before, 8 * 1024) << "peak " << peak << " kB, before " << before << " kB";
    if (!Sanitized) {
        EXPECT_LT(peak, 16 * 1024) << "kB";
    }
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

TEST(HostileTelnet, UnaskedCompressionEndsTheLineWithTheNotice) {
    // "[12:34:ABC]after\r\n" deflated, as a host would send it after starting compression.
    const std::string deflated = "\x78\x9c\x8b\x36\x34\xb2\x32\x36\xb1\x72\x74\x72\x8e\x4d\x4c\x2b"
                                 "\x49\x2d\xe2\xe5\x02\x00\x2d\x64\x04\xe6";
    HostilePeer peer([&](int fd) {
        sendAll(fd, std::string("[12:34:ABC]before\r\n") + IAC + SB + '\x56' + IAC + SE + deflated);
        readUntil(fd, "never", 10, peer.stop);
    });
    Chat3Run chat(lineTo("telnet:" + peer.address()));
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_FALSE(chat.screenContains("after")) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:ABC]before");
    EXPECT_EQ(socketsHeld(chat.pid()), 0) << "the connection cut off is closed";
    EXPECT_TRUE(endBySignal(chat));
    std::vector<std::string> log = logLines(logOfRun(chat, started));
    EXPECT_EQ(countOf(log, "[12:34:ABC]before"), 1);
    EXPECT_EQ(countOf(log, "[12:34:ABC]after"), 0);
}

// ---------------------------------------------------------------------------------------------
// A host that ends the connection in order

class ConnectionClosedByTheHost : public testing::TestWithParam<const char*> {};

// Guards a fault: a connection the host closed stayed open on the program's side, half closed,
// until a reopen or the program's end, so a host waiting for its peer's close before it let the
// session go waited as long.
TEST_P(ConnectionClosedByTheHost, IsClosedOnTheProgramsSideAtOnce) {
    std::atomic<Clock::rep> closeSeen{0}; // when the host read the program's close
    HostilePeer peer([&](int fd) {
        sendAll(fd, "[12:34:ABC]bye\r\n");
        std::this_thread::sleep_for(300ms);
        shutdown(fd, SHUT_WR); // the host's end; it reads on until the program's close
        readUntil(fd, "never", 20, peer.stop);
        closeSeen = Clock::now().time_since_epoch().count();
    });
    Chat3Run chat(lineTo(GetParam() + peer.address()));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました")) << chat.dump();
    auto notice = Clock::now();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:ABC]bye") << chat.dump();
    ASSERT_TRUE(waitUntil([&] { return closeSeen != 0; }, 5000ms)) << "the host saw no close";
    EXPECT_LT(Clock::time_point(Clock::duration(closeSeen.load())) - notice, 5000ms);
    EXPECT_EQ(socketsHeld(chat.pid()), 0) << "the ended connection is closed";
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(HostEnds, ConnectionClosedByTheHost, testing::Values("tcp:", "telnet:"),
                         [](const auto& info) {
                             return std::string(info.param) == "tcp:" ? "Tcp" : "Telnet";
                         });

TEST(HostileTelnet, OverlongSubnegotiationIsDroppedAndTheConnectionGoesOn) {
    Received received;
    HostilePeer peer([&](int fd) {
        std::string content(20000, 'Q');
        content += std::string{IAC, IAC} + "QQ"; // a doubled 0xFF inside it
        sendAll(fd, std::string("[12:34:ABC]one\r\n") + IAC + SB + '\x18' + content + IAC + SE +
                        "[12:34:ABC]two\r\n");
        received.set(readUntil(fd, "still\r", 20, peer.stop));
    });
    Chat3Run chat(lineTo("telnet:" + peer.address()));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]two")) << chat.dump();
    EXPECT_EQ(chat.row(20), "[12:34:ABC]one");
    EXPECT_FALSE(chat.screenContains("QQ")) << chat.dump();
    chat.type("still");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return received.get().find("still\r") != std::string::npos; },
                             DefaultTimeout, "the peer to receive the line"));
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// An EUC-JP host: the bytes of Microsoft's code page, from a table

TEST(RealHost, EucJpLineSpeaksTheHostsCodePage) {
    Received received;
    HostilePeer peer([&](int fd) {
        received.set(readUntil(fd, "\r", 10, peer.stop));
        sendAll(fd, "\xAD\xA1\xA1\xDD\xA2\xCC\x8F\xF4\xFB\r\n");
    });
    Chat3Run chat(lineTo("tcp:" + peer.address() + ",charset=EUC-JP"));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("～－￢");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "～－￢"));
    chat.key(Key::Enter);
    // The terminal here draws ① one column wide; the program gives it two.
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "①")) << chat.dump();
    EXPECT_TRUE(chat.textAt(21, 3, "－￢髙")) << chat.dump();
    EXPECT_EQ(received.get(), "\xA1\xC1\xA1\xDD\xA2\xCC\r");
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// Lines that cannot be opened: the message, then the value and the system's reason

struct OpenFailureCase {
    const char* name;
    const char* variable; // NAME=value
    const char* shown;    // the line after the message
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class LineOpenFailure : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(LineOpenFailure, EndsTheStartWithTheValueAndTheReason) {
    Chat3Options options;
    options.environment = {GetParam().variable};
    Chat3Run chat(options);
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    chat.pump();
    int message = chat.findRow("通信回線がオープンできません。");
    ASSERT_GT(message, 0) << chat.dump();
    EXPECT_EQ(chat.row(message + 1), GetParam().shown) << chat.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Values, LineOpenFailure,
    testing::Values(OpenFailureCase{"InheritedDescriptorNotOpen", "CHAT3_LINE_FD=99",
                                    "CHAT3_LINE_FD=99: Bad file descriptor"},
                    OpenFailureCase{
                        "MissingDevice", "CHAT3_PORT0=/dev/chat3-no-such-adapter",
                        "CHAT3_PORT0=/dev/chat3-no-such-adapter: No such file or directory"},
                    OpenFailureCase{"NobodyListens", "CHAT3_PORT0=tcp:127.0.0.1:1",
                                    "CHAT3_PORT0=tcp:127.0.0.1:1: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
