// The host line in its three forms: a pseudo-terminal configured for the run and put back as it
// was found, a plain TCP connection and a telnet connection whose negotiation never reaches the
// screen; and a connection the host closes.

#include "environment_record.h"
#include "harness.h"
#include "loopback_server.h"

#include <csignal>
#include <termios.h>

namespace chat3::e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// A pseudo-terminal

struct PtyCase {
    const char* name;
    unsigned lineSpeed; // as stored in CHAT.ENV; 0 keeps what the parent program set
    speed_t speedWhileRunning;
};

void PrintTo(const PtyCase& c, std::ostream* out) {
    *out << c.name;
}

class LinePty : public testing::TestWithParam<PtyCase> {};

TEST_P(LinePty, IsRawWhileRunningAndPutBackAsFoundAtExit) {
    Chat3Run chat;
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, LineSpeed, GetParam().lineSpeed);
    chat.writeRawFile("CHAT.ENV", record);

    // The device as a previous program might have left it: line editing, echo, output
    // processing, two stop bits (a pseudo-terminal always has eight data bits and no parity),
    // 2400 bit/s.
    int device = chat.host().slaveFd();
    termios found{};
    ASSERT_EQ(tcgetattr(device, &found), 0);
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST | ONLCR;
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_cflag = (found.c_cflag & ~CRTSCTS) | CSTOPB;
    cfsetispeed(&found, B2400);
    cfsetospeed(&found, B2400);
    ASSERT_EQ(tcsetattr(device, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(device, &found), 0);
    ASSERT_NE(found.c_cflag & CSTOPB, 0u);

    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    termios running{};
    ASSERT_EQ(tcgetattr(device, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);
    EXPECT_EQ(running.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(cfgetospeed(&running), GetParam().speedWhileRunning);
    if (GetParam().lineSpeed != 0) { // programmed: 8N1 with RTS/CTS flow control
        EXPECT_EQ(running.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(running.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_NE(running.c_cflag & CRTSCTS, 0u);
    } else { // the line format stays as the parent program set it
        EXPECT_NE(running.c_cflag & CSTOPB, 0u);
    }

    // Bytes pass unchanged both ways: a remark in, two lines out, each ended by CR alone.
    chat.sendHostLine("[12:34:ABC]日本語の発言");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]日本語の発言"));
    chat.type("one");
    chat.key(Key::Enter);
    chat.type("二");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("二\r"));
    EXPECT_EQ(chat.host().allReceived(), toShiftJis("one\r二\r"));

    ASSERT_TRUE(endBySignal(chat));
    termios after{};
    ASSERT_EQ(tcgetattr(device, &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&found));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
}

INSTANTIATE_TEST_SUITE_P(Line, LinePty,
                         testing::Values(PtyCase{"SpeedOfTheParentProgram", 0, B2400},
                                         PtyCase{"Speed9600", 9600, B9600}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// TCP

Chat3Options lineTo(const std::string& value) {
    Chat3Options options;
    options.environment = {"CHAT3_PORT0=" + value};
    return options;
}

TEST(LineTcp, BytesPassBothWaysAndAHangUpIsReportedOnce) {
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address()));
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    server.send(toShiftJis("[12:34:ABC]ＴＣＰの発言\r\n"));
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]ＴＣＰの発言"));
    chat.type("返事です");
    chat.key(Key::Enter);
    ASSERT_TRUE(server.waitForReceived(toShiftJis("返事です\r")));
    EXPECT_EQ(server.received(), toShiftJis("返事です\r"));

    server.hangUp();
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました"));
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("回線が切断されました"); }));
    chat.type("into nothing");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されています"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞into nothing"; }));
    EXPECT_TRUE(chat.textAt(21, 1, "[12:34:ABC]ＴＣＰの発言"));
    const std::string alert = "回線が切断されました";
    size_t first = chat.rawOutput().find(alert);
    EXPECT_EQ(chat.rawOutput().find(alert, first + 1), std::string::npos);
    EXPECT_TRUE(endBySignal(chat));
}

// ---------------------------------------------------------------------------------------------
// Telnet

constexpr char IAC = '\xFF', DO = '\xFD', DONT = '\xFE', WILL = '\xFB', WONT = '\xFC';
constexpr char Binary = '\x00', Echo = '\x01', SuppressGoAhead = '\x03', TerminalType = '\x18';

std::string command(char verb, char option) {
    return std::string{IAC, verb, option};
}

TEST(LineTelnet, NegotiatesAndKeepsTheProtocolOffTheScreen) {
    LoopbackServer server;
    Chat3Run chat(lineTo("telnet:" + server.address()));
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    // The program asks for 8-bit data both ways by itself.
    ASSERT_TRUE(server.waitForReceived(command(WILL, Binary)));
    ASSERT_TRUE(server.waitForReceived(command(DO, Binary)));

    server.send(command(DO, Binary) + command(WILL, Echo) + command(WILL, SuppressGoAhead) +
                command(DO, TerminalType));
    // Options inside a remark, and a line with the doubled 0xFF between two characters.
    server.send(toShiftJis("[12:34:ABC]日本") + command(WILL, SuppressGoAhead) +
                std::string{IAC, '\xF1'} /* NOP */ + toShiftJis("語の発言\r\n"));
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]日本語の発言")) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:ABC]日本語の発言");
    server.send(std::string("[12:34:ABC]x") + IAC + IAC + "y\r\n");
    ASSERT_TRUE(chat.waitFor([&] {
        return chat.row(20) == "[12:34:ABC]日本語の発言" && chat.textAt(21, 1, "[12:34:ABC]x");
    })) << chat.dump();
    // One 0xFF arrived: like every byte from 0xE0 up it pairs with the byte after it, and the
    // pair, no CP932 character, shows as one replacement character. Two bytes 0xFF would have
    // left the "y" standing after the pair, none would have shown "xy".
    EXPECT_EQ(chat.row(21), "[12:34:ABC]x\uFFFD") << chat.dump();

    // Echo and suppress-go-ahead accepted, the terminal type refused.
    ASSERT_TRUE(server.waitForReceived(command(DO, Echo)));
    ASSERT_TRUE(server.waitForReceived(command(DO, SuppressGoAhead)));
    ASSERT_TRUE(server.waitForReceived(command(WONT, TerminalType)));
    EXPECT_EQ(server.received().find(command(WILL, TerminalType)), std::string::npos);
    EXPECT_EQ(server.received().find(command(DONT, Echo)), std::string::npos);

    // What the user sends comes after the negotiation, as plain data.
    size_t negotiated = server.received().size();
    chat.type("送信テスト");
    chat.key(Key::Enter);
    ASSERT_TRUE(server.waitForReceived(toShiftJis("送信テスト\r")));
    EXPECT_EQ(server.received().substr(negotiated), toShiftJis("送信テスト\r"));
    EXPECT_TRUE(endBySignal(chat));
}

} // namespace
} // namespace chat3::e2e
