// Host bytes through the line layer itself: a socket pair is the line, plain
// or speaking telnet, in Shift-JIS, UTF-8 or EUC-JP, with or without CR as
// the line end, and the host's bytes
// arrive in pieces of any size. Whatever the host sends, a converted line
// puts only whole CP932 characters into the receive ring, and what the layer
// holds outside its rings stays bounded.
#include "fuzz_support.h"

#include "services/layer_internal.h"
#include "services/serial_line.h"
#include "services/sjis_text.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

using namespace chat3;

namespace {

constexpr const char* Values[] = {"tcp:",
                                  "telnet:",
                                  "tcp:,charset=UTF-8",
                                  "telnet:,charset=UTF-8",
                                  "tcp:,charset=EUC-JP",
                                  "telnet:,charset=EUC-JP",
                                  "tcp:,charset=UTF-8,eol=CR",
                                  "telnet:,eol=CR,charset=EUC-JP"};
constexpr std::size_t HeldLimit = 80 * 1024;

bool isCp932Trail(uint8_t byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// What the program's side sends to the host (answers, the user's text) is
// read away, as a host that reads would.
void readPeer(int peer) {
    char buffer[4096];
    while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Takes everything the ring holds; true when a converted line handed over
// half a character or something that is no CP932 character.
bool drainRing(bool converted, std::string& pending) {
    uint8_t run[512];
    for (;;) {
        std::size_t length = services::peekReceived(run, sizeof run);
        if (length == 0) break;
        services::takeReceived(length);
        pending.append(reinterpret_cast<const char*>(run), length);
    }
    if (!converted) {
        pending.clear();
        return false;
    }
    std::size_t at = 0;
    while (at < pending.size()) {
        auto byte = static_cast<uint8_t>(pending[at]);
        if (isLeadByte(byte)) {
            if (at + 1 >= pending.size()) return true;
            if (!isCp932Trail(static_cast<uint8_t>(pending[at + 1]))) return true;
            at += 2;
            continue;
        }
        if (byte == 0x80 || byte == 0xA0 || byte >= 0xFD) return true;
        ++at;
    }
    pending.clear();
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    if (size < 2) return 0;
    std::size_t kind = data[0] % std::size(Values);
    bool converted = kind >= 2;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    try {
        services::openLineOnDescriptor(pair[0], Values[kind]);
        // The second byte cuts the rest into pieces of 1..64 bytes, as the
        // wire may deliver them; the user's line goes out in the middle.
        std::size_t piece = 1 + data[1] % 64;
        std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
        std::string pending;
        bool sentOnce = false;
        while (!bytes.empty()) {
            std::string_view chunk = bytes.substr(0, piece);
            bytes.remove_prefix(chunk.size());
            if (::send(pair[1], chunk.data(), chunk.size(), MSG_DONTWAIT) < 0) break;
            services::serviceLine();
            if (drainRing(converted, pending)) std::abort();
            if (services::lineHeldBytes() > HeldLimit) std::abort();
            if (services::receiveCount() > services::ReceiveRingSize) std::abort();
            if (!sentOnce && bytes.size() < size / 2) {
                // Text of the user, whole characters of Shift-JIS, out through the conversion.
                services::sendText("\x82\xa0\x93\xfa\x96\x7b abc\xff");
                sentOnce = true;
            }
            readPeer(pair[1]);
            if (services::lineEnded()) break;
        }
        services::serviceLine();
        if (drainRing(converted, pending)) std::abort();
        // The last character of a converted line may still be on its way;
        // what reached the ring is whole.
        if (converted && !pending.empty()) std::abort();
    } catch (const fuzzing::FatalMessage&) {
        std::abort(); // no host bytes may end the program
    }
    services::closeSerialLine(0);
    services::restoreSerialPort();
    ::close(pair[1]);
    return 0;
}
