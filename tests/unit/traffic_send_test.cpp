// The send path against a fake host on a pseudo-terminal: the line and its CR
// go out, the echo is swallowed, other traffic in between is shown, the echo
// wait adapts, and offline mode echoes by itself.
#include "traffic_test_support.h"

#include "services/clock.h"
#include "services/event_wait.h"
#include "services/serial_line.h"

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace chat3;
using namespace chat3::testing;

namespace {

// The host end of the line: a thread that collects what the program sends
// and, when a CR arrives, answers with the reply it was given.
class FakeHost {
public:
    bool open() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        slave_ = ptsname(master_);
        return true;
    }
    const std::string& slaveName() const { return slave_; }
    // What to write back after each CR, in order; an empty reply writes nothing.
    void reply(std::vector<std::string> replies) {
        replies_ = std::move(replies);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void write(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    ~FakeHost() {
        stop();
        if (master_ >= 0) ::close(master_);
    }

private:
    void run() {
        std::size_t next = 0;
        while (running_) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) continue;
            char buffer[256];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(mutex_);
                    received_ += buffer[i];
                }
                if (buffer[i] == '\r' && next < replies_.size()) write(replies_[next++]);
            }
        }
    }
    int master_ = -1;
    std::string slave_;
    std::vector<std::string> replies_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::string received_;
};

class SendPath : public TrafficTest {
protected:
    void SetUp() override {
        TrafficTest::SetUp();
        ASSERT_TRUE(host_.open());
        setenv("CHAT3_PORT0", host_.slaveName().c_str(), 1);
        services::setSerialPort(0);
        services::openSerialLine();
        ASSERT_TRUE(services::serialLineOpen());
        EnvironmentRecord.echoSetting = 0;
    }
    void TearDown() override {
        host_.stop();
        services::closeSerialLine(0);
        unsetenv("CHAT3_PORT0");
        TrafficTest::TearDown();
    }
    // Runs the receive path until the condition holds or 3 seconds pass.
    bool receiveUntil(const std::function<bool()>& condition) {
        int64_t end = services::monotonicMilliseconds() + 3000;
        while (!condition()) {
            if (services::monotonicMilliseconds() > end) return false;
            if (pollReceiveBurst(256) == 0) services::waitForEvent(50);
        }
        return true;
    }
    FakeHost host_;
};

TEST_F(SendPath, EchoIsSwallowedAndTheRemarkShown) {
    host_.reply({"hello\r\n[1:2:ME]hello\r\n"});
    sendLine("hello");
    EXPECT_EQ(LastSentLine.view(), "hello");
    ASSERT_TRUE(receiveUntil([] { return trimmedRow(21) == "[1:2:ME]hello"; }));
    EXPECT_EQ(trimmedRow(20), "");
    EXPECT_EQ(host_.received(), "hello\r");
    EXPECT_EQ(OwnHandle.view(), padded("ME", 20));
    EXPECT_EQ(echoTimeout, 5);
}

TEST_F(SendPath, OtherTrafficBeforeTheEchoIsShownAndTheEchoStillSwallowed) {
    host_.reply({"[1:2:X]other\r\nhello\r\n"});
    sendLine("hello");
    EXPECT_EQ(trimmedRow(21), "[1:2:X]other");
    // The whole echo was taken by the matching: nothing of it is left over.
    EXPECT_EQ(pollReceiveBurst(256), 0);
    EXPECT_TRUE(ReceiveLine.empty());
}

TEST_F(SendPath, EchoWaitShortensAfterASilentHostAndRecovers) {
    host_.reply({"", "second\r\n"});
    echoTimeout = 1; // keeps the silent wait short; the adaptation is what counts
    sendLine("first");
    EXPECT_EQ(echoTimeout, 2);
    sendLine("second");
    EXPECT_EQ(echoTimeout, 5);
    EXPECT_EQ(host_.received(), "first\rsecond\r");
}

// Bytes taken from the line in runs build the same line as characters handed
// over one at a time: the line's limit, a two-byte character that no longer
// fits, escape sequences and dropped control bytes.
TEST_F(SendPath, RunsFromTheLineBuildTheSameLineAsSingleCharacters) {
    const std::string cases[] = {
        std::string(300, 'x'),
        std::string(255, 'a') + "\x88\x9f" + "b",
        "ab\x1b[1mcd\x88\x9f\x1b"
        "\x88"
        "Aef\x01\x02gh",
        "\x88\x9f\x1b[" + std::string(20, '1') + "m" + std::string(240, 'z') + "\x88\x9f\x88\x9f",
    };
    for (const std::string& text : cases) {
        clearReceiveLine();
        feedHost(text);
        std::string expected = ReceiveLine.str();
        clearReceiveLine();
        host_.write(text);
        EXPECT_TRUE(receiveUntil([&] { return ReceiveLine.view() == expected; })) << expected;
        // What did not fit is taken along with the line's end.
        host_.write("\n");
        EXPECT_TRUE(receiveUntil([] { return ReceiveLine.empty(); }));
    }
}

TEST_F(SendPath, WithoutEchoNothingIsReadBack) {
    EnvironmentRecord.echoSetting = 1;
    host_.reply({"hello\r\n"});
    sendLine("hello");
    // The host's copy is left to the receive path, which shows it as a host line.
    ASSERT_TRUE(receiveUntil([] { return trimmedRow(21) == "hello"; }));
}

TEST_F(SendPath, EmptyLineIsALoneCr) {
    EnvironmentRecord.echoSetting = 1;
    host_.reply({});
    sendLine("");
    services::flushSend();
    int64_t end = services::monotonicMilliseconds() + 3000;
    while (host_.received().empty() && services::monotonicMilliseconds() < end) services::wait(10);
    EXPECT_EQ(host_.received(), "\r");
}

TEST_F(SendPath, ArrivingLineIsCompletedBeforeSending) {
    host_.reply({"hello\r\n"});
    host_.write("incoming li");
    ASSERT_TRUE(receiveUntil([] { return ReceiveLine.view() == "incoming li"; }));
    host_.write("ne\r\n");
    sendLine("hello");
    EXPECT_EQ(trimmedRow(21), "incoming line");
    EXPECT_EQ(host_.received(), "hello\r");
}

TEST_F(SendPath, SendLineAndWaitReturnsOnceTheNextLineArrived) {
    EnvironmentRecord.echoSetting = 1;
    host_.reply({"answer\r\n"});
    EXPECT_TRUE(sendLineAndWait("question"));
    EXPECT_EQ(trimmedRow(21), "answer");
}

TEST_F(SendPath, ReceivingTakesOnlyWholeCharactersAndSkipsSplitSequences) {
    host_.write("ab\x82");
    ASSERT_TRUE(receiveUntil([] { return ReceiveLine.view() == "ab"; }));
    // The lead byte waits in the ring for its trail.
    EXPECT_FALSE(pollReceive());
    EXPECT_EQ(ReceiveLine.view(), "ab");
    host_.write("\xA0\x1b[1;3");
    ASSERT_TRUE(receiveUntil([] { return SkippingEscape; }));
    EXPECT_EQ(ReceiveLine.view(), "ab\x82\xA0");
    host_.write("1mcd\r\n");
    ASSERT_TRUE(receiveUntil([] { return ReceiveLine.empty(); }));
    EXPECT_EQ(trimmedRow(21), "ab\x82\xA0"
                              "cd");
}

TEST_F(SendPath, ReceivingKeepsTheLinesOfOneBurstApartAndDropsWhatOverflowsALine) {
    // 300 bytes of one line: what is past the line's 256 is dropped, and the
    // lines after it in the same burst arrive whole.
    std::string longLine(254, 'x');
    longLine += "\x82\xA0\x82\xA2yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
    host_.write(longLine + "\r\nsecond\r\nthird\r\n");
    ASSERT_TRUE(receiveUntil([] { return trimmedRow(21) == "third"; }));
    EXPECT_EQ(trimmedRow(20), "second");
    // The long line took rows 18 and 19 in pieces of 79 columns and more:
    // its 256 bytes are x * 254 and the first two-byte character.
    std::string shown;
    for (int row = 15; row <= 19; ++row) shown += trimmedRow(row);
    EXPECT_EQ(shown, std::string(254, 'x') + "\x82\xA0");
}

// Bytes taken from the ring in runs end up where taking them one character at
// a time puts them: a lead byte pairs with the byte after it whatever that
// is, a control byte that is no second byte acts, and a lead byte that ends
// what has arrived waits for its second byte.
TEST_F(SendPath, ControlBytesInRunsActOrPairAsOneCharacterAtATime) {
    const std::string a = "\x88\x9F"; // 亜: its second byte could begin a character too
    const std::string cases[] = {
        "plain\r\n",
        "ab\x88\r\ncd\r\n", // the CR is the lead byte's second byte
        a + a + "\x88\nnext\r\n",
        "x" + a + a + a + "\x88\x0A" + a + "\r\n",
        "\x1b[31mred\x1b[0m" + a + "\r\n",
        std::string(300, '\x88') + "\r\n",
        "[1:2:" + a + "]" + a + "\x07" + a + "\tx\r\n",
    };
    std::string all;
    for (const std::string& c : cases) all += c;
    all += "END\r\n";
    host_.write(all);
    ASSERT_TRUE(receiveUntil([] { return trimmedRow(21) == "END"; }));
    auto byRuns = services::ScreenMemory;

    services::resetScreenMemory();
    chooseSingleLayout();
    for (std::size_t i = 0; i < all.size();) {
        auto first = static_cast<uint8_t>(all[i]);
        uint16_t ch = first;
        if (isLeadByte(first))
            ch = static_cast<uint16_t>(ch << 8 | static_cast<uint8_t>(all[i + 1]));
        i += isLeadByte(first) ? 2 : 1;
        processReceivedChar(ch);
    }
    ASSERT_EQ(trimmedRow(21), "END");
    for (int row = 2; row <= 21; ++row)
        EXPECT_EQ(services::ScreenMemory[row - 1], byRuns[row - 1]) << "row " << row;
}

TEST_F(TrafficTest, OfflineTheLineComesBackAsARemark) {
    OfflineMode = 1;
    chooseMultiLayout(2);
    sendLine("hello");
    EXPECT_EQ(RemarkText.view(), "hello");
    EXPECT_EQ(OwnHandle.view(), padded("handle", 20));
    EXPECT_EQ(WindowSlots[1].handle.view(), padded("handle", 20));
    chooseSingleLayout();
    EXPECT_EQ(trimmedRow(21), "[::handle]hello");

    sendLine("");
    EXPECT_EQ(trimmedRow(21), "[::handle]hello"); // an empty line shows nothing
}

TEST_F(TrafficTest, OfflineSendLineAndWaitReportsEscape) {
    OfflineMode = 1;
    EXPECT_TRUE(sendLineAndWait("one"));
    services::PendingKey = 27;
    EXPECT_FALSE(sendLineAndWait("two"));
    EXPECT_EQ(services::PendingKey, 0);
}

} // namespace
