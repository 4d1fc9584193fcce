// The line layer against hosts that break the rules, over a socket pair: an
// over-long telnet subnegotiation in pieces of every size, compression that
// nobody asked for, requests from a host that never reads, a line that
// cannot be opened again and stays down without ending the program, and a
// host that ends its lines with a bare CR.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/layer_internal.h"
#include "services/service_layer.h"

using namespace chat3;
using namespace chat3::services;

namespace {

class HostileLine : public ::testing::Test {
protected:
    void SetUp() override {
        loadSerialDefaults();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    }
    void TearDown() override {
        closeSerialLine(0);
        restoreSerialPort();
        ::close(pair_[1]);
    }
    void open(std::string_view value) { openLineOnDescriptor(pair_[0], value); }
    // The host's bytes in pieces of `piece`, each serviced before the next.
    void hostSends(std::string_view bytes, std::size_t piece) {
        while (!bytes.empty()) {
            std::string_view chunk = bytes.substr(0, piece);
            bytes.remove_prefix(chunk.size());
            ASSERT_EQ(::send(pair_[1], chunk.data(), chunk.size(), MSG_DONTWAIT),
                      static_cast<ssize_t>(chunk.size()));
            takeRing();
        }
    }
    // The line is read when its ring is empty: what arrived is taken piece by
    // piece. The host has just sent, as a poll would have seen.
    void takeRing() {
        for (;;) {
            expectLineInput();
            serviceLine();
            if (receiveCount() == 0) return;
            while (receiveCount() > 0) received_ += static_cast<char>(receiveByte());
        }
    }
    std::string ring() {
        takeRing();
        std::string bytes = received_;
        received_.clear();
        return bytes;
    }
    std::string received_;
    int pair_[2] = {-1, -1};
};

const std::string Iac = "\xff", Sb = "\xfa", Se = "\xf0";

TEST_F(HostileLine, OverlongSubnegotiationNeverReachesTheRingInPiecesOfAnySize) {
    for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u, 30000u}) {
        SCOPED_TRACE(piece);
        open("telnet:");
        std::string content(20000, 'Q');
        content.insert(10000, Iac + Iac); // a doubled 0xFF inside it
        content += Iac + Iac;             // and one right before its end
        hostSends("one" + Iac + Sb + "\x18" + content + Iac + Se + "two" + Iac + Iac + "x", piece);
        EXPECT_EQ(ring(), "onetwo\xffx");
        EXPECT_FALSE(lineEnded());
        closeSerialLine(0);
        ::close(pair_[1]);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    }
}

TEST_F(HostileLine, CompressionStartedUnaskedEndsTheLineAndNothingOfItArrives) {
    open("telnet:");
    // "after" deflated follows the start of compression.
    hostSends("before\r\n" + Iac + Sb + "\x56" + Iac + Se +
                  "\x78\x9c\x4b\x4c\x2b\x49\x2d\x02\x00\x06\x1a\x02\x13",
              4096);
    EXPECT_TRUE(lineEnded());
    EXPECT_TRUE(takeLineEndNotice());
    EXPECT_EQ(ring(), "before\r\n");
}

TEST_F(HostileLine, RequestsOfAHostThatNeverReadsAreCutOffAtABound) {
    open("telnet:");
    // Fill the socket towards the host so that no answer can leave.
    std::string block;
    for (int i = 0; i < 4000; ++i) block += Iac + "\xfd" + static_cast<char>(5 + i % 200);
    for (int round = 0; round < 400 && !lineEnded(); ++round) {
        if (::send(pair_[1], block.data(), block.size(), MSG_DONTWAIT) < 0) break;
        expectLineInput();
        serviceLine();
        EXPECT_LE(lineHeldBytes(), 80u * 1024);
    }
    for (int round = 0; round < 100 && !lineEnded(); ++round) {
        expectLineInput();
        serviceLine();
    }
    EXPECT_TRUE(lineEnded());
    EXPECT_LE(lineHeldBytes(), 80u * 1024);
}

TEST_F(HostileLine, BareCrEndsALineOnlyWhereTheValueSaysSoWhereverThePiecesBreak) {
    const std::string host = std::string("a\rb\r\nc\r\0d\n\re\r\r", 14) + "\xe3\x81\x82\r";
    struct Case {
        const char* value;
        std::string ring;
    };
    const Case cases[] = {
        // Each CR arrives as CR LF; an LF or NUL right after a CR is part of that end.
        {"tcp:,eol=CR", "a\r\nb\r\nc\r\nd\n\r\ne\r\n\r\n\xe3\x81\x82\r\n"},
        {"telnet:,charset=UTF-8,eol=CR", "a\r\nb\r\nc\r\nd\n\r\ne\r\n\r\n\x82\xa0\r\n"},
        // Without it the bytes are as the host sent them.
        {"tcp:", host},
    };
    for (const Case& c : cases)
        for (std::size_t piece : {1u, 2u, 3u, 4096u}) {
            SCOPED_TRACE(std::string(c.value) + " in pieces of " + std::to_string(piece));
            open(c.value);
            hostSends(host, piece);
            EXPECT_EQ(ring(), c.ring);
            closeSerialLine(0);
            ::close(pair_[1]);
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        }
}

TEST(LineReopen, ALineThatCannotBeOpenedAgainStaysDown) {
    ::setenv("CHAT3_PORT0", "tcp:127.0.0.1:1", 1);
    loadSerialDefaults();
    EXPECT_FALSE(reopenSerialLine(false));
    EXPECT_NE(lineOpenFailure().find("CHAT3_PORT0=tcp:127.0.0.1:1: Connection refused"),
              std::string::npos);
    EXPECT_TRUE(lineEnded());
    EXPECT_FALSE(takeLineEndNotice()); // the user asked; no notice of a drop
    sendText("dropped");               // nothing goes out and nothing ends the program
    EXPECT_EQ(sendCount(), 0u);
    closeSerialLine(0);
    restoreSerialPort();
    ::unsetenv("CHAT3_PORT0");
}

} // namespace
