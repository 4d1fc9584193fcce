// The real chat3-host binary, driven over its TCP, telnet and pseudo-terminal lines. Every
// wait has a time-out; nothing sleeps for a fixed time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TimeoutMs = 5000;

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes from a descriptor, read on demand until a deadline.
struct Reader {
    int fd = -1;
    std::string buffer;

    // Reads more until the buffer contains text; false at the time-out or end of data.
    bool waitFor(std::string_view text, int timeoutMs = TimeoutMs) {
        long long deadline = nowMs() + timeoutMs;
        while (buffer.find(text) == std::string::npos) {
            long long left = deadline - nowMs();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            ssize_t count = read(fd, chunk, sizeof chunk);
            if (count <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(count));
        }
        return true;
    }

    // The next line up to the end given, without it; nothing at the time-out.
    std::optional<std::string> line(std::string_view end = "\r\n") {
        if (!waitFor(end)) return std::nullopt;
        std::size_t at = buffer.find(end);
        std::string result = buffer.substr(0, at);
        buffer.erase(0, at + end.size());
        return result;
    }

    // Drops lines until one that contains text; false when none comes in time.
    bool skipPast(std::string_view text) {
        while (auto next = line())
            if (next->find(text) != std::string::npos) return true;
        return false;
    }
};

class HostBinary : public ::testing::Test {
protected:
    pid_t pid = -1;
    Reader output;
    std::vector<int> sockets;

    void start(std::vector<std::string> arguments) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(CHAT3_HOST_BINARY));
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(CHAT3_HOST_BINARY, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        output.fd = pipeFds[0];
    }

    // The value printed for CHAT3_PORT0.
    std::string portValue() {
        std::optional<std::string> line = output.line("\n");
        if (!line || line->rfind("CHAT3_PORT0=", 0) != 0) return {};
        return line->substr(12);
    }

    int connectTo(const std::string& value) {
        int port = std::stoi(value.substr(value.rfind(':') + 1));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        sockets.push_back(fd);
        return fd;
    }

    static void sendBytes(int fd, std::string_view bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The exit status once the host has ended (its stdout closes then); -1 at the time-out.
    int exitStatus() {
        if (output.waitFor("\x01never\x01")) return -1;
        int status = 0;
        for (long long deadline = nowMs() + TimeoutMs; nowMs() < deadline;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10); // the child is closing down; its stdout is already closed
        }
        return -1;
    }

    void TearDown() override {
        for (int fd : sockets) close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output.fd >= 0) close(output.fd);
    }
};

TEST_F(HostBinary, TcpClientsGetTheEchoAndTheBroadcast) {
    start({"--tcp", "0", "--quiet", "--seed", "5", "--pace", "600000"});
    std::string value = portValue();
    ASSERT_EQ(value.rfind("tcp:127.0.0.1:", 0), 0u) << value;
    Reader first{connectTo(value), {}};
    ASSERT_GE(first.fd, 0);
    ASSERT_TRUE(first.skipPast("guest1"));
    Reader second{connectTo(value), {}};
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(second.skipPast("guest2"));
    ASSERT_TRUE(first.skipPast("guest2"));

    sendBytes(first.fd, "/ECHO_ON\r");
    std::optional<std::string> reply = first.line();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("ECHO_ON|", 0), 0u) << *reply;

    sendBytes(first.fd, "hello\r");
    EXPECT_EQ(first.line(), "hello");
    EXPECT_EQ(first.line(), "[21:00:guest1]hello");
    EXPECT_EQ(second.line(), "[21:00:guest1]hello");

    kill(pid, SIGTERM);
    int status = exitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostBinary, TelnetNegotiatesBinaryAndDoublesIac) {
    start({"--telnet", "0", "--quiet", "--seed", "1", "--pace", "600000"});
    std::string value = portValue();
    ASSERT_EQ(value.rfind("telnet:127.0.0.1:", 0), 0u) << value;
    Reader client{connectTo(value), {}};
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(client.waitFor("guest1"));
    for (std::string_view offer : {"\xff\xfb\x00", "\xff\xfd\x00", "\xff\xfb\x01", "\xff\xfb\x03"})
        EXPECT_NE(client.buffer.find(std::string(offer.data(), 3)), std::string::npos);
    client.buffer.clear();

    // Agree to BINARY both ways, then send a 0xFF byte, escaped as the protocol wants.
    sendBytes(client.fd, std::string("\xff\xfd\x00\xff\xfb\x00", 6));
    sendBytes(client.fd, "/ECHO_ON\r");
    ASSERT_TRUE(client.skipPast("ECHO_ON|"));
    sendBytes(client.fd, "a\xff\xff"
                         "b\r");
    EXPECT_EQ(client.line(), "a\xff\xff"
                             "b");
}

TEST_F(HostBinary, PseudoTerminalHangUpEndsTheHost) {
    start({"--pty", "--quiet", "--handle", "tester"});
    std::string path = portValue();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    Reader line{open(path.c_str(), O_RDWR | O_NOCTTY), {}};
    ASSERT_GE(line.fd, 0);
    ASSERT_TRUE(line.skipPast("tester"));
    // The line arrives raw: CR stays CR and the host's output is not echoed back to it.
    sendBytes(line.fd, "hi\r");
    std::optional<std::string> remark = line.line();
    ASSERT_TRUE(remark);
    EXPECT_EQ(remark->size(), 16u) << *remark;
    EXPECT_EQ(remark->substr(0, 1) + remark->substr(3, 1) + remark->substr(6), "[::tester]hi");
    close(line.fd);
    int status = exitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostBinary, PseudoTerminalReopenedAtOnceKeepsTheHost) {
    // A terminal changing its line speed closes and reopens the line straight away.
    start({"--pty", "--tcp", "0", "--quiet", "--handle", "tester"});
    std::string path = portValue();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    Reader watcher{connectTo(portValue()), {}};
    ASSERT_GE(watcher.fd, 0);
    ASSERT_TRUE(watcher.skipPast("guest1"));
    Reader first{open(path.c_str(), O_RDWR | O_NOCTTY), {}};
    ASSERT_GE(first.fd, 0);
    ASSERT_TRUE(first.skipPast("tester"));
    close(first.fd);
    // The host has seen the hang-up once the watcher hears of it.
    ASSERT_TRUE(watcher.skipPast("tester"));
    ASSERT_TRUE(watcher.skipPast("tester"));
    Reader line{open(path.c_str(), O_RDWR | O_NOCTTY), {}};
    ASSERT_GE(line.fd, 0);
    sendBytes(line.fd, "again\r");
    EXPECT_TRUE(line.skipPast(":tester]again"));
    close(line.fd);
}

TEST_F(HostBinary, StayKeepsThePseudoTerminalForTheNextUserBesideTcp) {
    start({"--pty", "--tcp", "0", "--quiet", "--stay", "--seed", "2", "--pace", "600000"});
    std::string path = portValue();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    std::string value = portValue();
    // A TCP user in the same room sees the pseudo-terminal's users come and go.
    Reader watcher{connectTo(value), {}};
    ASSERT_GE(watcher.fd, 0);
    ASSERT_TRUE(watcher.skipPast("guest1"));
    for (const char* handle : {"guest2", "guest3"}) {
        Reader line{open(path.c_str(), O_RDWR | O_NOCTTY), {}};
        ASSERT_GE(line.fd, 0);
        ASSERT_TRUE(line.skipPast(handle));
        ASSERT_TRUE(watcher.skipPast(handle));
        sendBytes(line.fd, "hi\r");
        EXPECT_EQ(watcher.line(), std::string("[21:00:") + handle + "]hi");
        close(line.fd);
        ASSERT_TRUE(watcher.skipPast(handle)) << "the hang-up is announced";
    }
}

} // namespace
