// chat3 against the demo host over TCP: the simulated members talk, the user's remark comes
// back from the room exactly once (with and without the host's echo), and "/U" lists the room.

#include "traffic_support.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace chat3::e2e {
namespace {

// chat3-host as a child process, ended with SIGTERM afterwards. It prints the value for
// CHAT3_PORT0 as its first line.
class DemoHostProcess {
public:
    explicit DemoHostProcess(std::vector<std::string> arguments) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = std::string(CHAT3_BINARY_DIR) + "/chat3-host";
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (failed != 0) throw std::runtime_error("cannot start " + program);
        output_ = out[0];
    }
    ~DemoHostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    DemoHostProcess(const DemoHostProcess&) = delete;
    DemoHostProcess& operator=(const DemoHostProcess&) = delete;

    // The first line printed, "CHAT3_PORT0=..." with the port, or "" after the time-out.
    std::string portSetting() {
        std::string printed;
        auto deadline = std::chrono::steady_clock::now() + DefaultTimeout;
        while (printed.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd readable{output_, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<size_t>(n));
        }
        size_t end = printed.find('\n');
        if (end == std::string::npos || !printed.starts_with("CHAT3_PORT0=tcp:127.0.0.1:"))
            return "";
        return printed.substr(0, end);
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

class Demo : public testing::Test {
protected:
    void startChat(int echoSetting) {
        std::string port = host.portSetting();
        ASSERT_FALSE(port.empty()) << "chat3-host printed no port";
        Chat3Options options = withLocalTime();
        options.environment.push_back(port);
        chat = std::make_unique<Chat3Run>(options);
        TrafficSettings settings;
        settings.echoSetting = echoSetting;
        writeSettings(*chat, settings);
        started = std::time(nullptr);
        chat->start();
        ASSERT_TRUE(chat->waitForChatScreen());
        // The room greets the newcomer by its handle.
        static const std::regex entered(R"(\*\*\* (guest\d+) さんが入室しました \*\*\*)");
        ASSERT_TRUE(chat->waitFor(
            [&] {
                for (int row = 1; row <= 21; ++row) {
                    std::smatch match;
                    std::string text = chat->row(row);
                    if (std::regex_match(text, match, entered)) {
                        handle = match[1];
                        return true;
                    }
                }
                return false;
            },
            DefaultTimeout, "the notice of the user's entry"));
    }
    // Rows 1 to 21 whose text matches.
    int rowMatching(const std::regex& pattern) const {
        for (int row = 1; row <= 21; ++row)
            if (std::regex_match(chat->row(row), pattern)) return row;
        return 0;
    }
    testing::AssertionResult waitForRowMatching(const std::string& pattern) {
        std::regex compiled(pattern);
        return chat->waitFor([&] { return rowMatching(compiled) != 0; }, DefaultTimeout,
                             "a row matching " + pattern);
    }
    void say(const std::string& text) {
        chat->type(text);
        ASSERT_TRUE(chat->waitForTextAt(22, 7, text));
        chat->key(Key::Enter);
    }
    // Ends chat3 through the exit confirmation and returns its log.
    std::vector<std::string> finish() {
        int code = -1;
        EXPECT_TRUE(exitNormally(*chat, code));
        EXPECT_EQ(code, 0);
        return logLines(logOfRun(*chat, started));
    }
    static size_t countLines(const std::vector<std::string>& lines, const std::regex& pattern) {
        size_t count = 0;
        for (const std::string& line : lines) count += std::regex_match(line, pattern) ? 1 : 0;
        return count;
    }

    DemoHostProcess host{{"--tcp", "0", "--seed", "3", "--pace", "200"}};
    std::unique_ptr<Chat3Run> chat;
    std::string handle;
    std::time_t started = 0;
};

TEST_F(Demo, MembersTalkAndTheUsersRemarkComesBackOnce) {
    ASSERT_NO_FATAL_FAILURE(startChat(1));
    // A member's remark, in the room's form [HH:MM:handle]text.
    ASSERT_TRUE(waitForRowMatching(R"(\[\d\d:\d\d:(?!)" + handle + R"(\])[^\]]+\].+)"));
    ASSERT_NO_FATAL_FAILURE(say("hello room"));
    ASSERT_TRUE(waitForRowMatching(R"(\[\d\d:\d\d:)" + handle + R"(\]hello room)"));

    std::vector<std::string> log = finish();
    EXPECT_EQ(countLines(log, std::regex(R"(\[\d\d:\d\d:)" + handle + R"(\]hello room)")), 1u);
    EXPECT_EQ(countLines(log, std::regex(".*hello room.*")), 1u);
}

// The host echoes once asked to; chat3 set to expect the echo swallows it, so the remark the
// room sends back is all that shows.
TEST_F(Demo, WithTheHostsEchoTheOwnRemarkAppearsOnce) {
    ASSERT_NO_FATAL_FAILURE(startChat(0));
    ASSERT_NO_FATAL_FAILURE(say("/ECHO_ON"));
    ASSERT_TRUE(waitForRowMatching("ECHO_ON\\|エコーを設定しました \\[ON\\]"));
    ASSERT_NO_FATAL_FAILURE(say("hello echo"));
    ASSERT_TRUE(waitForRowMatching(R"(\[\d\d:\d\d:)" + handle + R"(\]hello echo)"));
    EXPECT_EQ(rowMatching(std::regex("hello echo")), 0) << chat->dump();

    std::vector<std::string> log = finish();
    EXPECT_EQ(countLines(log, std::regex(".*hello echo.*")), 1u);
    EXPECT_EQ(countLines(log, std::regex(R"(\[\d\d:\d\d:)" + handle + R"(\]hello echo)")), 1u);
}

TEST_F(Demo, SlashUListsTheRoom) {
    ASSERT_NO_FATAL_FAILURE(startChat(1));
    ASSERT_NO_FATAL_FAILURE(say("/U"));
    ASSERT_TRUE(waitForRowMatching("--- 以上 \\d+ 名 ---"));

    // The whole list, from the log: its heading, one line per user, the count at the end.
    std::vector<std::string> log = finish();
    size_t heading = 0;
    while (heading < log.size() && log[heading] != "NO  CH  ID        HANDLE") ++heading;
    ASSERT_LT(heading, log.size());
    static const std::regex entry(R"( ?\d+   0  [A-Z]{3}[-\d]{5}  (.+))");
    static const std::regex footer(R"(--- 以上 (\d+) 名 ---)");
    std::vector<std::string> listed;
    std::smatch match;
    size_t at = heading + 1;
    for (; at < log.size() && std::regex_match(log[at], match, entry); ++at)
        listed.push_back(match[1]);
    ASSERT_LT(at, log.size());
    ASSERT_TRUE(std::regex_match(log[at], match, footer)) << log[at];
    EXPECT_EQ(std::stoul(match[1]), listed.size());
    EXPECT_GE(listed.size(), 2u); // the user and the members present
    EXPECT_EQ(listed.front(), handle);
}

} // namespace
} // namespace chat3::e2e
