// The serial line over a real pseudo-terminal, a loopback TCP server and a
// telnet server started by the test: bytes both ways, the flow-control marks,
// half characters, the port state put back at close, a hang-up reported once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/service_layer.h"

using namespace chat3;
using namespace chat3::services;

namespace {

// Services the line until the condition holds or five seconds pass.
template <class Condition> bool serviceUntil(Condition condition) {
    // The condition is tested before the clock, so one that already holds returns at once without
    // servicing the line. Each pass waits at most 20 ms, so a condition that no event announces is
    // still noticed soon.
    int64_t end = monotonicMilliseconds() + 5000;
    while (!condition()) {
        if (monotonicMilliseconds() > end) return false;
        waitForEvent(20);
        serviceLine();
    }
    return true;
}

// Everything the peer has sent within the time-out, until `enough` holds.
template <class Enough> std::string readPeer(int fd, Enough enough) {
    std::string got;
    int64_t end = monotonicMilliseconds() + 5000;
    // Both ends of the line live in this one thread, so every pass services the line before it
    // polls the peer; otherwise a reply the line still has to make, such as a telnet answer, would
    // get no chance to go out.
    while (!enough(got) && monotonicMilliseconds() < end) {
        serviceLine();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of stream or a read error ends the loop early. The caller gets what came so far,
            // and its own comparison shows what is lacking.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// An ASSERT in a helper leaves only the helper, not the test that called it. A literal passed here
// ends at its first NUL, so bytes with a zero in them need an explicit length.
void writePeer(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        ::setenv("CHAT3_PORT0", name, 1);
        // The settings are taken before the line is opened for the first time; the close tests
        // compare against them.
        ASSERT_EQ(tcgetattr(slave_, &found_), 0);
        loadSerialDefaults();
        setSerialPort(0);
        // This has to follow loadSerialDefaults, which sets the speed to 300 and would undo it.
        setSerialSpeed(9600);
        setReceiveTimeout(2000);
    }
    void TearDown() override {
        closeSerialLine(1);
        restoreSerialPort();
        // The hang-up test closes the master itself and leaves -1 here, so that a descriptor is
        // not closed twice.
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
        ::unsetenv("CHAT3_PORT0");
    }
    int master_ = -1;
    int slave_ = -1;
    termios found_{};
};

TEST_F(PtyLine, BytesBothWaysAndRawMode) {
    openSerialLine();
    ASSERT_TRUE(serialLineOpen());
    termios now{};
    // The settings belong to the terminal, not to a descriptor, so what openSerialLine set through
    // its own descriptor can be read through the test's slave_.
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    // With ICANON off, bytes arrive without waiting for a newline; with ECHO off, what the master
    // writes does not come back to it and mix with the text sent.
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(now.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(cfgetospeed(&now), B9600);

    sendTextLine("hello\xFF");
    // Five letters, the 0xFF and the carriage return that sendTextLine adds make the 7 bytes
    // waited for. A 0xFF is not doubled here, as it is on a telnet line.
    EXPECT_EQ(readPeer(master_, [](const std::string& s) { return s.size() >= 7; }), "hello\xFF\r");
    writePeer(master_, "\x88");
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 1; }));
    EXPECT_EQ(receivedCharReady(), 0) << "only a lead byte is waiting";
    // The 'A' (0x41) completes the waiting 0x88 to the character 0x8841, and 'x' stays behind as a
    // single byte.
    writePeer(master_, "Ax");
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 3; }));
    EXPECT_EQ(receivedCharReady(), 1);
    EXPECT_EQ(receiveChar(), 0x8841);
    EXPECT_EQ(receiveByte(), 'x');
    EXPECT_EQ(LastReceived, 'x');

    openSerialLine(); // already open: nothing changes
    EXPECT_EQ(cfgetospeed(&now), B9600);
}

// A read that took all the line held leaves it alone until a wait sees more:
// the bytes that woke a wait are in the ring when it returns, however soon
// they came after that read, and nothing is lost meanwhile.
TEST_F(PtyLine, BytesThatWakeAWaitAreInTheRingWhenItReturns) {
    openSerialLine();
    std::string got;
    // The ring is emptied at the end of each round, so receiveCount starts from 0 and can be
    // compared with the length of this round's text: 8 bytes up to round 9, 9 bytes after it.
    for (int round = 0; round < 20; ++round) {
        std::string bytes = "round " + std::to_string(round) + "\n";
        writePeer(master_, bytes);
        int64_t end = monotonicMilliseconds() + 5000;
        while (receiveCount() < bytes.size() && monotonicMilliseconds() < end) {
            // There is deliberately no serviceLine call in this loop: the wait alone must bring
            // the bytes into the ring, and a call here would hide it if it did not.
            int woke = waitForEvent(1000);
            if (woke & WokeForLine) {
                EXPECT_GT(receiveCount(), 0u) << "round " << round;
            }
        }
        while (receiveCount() > 0) got += static_cast<char>(receiveByte());
    }
    std::string expected;
    for (int round = 0; round < 20; ++round) expected += "round " + std::to_string(round) + "\n";
    EXPECT_EQ(got, expected);
}

// A peek copies the front of the ring without taking it, across the ring's
// end too; a take moves the front on, and both are seen in the change count.
TEST_F(PtyLine, PeekedBytesStayUntilTaken) {
    openSerialLine();
    // The literal is split because a hex escape takes in every hex digit that follows, so the 'c'
    // would become part of \x41. Together the parts give 7 bytes.
    writePeer(master_, "ab\x88\x41"
                       "c\nd");
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 7; }));
    uint8_t run[512];
    auto peek = [&](std::size_t max) {
        std::size_t n = peekReceived(run, max);
        return std::string(reinterpret_cast<char*>(run), n);
    };
    uint64_t changes = receivedFrontChanges();
    // A peek counts bytes, not characters: three bytes end in the middle of the double-byte
    // character, and neither the count nor the change number moves.
    EXPECT_EQ(peek(3), "ab\x88");
    EXPECT_EQ(receiveCount(), 7u);
    EXPECT_EQ(receivedFrontChanges(), changes);
    takeReceived(2);
    EXPECT_EQ(LastReceived, 'b');
    EXPECT_NE(receivedFrontChanges(), changes);
    // Asking for more than is held gives just what is there, here the 5 bytes left of the 7.
    EXPECT_EQ(peek(16), "\x88\x41"
                        "c\nd");
    takeReceived(5);
    EXPECT_EQ(receiveCount(), 0u);
    EXPECT_EQ(LastReceived, 'd');

    // Most of the ring taken, then more than its rest: the copy joins the
    // ring's end and its start in order.
    std::string filler(4000, 'f');
    // With the 7 bytes taken above, these 4000 move the front on by 4007 places before the last
    // text is written.
    writePeer(master_, filler);
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 4000; }));
    std::size_t left = 4000;
    while (left > 0) {
        // The run buffer holds 512 bytes, so the 4000 leave in seven full pieces and one of 416.
        // The loop ends only because a peek gives at least one byte while some are left.
        std::size_t n = peekReceived(run, std::min<std::size_t>(left, sizeof run));
        takeReceived(n);
        left -= n;
    }
    std::string wrapped;
    // The running alphabet makes a lost byte, or two parts joined in the wrong order, show up as a
    // break in the sequence.
    for (int i = 0; i < 300; ++i) wrapped += static_cast<char>('A' + i % 26);
    writePeer(master_, wrapped);
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 300; }));
    EXPECT_EQ(peek(300), wrapped);
}

TEST_F(PtyLine, ReadingStopsAtTheHighMarkAndResumesAtTheLowMark) {
    openSerialLine();
    std::string sent;
    // The text has to be longer than what is read before the line stops, since the later steps
    // need bytes still waiting outside the ring.
    for (int i = 0; i < 6000; ++i) sent += static_cast<char>('a' + i % 26);
    writePeer(master_, sent);
    // One read can carry the count past the mark, so the test asks for at least the high mark and
    // then checks that the ring's size was not exceeded.
    ASSERT_TRUE(serviceUntil([] { return receiveCount() >= ReceiveHighMark; }));
    EXPECT_LE(receiveCount(), ReceiveRingSize);
    EXPECT_FALSE(lineWantsInput());
    EXPECT_EQ(LineErrorFlags & 1, 0) << "nothing is lost";

    std::string received;
    while (receiveCount() > ReceiveLowMark + 1) received += static_cast<char>(receiveByte());
    // The count stands one byte above the low mark. A wait and a service pass must leave it there:
    // once stopped, reading does not resume merely because the count fell below the high mark.
    std::size_t held = receiveCount();
    waitForEvent(5);
    serviceLine();
    EXPECT_EQ(receiveCount(), held) << "still above the low mark";
    received += static_cast<char>(receiveByte()); // exactly the low mark now
    EXPECT_TRUE(lineWantsInput());
    ASSERT_TRUE(serviceUntil([] { return receiveCount() > ReceiveLowMark; }));
    // The number of bytes got ends the loop, not an empty ring, because the ring can run empty
    // between two deliveries.
    while (received.size() < sent.size()) {
        if (receiveCount() == 0) {
            ASSERT_TRUE(serviceUntil([] { return receiveCount() > 0; }));
        }
        received += static_cast<char>(receiveByte());
    }
    EXPECT_EQ(received, sent);
}

TEST_F(PtyLine, PortStateIsPutBackAtClose) {
    openSerialLine();
    // With 0 the whole state comes back, HUPCL included; with 1, as below, that flag stays off.
    // The state is looked at only after both the close and restoreSerialPort.
    closeSerialLine(0);
    restoreSerialPort();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, found_.c_lflag);
    EXPECT_EQ(after.c_iflag, found_.c_iflag);
    EXPECT_EQ(after.c_cflag, found_.c_cflag);

    // Keeping the modem signals leaves HUPCL off so that closing keeps DTR up.
    openSerialLineKeepingFormat();
    termios kept{};
    ASSERT_EQ(tcgetattr(slave_, &kept), 0);
    // SetUp asked for 9600, but this way of opening leaves the speed the port was found with.
    EXPECT_EQ(cfgetospeed(&kept), cfgetospeed(&found_));
    closeSerialLine(1);
    restoreSerialPort();
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, found_.c_lflag);
    EXPECT_EQ(after.c_cflag, found_.c_cflag & ~static_cast<tcflag_t>(HUPCL));
}

TEST_F(PtyLine, HangUpIsReportedOnceAndSendsAreDropped) {
    openSerialLine();
    writePeer(master_, "kept");
    // The four bytes are brought into the ring before the master closes, so the later checks
    // concern received data and not what the terminal does with unread bytes.
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 4; }));
    ::close(master_);
    master_ = -1;
    ASSERT_TRUE(serviceUntil([] { return lineEnded(); }));
    // Taking the notice also clears it, which is why the second call gives false.
    EXPECT_TRUE(takeLineEndNotice());
    EXPECT_FALSE(takeLineEndNotice());
    sendTextLine("gone");
    EXPECT_EQ(SendAborted, 0);
    EXPECT_EQ(receiveCount(), 4u) << "what was received stays";
    for (char c : std::string("kept")) EXPECT_EQ(receiveByte(), c);
    // The ring is empty by now. An ordinary receive would wait for its time-out; here the same
    // result, 0 with ReceiveTimedOut set, must come at once.
    int64_t start = monotonicMilliseconds();
    EXPECT_EQ(receiveByte(), 0);
    EXPECT_EQ(ReceiveTimedOut, 1);
    EXPECT_LT(monotonicMilliseconds() - start, 1000) << "an ended line does not wait";
}

// A listening socket on the loopback interface.
class Server {
public:
    Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        // The port was left 0, so bind picked a free one, and getsockname tells which. The length
        // goes in as the room available and comes back as the size used.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Server() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // This blocks until a client has connected, so it is called after the line was opened.
    int accept() { return peer_ = ::accept(listener_, nullptr, nullptr); }
    void hangUp() {
        ::close(peer_);
        peer_ = -1;
    }
    int peer() const { return peer_; }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

class NetworkLine : public ::testing::Test {
protected:
    void open(const std::string& value) {
        ::setenv("CHAT3_PORT1", value.c_str(), 1);
        loadSerialDefaults();
        setSerialPort(1);
        setReceiveTimeout(2000);
        openSerialLine();
        ASSERT_TRUE(serialLineOpen());
        // The connection was completed by the kernel and queued on the listening socket, which
        // lets one thread connect first and accept afterwards.
        ASSERT_GE(server_.accept(), 0);
    }
    void TearDown() override {
        closeSerialLine(1);
        restoreSerialPort();
        ::unsetenv("CHAT3_PORT1");
    }
    // The server is destroyed with the fixture, after TearDown, so the line closes before its
    // listener does.
    Server server_;
};

TEST_F(NetworkLine, TcpBytesPassUnchanged) {
    open("tcp:" + server_.address());
    sendText("a\xFF\x88\x41");
    EXPECT_EQ(readPeer(server_.peer(), [](const std::string& s) { return s.size() >= 4; }),
              "a\xFF\x88\x41");
    writePeer(server_.peer(), "\xFF\r\n");
    ASSERT_TRUE(serviceUntil([] { return receiveCount() == 3; }));
    // Two bytes stay in the ring when the server hangs up: the end of the line is noticed without
    // the ring being empty.
    EXPECT_EQ(receiveByte(), 0xFF);
    server_.hangUp();
    ASSERT_TRUE(serviceUntil([] { return lineEnded(); }));
    EXPECT_TRUE(takeLineEndNotice());
    EXPECT_FALSE(takeLineEndNotice());
}

TEST_F(NetworkLine, TelnetNegotiatesAndKeepsIacOffTheData) {
    open("telnet:" + server_.address());
    // The explicit length is needed because the option number is a zero byte, which would end the
    // string.
    const std::string willBinary("\xFF\xFB\x00", 3), doBinary("\xFF\xFD\x00", 3);
    // The two requests may come in either order and among others, so they are searched for and not
    // compared with the whole greeting.
    std::string greeting = readPeer(server_.peer(), [&](const std::string& s) {
        return s.find(willBinary) != std::string::npos && s.find(doBinary) != std::string::npos;
    });
    EXPECT_NE(greeting.find(willBinary), std::string::npos);
    EXPECT_NE(greeting.find(doBinary), std::string::npos);

    // The host offers ECHO (accepted), asks for the terminal type (refused),
    // and sends data with a doubled 0xFF.
    writePeer(server_.peer(), "\xFF\xFB\x01\xFF\xFD\x18hi\xFF\xFFthere");
    // Of the 15 bytes written, 6 are negotiation and the doubled 0xFF counts once, which leaves
    // the 8 waited for.
    ASSERT_TRUE(serviceUntil([] { return receiveCount() >= 8; }));
    std::string data;
    while (receiveCount() > 0) data += static_cast<char>(receiveByte());
    EXPECT_EQ(data, "hi\xFFthere");
    std::string replies = readPeer(server_.peer(), [](const std::string& s) {
        return s.find("\xFF\xFD\x01") != std::string::npos &&
               s.find("\xFF\xFC\x18") != std::string::npos;
    });
    EXPECT_NE(replies.find("\xFF\xFD\x01"), std::string::npos) << "DO ECHO";
    EXPECT_NE(replies.find("\xFF\xFC\x18"), std::string::npos) << "WONT TERMINAL-TYPE";

    sendText("x\xFFy");
    EXPECT_EQ(readPeer(server_.peer(), [](const std::string& s) { return s.size() >= 4; }),
              "x\xFF\xFFy");
}

TEST_F(NetworkLine, Utf8CharsetIsConvertedAtTheBoundary) {
    open("tcp:" + server_.address() + ",charset=UTF-8");
    writePeer(server_.peer(), "あ😀a");
    // In CP932 the kana takes 2 bytes, the replacement mark 2 and the letter 1. The emoji has no
    // CP932 form and arrives as 〓, where the keyboard drops such a character.
    ASSERT_TRUE(serviceUntil([] { return receiveCount() >= 5; }));
    std::string data;
    while (receiveCount() > 0) data += static_cast<char>(receiveByte());
    EXPECT_EQ(data, sjis::fromUtf8("あ〓a"));
    sendText(sjis::fromUtf8("漢字"));
    EXPECT_EQ(readPeer(server_.peer(), [](const std::string& s) { return s.size() >= 6; }), "漢字");
}

TEST(SharedLine, InheritedDescriptorIsUsedAndNeverConfigured) {
    // The block runs in a child process, so the variable and the exit do not touch the other
    // tests. Each failing step has its own exit code, from 2 to 5.
    EXPECT_EXIT(
        {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(2);
            ::setenv("CHAT3_LINE_FD", std::to_string(pair[0]).c_str(), 1);
            if (serviceUsers() != 2) std::exit(3);
            openSerialLine(); // belongs to the parent: nothing happens
            sendText("up");
            char got[2] = {};
            if (::read(pair[1], got, 2) != 2 || got[0] != 'u') std::exit(4);
            closeSerialLine(0); // not ours to close
            sendByte('!');
            if (::read(pair[1], got, 1) != 1 || got[0] != '!') std::exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SharedLine, SendingWithoutALineIsFatal) {
    // Asking for input without a line just answers 0; sending is what ends the program with 1.
    // Exit code 3 or 0 would tell which of the two went wrong.
    EXPECT_EXIT(
        {
            ::setenv("CHAT3_LINE_FD", "999", 1); // no such descriptor
            if (receivedCharReady() != 0) std::exit(3);
            sendByte('x');
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(SerialSettings, SpeedsAndPortIndex) {
    loadSerialDefaults();
    EXPECT_EQ(SerialConfig.speed, 300);
    // A speed of 19200 is not kept but becomes 1200, while 4800 below is taken as it is.
    setSerialSpeed(19200);
    EXPECT_EQ(SerialConfig.speed, 1200);
    setSerialSpeed(4800);
    EXPECT_EQ(SerialConfig.speed, 4800);
    EXPECT_EXIT(setSerialPort(2), ::testing::ExitedWithCode(1), "");
}

} // namespace
