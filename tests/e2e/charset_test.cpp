// Hosts that speak UTF-8 or EUC-JP instead of Shift-JIS: remarks arrive converted, characters
// that Shift-JIS lacks show as 〓, what the user types leaves in the host's character set, and
// against the demo host the user's own echoed remark is swallowed and teaches the own handle.

#include "demo_host.h"
#include "harness.h"
#include "loopback_server.h"

#include <csignal>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace chat3::e2e {
namespace {

std::string convert(std::string_view utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* outPtr = out.data();
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) throw std::runtime_error("cannot convert");
    out.resize(out.size() - outLeft);
    return out;
}

Chat3Options lineTo(const std::string& value) {
    Chat3Options options;
    options.environment = {"CHAT3_PORT0=" + value};
    return options;
}

// ---------------------------------------------------------------------------------------------
// A host of the test's own, so that the bytes on the wire can be read

struct CharsetCase {
    const char* name;
    const char* charset; // as given to the program
    const char* iconvName;
    const char* typed; // what the set can hold: EUC-JP lacks the circled digits of CP932
};

void PrintTo(const CharsetCase& c, std::ostream* out) {
    *out << c.name;
}

class CharsetWire : public testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetWire, RemarksArriveConvertedAndTypedTextLeavesInTheHostsSet) {
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address() + ",charset=" + GetParam().charset));
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    // A line in pieces that cut a character in two must still arrive whole.
    std::string remark =
        convert("[12:34:太郎]漢字かなｶﾅ混じりの発言です\r\n", GetParam().iconvName);
    server.send(remark.substr(0, 15));
    server.send(remark.substr(15));
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:太郎]漢字かなｶﾅ混じりの発言です")) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:太郎]漢字かなｶﾅ混じりの発言です");
    // Spoken by a handle the program could read: a newcomer, so the bell rang.
    EXPECT_GE(chat.bellCount(), 1);

    chat.type(GetParam().typed);
    ASSERT_TRUE(chat.waitForTextAt(22, 7, GetParam().typed));
    chat.key(Key::Enter);
    std::string expected = convert(std::string(GetParam().typed) + "\r", GetParam().iconvName);
    ASSERT_TRUE(server.waitForReceived(expected)) << server.received();
    EXPECT_EQ(server.received(), expected);
    EXPECT_TRUE(endBySignal(chat));
}

INSTANTIATE_TEST_SUITE_P(Charset, CharsetWire,
                         testing::Values(CharsetCase{"Utf8", "UTF-8", "UTF-8", "返信ｶﾅ①"},
                                         CharsetCase{"EucJp", "EUC-JP", "EUC-JP", "返信ｶﾅ"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Charset, CharactersOutsideShiftJisShowAsGeta) {
    LoopbackServer server;
    Chat3Run chat(lineTo("tcp:" + server.address() + ",charset=UTF-8"));
    chat.start();
    ASSERT_TRUE(server.accept(chat));
    ASSERT_TRUE(chat.waitForChatScreen());
    // U+4E02 is in no Shift-JIS table, the emoji in no Japanese set at all.
    server.send("[12:34:ABC]前\u4E02後と\U0001F600です\r\n");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]前〓後と〓です")) << chat.dump();
    EXPECT_EQ(chat.row(21), "[12:34:ABC]前〓後と〓です");
    // A byte that is no UTF-8 at all does not take its neighbours with it.
    server.send("[12:34:ABC]a\x80z\r\n");
    ASSERT_TRUE(chat.waitFor([&] {
        return chat.row(20) == "[12:34:ABC]前〓後と〓です" && chat.textAt(21, 1, "[12:34:ABC]a");
    })) << chat.dump();
    EXPECT_TRUE(chat.row(21).ends_with("z")) << chat.dump();
}

// ---------------------------------------------------------------------------------------------
// The demo host

// A second member of the room, connected straight to the demo host, speaking its UTF-8.
void sayAsOtherMember(int fd, std::string_view utf8) {
    std::string bytes = std::string(utf8) + "\r\n";
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int connectTo(const std::string& tcpValue) {
    // tcp:127.0.0.1:PORT
    int port = std::stoi(tcpValue.substr(tcpValue.rfind(':') + 1));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct DemoHostCase {
    const char* name;
    const char* option; // how the demo host serves
    const char* scheme; // and how the program reaches it
};

void PrintTo(const DemoHostCase& c, std::ostream* out) {
    *out << c.name;
}

class CharsetDemoHost : public testing::TestWithParam<DemoHostCase> {};

TEST_P(CharsetDemoHost, InUtf8EchoIsSwallowedAndTeachesTheOwnHandle) {
    DemoHostProcess host({GetParam().option, "0", "--quiet", "--charset", "UTF-8"});
    std::string line = host.line();
    ASSERT_EQ(line.rfind(std::string(GetParam().scheme) + "127.0.0.1:", 0), 0u) << line;

    Chat3Run user(lineTo(line + ",charset=UTF-8"));
    user.start();
    ASSERT_TRUE(user.waitForChatScreen());

    auto send = [&](std::string_view text) {
        user.type(text);
        EXPECT_TRUE(user.waitForTextAt(22, 7, text));
        user.key(Key::Enter);
        EXPECT_TRUE(user.waitFor([&] { return user.row(22) == "入力＞"; }));
    };
    // As a user does it: the host is asked to echo, then the program told to expect the echo
    // (settings menu, item エコー, /ECHO_ON). Told first, it would wait for an echo of the
    // request itself that never comes.
    send("/ECHO_ON");
    ASSERT_TRUE(user.waitForScreenContains("ECHO_ON|")) << user.dump();
    user.key(Key::F9, Shift);
    ASSERT_TRUE(user.waitForScreenContains("環境変更")) << user.dump();
    user.key(Key::Down);
    user.key(Key::Down);
    user.key(Key::Enter);
    ASSERT_TRUE(user.waitForScreenContains("/ECHO OFF")) << user.dump();
    user.key(Key::Up);
    user.key(Key::Enter);
    ASSERT_TRUE(user.waitFor([&] { return !user.screenContains("/ECHO OFF"); }));
    ASSERT_TRUE(user.waitForScreenContains("環境変更"));
    user.key(Key::Escape);
    ASSERT_TRUE(user.waitFor([&] { return !user.screenContains("環境変更"); }));
    ASSERT_TRUE(user.waitForChatScreen());
    send("/NAME 太郎");
    // Another member, with a remark naming 太郎 before the program knows that is the user.
    int other = connectTo(line);
    ASSERT_GE(other, 0);
    sayAsOtherMember(other, "太郎さん、いますか");
    ASSERT_TRUE(user.waitForScreenContains("]太郎さん、いますか")) << user.dump();
    int before = user.findRow("]太郎さん、いますか");
    EXPECT_FALSE(user.cellAttributes(before, 1).reverse) << user.attributeDump(before, before);

    send("はい、ここです");
    ASSERT_TRUE(user.waitForScreenContains(":太郎]はい、ここです")) << user.dump();
    // The echo (the line itself, alone on a row) was swallowed: the remark shows once.
    int rowsWithIt = 0;
    for (int r = 1; r <= 21; ++r) {
        if (user.row(r).find("はい、ここです") != std::string::npos) ++rowsWithIt;
        EXPECT_NE(user.row(r), "はい、ここです") << user.dump();
    }
    EXPECT_EQ(rowsWithIt, 1) << user.dump();

    // Learned from the echo: now a remark that names the user is emphasised.
    sayAsOtherMember(other, "太郎さん、了解");
    ASSERT_TRUE(user.waitForScreenContains("]太郎さん、了解")) << user.dump();
    int after = user.findRow("]太郎さん、了解");
    EXPECT_TRUE(user.waitFor([&] { return user.cellAttributes(after, 1).reverse; }))
        << user.attributeDump(after, after);
    close(other);
    EXPECT_TRUE(endBySignal(user));
}

INSTANTIATE_TEST_SUITE_P(Charset, CharsetDemoHost,
                         testing::Values(DemoHostCase{"Tcp", "--tcp", "tcp:"},
                                         DemoHostCase{"Telnet", "--telnet", "telnet:"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
