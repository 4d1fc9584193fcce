// The edges of a line's life: what was arriving when a line ended, what a reopened line receives
// from its first byte, a connection the program cuts off, a command's terminal set up as a
// terminal emulator sets one up, hosts that end their lines with a bare CR, inherited
// descriptors that cannot be the line, and an unfinished host line longer than a row.

#include "loopback_server.h"
#include "traffic_support.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

using Clock = std::chrono::steady_clock;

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

} // namespace
} // namespace chat3::e2e
