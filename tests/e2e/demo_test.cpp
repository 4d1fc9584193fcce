// chat3 against the demo host over TCP: the simulated members talk, the user's remark comes
// back from the room exactly once (with and without the host's echo), and "/U" lists the room.

#include "demo_host.h"
#include "traffic_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace chat3::e2e {
namespace {

// A room remark "[HH:MM:handle]text", taken apart; empty handle when the line is none.
struct RoomRemark {
    std::string handle;
    std::string text;
};

RoomRemark roomRemark(std::string_view line) {
    auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    if (line.size() < 8 || line[0] != '[' || !digit(1) || !digit(2) || line[3] != ':' ||
        !digit(4) || !digit(5) || line[6] != ':')
        return {};
    size_t close = line.find(']', 7);
    if (close == std::string_view::npos || close == 7) return {};
    return {std::string(line.substr(7, close - 7)), std::string(line.substr(close + 1))};
}

// The number in "--- 以上 N 名 ---", or -1 when the line is not that footer.
int userListCount(std::string_view line) {
    const std::string front = "--- 以上 ", back = " 名 ---";
    if (!line.starts_with(front) || !line.ends_with(back)) return -1;
    std::string_view number = line.substr(front.size(), line.size() - front.size() - back.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return std::stoi(std::string(number));
}

// The handle of a user-list entry of this room, " 1   0  GST10001  guest1"; "" if none.
std::string listedHandle(std::string_view line) {
    if (line.size() <= 18 || line[1] < '0' || line[1] > '9' || line.substr(2, 2) != "  " ||
        line.substr(4, 4) != " 0  " || line.substr(16, 2) != "  ")
        return "";
    return std::string(line.substr(18));
}

class Demo : public testing::Test {
protected:
    void startChat(int echoSetting) {
        std::string line = host.line();
        ASSERT_TRUE(line.starts_with("tcp:127.0.0.1:")) << "chat3-host printed no port";
        Chat3Options options = withLocalTime();
        options.environment.push_back("CHAT3_PORT0=" + line);
        chat = std::make_unique<Chat3Run>(options);
        TrafficSettings settings;
        settings.echoSetting = echoSetting;
        writeSettings(*chat, settings);
        started = std::time(nullptr);
        chat->start();
        ASSERT_TRUE(chat->waitForChatScreen());
        // The room greets the newcomer by its handle.
        const std::string front = "*** guest", back = " さんが入室しました ***";
        ASSERT_TRUE(chat->waitFor(
            [&] {
                for (int row = 1; row <= 21; ++row) {
                    std::string text = chat->row(row);
                    if (text.starts_with(front) && text.ends_with(back)) {
                        handle = text.substr(4, text.size() - 4 - back.size());
                        return true;
                    }
                }
                return false;
            },
            DefaultTimeout, "the notice of the user's entry"));
    }
    // The first of rows 1 to 21 for which the test holds, 0 if none.
    int rowWhere(const std::function<bool(const std::string&)>& test) const {
        for (int row = 1; row <= 21; ++row)
            if (test(chat->row(row))) return row;
        return 0;
    }
    testing::AssertionResult waitForRowWhere(const std::function<bool(const std::string&)>& test,
                                             std::string_view what) {
        return chat->waitFor([&] { return rowWhere(test) != 0; }, DefaultTimeout, what);
    }
    // A test for the user's own remark with this text.
    std::function<bool(const std::string&)> ownRemark(const std::string& text) const {
        return [this, text](const std::string& line) {
            RoomRemark remark = roomRemark(line);
            return remark.handle == handle && remark.text == text;
        };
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
    static size_t countLines(const std::vector<std::string>& lines,
                             const std::function<bool(const std::string&)>& test) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), test));
    }
    static std::function<bool(const std::string&)> containing(const std::string& text) {
        return [text](const std::string& line) { return line.find(text) != std::string::npos; };
    }

    DemoHostProcess host{{"--tcp", "0", "--seed", "3", "--pace", "200"}};
    std::unique_ptr<Chat3Run> chat;
    std::string handle;
    std::time_t started = 0;
};

TEST_F(Demo, MembersTalkAndTheUsersRemarkComesBackOnce) {
    ASSERT_NO_FATAL_FAILURE(startChat(1));
    ASSERT_TRUE(waitForRowWhere(
        [&](const std::string& line) {
            RoomRemark remark = roomRemark(line);
            return !remark.handle.empty() && remark.handle != handle && !remark.text.empty();
        },
        "a member's remark"));
    ASSERT_NO_FATAL_FAILURE(say("hello room"));
    ASSERT_TRUE(waitForRowWhere(ownRemark("hello room"), "the user's remark from the room"));

    std::vector<std::string> log = finish();
    EXPECT_EQ(countLines(log, ownRemark("hello room")), 1u);
    EXPECT_EQ(countLines(log, containing("hello room")), 1u);
}

// The host echoes once asked to; chat3 set to expect the echo swallows it, so the remark the
// room sends back is all that shows.
TEST_F(Demo, WithTheHostsEchoTheOwnRemarkAppearsOnce) {
    ASSERT_NO_FATAL_FAILURE(startChat(0));
    ASSERT_NO_FATAL_FAILURE(say("/ECHO_ON"));
    ASSERT_TRUE(waitForRowWhere(
        [](const std::string& line) { return line == "ECHO_ON|エコーを設定しました [ON]"; },
        "the host's reply to /ECHO_ON"));
    ASSERT_NO_FATAL_FAILURE(say("hello echo"));
    ASSERT_TRUE(waitForRowWhere(ownRemark("hello echo"), "the user's remark from the room"));
    EXPECT_EQ(rowWhere([](const std::string& line) { return line == "hello echo"; }), 0)
        << chat->dump();

    std::vector<std::string> log = finish();
    EXPECT_EQ(countLines(log, containing("hello echo")), 1u);
    EXPECT_EQ(countLines(log, ownRemark("hello echo")), 1u);
}

TEST_F(Demo, SlashUListsTheRoom) {
    ASSERT_NO_FATAL_FAILURE(startChat(1));
    ASSERT_NO_FATAL_FAILURE(say("/U"));
    ASSERT_TRUE(waitForRowWhere([](const std::string& line) { return userListCount(line) > 0; },
                                "the end of the user list"));

    // The whole list, from the log: its heading, one line per user, the count at the end.
    std::vector<std::string> log = finish();
    size_t at = 0;
    while (at < log.size() && log[at] != "NO  CH  ID        HANDLE") ++at;
    ASSERT_LT(at, log.size());
    std::vector<std::string> listed;
    for (++at; at < log.size() && !listedHandle(log[at]).empty(); ++at)
        listed.push_back(listedHandle(log[at]));
    ASSERT_LT(at, log.size());
    EXPECT_EQ(userListCount(log[at]), static_cast<int>(listed.size())) << log[at];
    EXPECT_GE(listed.size(), 2u); // the user and the members present
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), handle);
}

} // namespace
} // namespace chat3::e2e
