// A line that ends by a fault is reopened by itself after growing waits, counted down on the
// message line; a line the host ended in order stays down. Real seconds pass here: the
// waits are the program's own, so these tests are few and each covers a whole story.

#include "harness.h"
#include "login_host.h"
#include "traffic_support.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace chat3::e2e {
namespace {

Chat3Options lineTo(const std::string& value) {
    Chat3Options options = withLocalTime();
    options.environment.push_back("CHAT3_PORT0=" + value);
    return options;
}

bool rowHas(Chat3Run& chat, int row, std::string_view utf8) {
    return chat.row(row).find(utf8) != std::string::npos;
}

testing::AssertionResult countdownShows(Chat3Run& chat, int seconds,
                                        Milliseconds timeout = DefaultTimeout) {
    std::string text = "再接続まで " + std::to_string(seconds) + " 秒";
    return chat.waitFor([&] { return rowHas(chat, 22, text); }, timeout, text);
}

// The alert of the line's end has come and gone.
testing::AssertionResult lineEndNoticeShownAndGone(Chat3Run& chat) {
    auto shown = chat.waitForScreenContains("回線が切断されました");
    if (!shown) return shown;
    return chat.waitFor([&] { return !chat.screenContains("回線が切断されました"); },
                        DefaultTimeout, "the notice to go");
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

int linesIn(const std::string& path) {
    std::ifstream file(path);
    int count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
}

TEST(LineReopen, ResetLineIsTriedAgainAfterGrowingWaitsAndLogsInAgain) {
    LoginHost host("guest", "s3cret-pw");
    Chat3Options options = withLocalTime();
    options.arguments = {"bbs"};
    Chat3Run chat(options);
    writeConfigFile(chat, bbsProfile(host, writeSecretFile(chat, "s3cret-pw", 0600)));
    chat.start();
    ASSERT_TRUE(host.accept(chat));
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    ASSERT_TRUE(chat.waitForChatScreen());

    host.stopListening();
    host.reset();
    ASSERT_TRUE(lineEndNoticeShownAndGone(chat)) << chat.dump();
    ASSERT_TRUE(countdownShows(chat, 1)) << chat.dump();
    // The tries are refused: each goes on to the next, longer wait.
    ASSERT_TRUE(countdownShows(chat, 2)) << chat.dump();
    ASSERT_TRUE(countdownShows(chat, 4)) << chat.dump();
    EXPECT_TRUE(rowHas(chat, 22, "切断＞")) << chat.dump();
    // It sleeps while it counts: a wake-up a second, next to no processor time.
    double before = cpuSeconds(chat.pid());
    ASSERT_TRUE(countdownShows(chat, 3)) << chat.dump();
    EXPECT_LT(cpuSeconds(chat.pid()) - before, 0.1);

    // Keys work while it counts; the countdown makes way for the typed text.
    chat.type("abc");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22).rfind("切断＞abc", 0) == 0; }))
        << chat.dump();

    // Listening again: the next try opens the line and logs in without a key.
    host.listen();
    ASSERT_TRUE(host.accept(chat, 8000ms)) << chat.dump();
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    // The line typed while it counted is still there, and goes to the host. (The host's
    // password prompt, answered by the login, hid it behind stars meanwhile.)
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22).rfind("入力＞", 0) == 0; })) << chat.dump();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return host.received().ends_with("abc\r"); })) << chat.dump();

    // The line stayed open less than a minute: the next fault waits on from where the
    // waits were, and Ctrl-X R tries at once.
    host.reset();
    ASSERT_TRUE(lineEndNoticeShownAndGone(chat)) << chat.dump();
    ASSERT_TRUE(countdownShows(chat, 8)) << chat.dump();
    chat.ctrl('x');
    chat.type("r");
    ASSERT_TRUE(host.accept(chat, 3000ms)) << chat.dump();
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return !rowHas(chat, 22, "再接続まで"); })) << chat.dump();
    EXPECT_EQ(host.connections(), 3);
    EXPECT_EQ(host.received(), "guest\rs3cret-pw\rguest\rs3cret-pw\rabc\rguest\rs3cret-pw\r");
    EXPECT_TRUE(endBySignal(chat));
}

// Guards a fault: the first bytes of a line reopened by itself came in while the reopen's notice
// held the screen, and then waited unread in the ring for the clock's next second, the prompt
// still reading 切断＞ on a line that was up.
TEST(LineReopen, LineReopenedByItselfShowsTheHostAsSoonAsTheNoticeGoes) {
    LoginHost host("guest", "s3cret-pw");
    Chat3Run chat(lineTo("tcp:" + host.address()));
    chat.start();
    ASSERT_TRUE(host.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(21) == "login:"; })) << chat.dump();
    // The reset comes just after a second of the clock began: the notices that follow last
    // whole seconds, so the reopen's notice goes with most of a second to the clock's next one.
    // (The clock, not the screen, is waited for: a second lasts no longer than a second.)
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec > 30'000'000 && now.tv_nsec < 150'000'000) break;
        std::this_thread::sleep_for(2ms);
    }
    host.reset();
    ASSERT_TRUE(lineEndNoticeShownAndGone(chat)) << chat.dump();
    ASSERT_TRUE(host.accept(chat, 5000ms)) << chat.dump(); // it sends "login: " at once
    ASSERT_TRUE(chat.waitForScreenContains("回線を再接続しました")) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("回線を再接続しました"); }))
        << chat.dump();
    auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(chat.waitFor([&] {
        return chat.row(22) == "入力＞" && chat.row(21) == "login:" && chat.row(20) == "login:";
    })) << chat.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 400ms) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
}

// A network of the test's own (a namespace with its loopback), whose going away the host
// cannot answer with a reset: nothing of the connection arrives at either end any more.
// The program and the host made inside it stay in it; the test's thread leaves it at the end.
class NetworkOfItsOwn {
public:
    NetworkOfItsOwn() {
        saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0 || unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        made_ = setLoopback(true);
    }
    ~NetworkOfItsOwn() {
        if (saved_ < 0) return;
        setns(saved_, CLONE_NEWNET);
        close(saved_);
    }
    NetworkOfItsOwn(const NetworkOfItsOwn&) = delete;
    NetworkOfItsOwn& operator=(const NetworkOfItsOwn&) = delete;
    bool made() const { return made_; }
    const std::string& why() const { return why_; }
    bool setLoopback(bool up) {
        int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool done = probe >= 0 && ioctl(probe, SIOCGIFFLAGS, &request) == 0;
        if (done) {
            if (up)
                request.ifr_flags |= IFF_UP;
            else
                request.ifr_flags &= ~IFF_UP;
            done = ioctl(probe, SIOCSIFFLAGS, &request) == 0;
        }
        if (!done) why_ = std::string("loopback: ") + std::strerror(errno);
        if (probe >= 0) close(probe);
        return done;
    }

private:
    int saved_ = -1;
    bool made_ = false;
    std::string why_;
};

// Guards a fault: a host whose network went away sends no reset, and the idle line
// looked open for ever, so it was never reopened.
TEST(LineReopen, HostThatStopsAnsweringIsGivenUpAndReopened) {
    NetworkOfItsOwn network;
    if (!network.made()) GTEST_SKIP() << network.why();
    LoginHost host("guest", "s3cret-pw");
    Chat3Options options = withLocalTime();
    options.arguments = {"bbs"};
    Chat3Run chat(options);
    writeConfigFile(chat, bbsProfile(host, writeSecretFile(chat, "s3cret-pw", 0600)));
    chat.start();
    ASSERT_TRUE(host.accept(chat));
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    ASSERT_TRUE(chat.waitForChatScreen());

    ASSERT_TRUE(network.setLoopback(false)) << network.why();
    // The host neither answers nor resets: the line is given up within half a minute.
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました", 40000ms)) << chat.dump();
    ASSERT_TRUE(countdownShows(chat, 1, 10000ms)) << chat.dump();

    // The network back: a try opens the line and logs in without a key. (A try made while
    // it was still away waits for its connection, then the next wait runs.)
    host.stopListening();
    ASSERT_TRUE(network.setLoopback(true)) << network.why();
    host.listen();
    ASSERT_TRUE(host.accept(chat, 20000ms)) << chat.dump();
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    EXPECT_EQ(host.connections(), 2);
}

// How a command as the line fails: the end of its shell command after it noted the run.
struct CommandFailure {
    const char* name;
    const char* end;
};

void PrintTo(const CommandFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class CommandThatFails : public testing::TestWithParam<CommandFailure> {};

TEST_P(CommandThatFails, IsRunAgainAfterGrowingWaits) {
    Chat3Run files;
    std::string runs = files.directory() + "/runs";
    Chat3Run run(lineTo("exec:echo run >> " + runs + "; " + GetParam().end));
    run.start();
    ASSERT_TRUE(lineEndNoticeShownAndGone(run)) << run.dump();
    ASSERT_TRUE(countdownShows(run, 1)) << run.dump();
    // Run again, ended again at once: the second wait is longer.
    ASSERT_TRUE(countdownShows(run, 2)) << run.dump();
    EXPECT_EQ(linesIn(runs), 2);
    EXPECT_TRUE(endBySignal(run));
}

INSTANTIATE_TEST_SUITE_P(LineReopen, CommandThatFails,
                         testing::Values(CommandFailure{"ExitStatusThree", "exit 3"},
                                         CommandFailure{"KilledBySignal", "kill -TERM $$"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that is left down: how it ends, and what shows that it was tried once only.
struct LeftDown {
    enum How { CommandExitingWithZero, TcpHostClosingAfterBye, ResetWithReconnectOff };
    const char* name;
    How how;
};

void PrintTo(const LeftDown& end, std::ostream* out) {
    *out << end.name;
}

class LineLeftDown : public testing::TestWithParam<LeftDown> {};

TEST_P(LineLeftDown, StaysDownWithoutCountdownOrTry) {
    Chat3Run files;
    std::string runs = files.directory() + "/runs";
    LoginHost host("guest", "secret");
    bool command = GetParam().how == LeftDown::CommandExitingWithZero;
    Chat3Options options =
        lineTo(command ? "exec:echo run >> " + runs + "; exit 0" : "tcp:" + host.address());
    if (GetParam().how == LeftDown::ResetWithReconnectOff) options.arguments = {"quiet"};
    Chat3Run chat(options);
    writeConfigFile(chat, "[quiet]\nline = tcp:" + host.address() + "\nreconnect = off\n");
    chat.start();
    auto triesSoFar = [&] { return command ? linesIn(runs) : host.connections(); };
    if (!command) {
        ASSERT_TRUE(host.accept(chat));
        ASSERT_TRUE(chat.waitForChatScreen());
        host.send("bye\r\n");
        ASSERT_TRUE(chat.waitForScreenContains("bye"));
        if (GetParam().how == LeftDown::ResetWithReconnectOff)
            host.reset();
        else
            host.closeInOrder();
    }
    ASSERT_TRUE(lineEndNoticeShownAndGone(chat)) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    // Longer than the first wait of a reopen and its try.
    EXPECT_FALSE(chat.waitFor([&] { return rowHas(chat, 22, "再接続まで") || triesSoFar() > 1; },
                              2500ms, "a countdown or another try"));
    EXPECT_EQ(chat.row(22), "切断＞");
    EXPECT_EQ(triesSoFar(), 1);
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(
    Line, LineLeftDown,
    testing::Values(LeftDown{"CommandExitingWithZero", LeftDown::CommandExitingWithZero},
                    LeftDown{"TcpHostClosingAfterBye", LeftDown::TcpHostClosingAfterBye},
                    LeftDown{"ResetWithReconnectOff", LeftDown::ResetWithReconnectOff}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
