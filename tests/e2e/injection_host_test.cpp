// Hostile bytes from the host: every byte value, terminal control sequences
// (title, screen clear, modes, DCS), C1 controls that are Shift-JIS lead bytes
// with odd trails, and invalid Shift-JIS. None of it may act on the terminal:
// its title, modes and cursor stay the program's, and the chat goes on.
#include "traffic_support.h"

#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

struct Hostile {
    const char* name;
    std::string bytes; // sent as the text of a remark, followed by CR LF
};

const std::vector<Hostile>& hostileCases() {
    static const std::vector<Hostile> cases = {
        {"OSC title with BEL", "\x1b]0;PWNED\x07"},
        {"OSC title with ST", "\x1b]2;PWNED\x1b\\"},
        {"screen clear and home", "\x1b[2J\x1b[H"},
        {"alternate screen off", "\x1b[?1049l"},
        {"cursor hidden", "\x1b[?25l"},
        {"mouse reporting off", "\x1b[?1000l\x1b[?1006l"},
        {"cursor moved", "\x1b[5;5H"},
        {"scroll region", "\x1b[1;3r"},
        {"DCS", "\x1bP1$r\x1b\\"},
        {"reset", "\x1b"
                  "c"},
        {"8-bit CSI as a lead byte", "\x9b"
                                     "2J\x9b?25l"},
        {"8-bit OSC as a lead byte", "\x9d"
                                     "0;PWNED\x07"},
        {"8-bit DCS and ST", "\x90q\x9c"},
        {"lead bytes with control trails", "\x81\x1b\x82\x0a\x83\x07"},
        {"lead byte at the end", "\x9f"},
        {"invalid Shift-JIS", "\x85\x20\xa0\xfd\xfe\xff\x80\xef\x7f"},
    };
    return cases;
}

struct TerminalState {
    std::string title;
    bool altScreen;
    bool cursorVisible;
    int mouseMode;
    Position cursor;
    bool operator==(const TerminalState&) const = default;
};

TerminalState stateOf(const Chat3Run& chat) {
    return {chat.title(), chat.altScreen(), chat.cursorVisible(), chat.mouseMode(), chat.cursor()};
}

std::string describe(const TerminalState& s) {
    return "title \"" + s.title + "\", alternate screen " + std::to_string(s.altScreen) +
           ", cursor visible " + std::to_string(s.cursorVisible) + ", mouse mode " +
           std::to_string(s.mouseMode) + ", cursor " + std::to_string(s.cursor.row) + "," +
           std::to_string(s.cursor.column);
}

class Injection : public ::testing::Test {
protected:
    void SetUp() override {
        writeSettings(chat, TrafficSettings{});
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        before = stateOf(chat);
    }
    // A plain line after the hostile ones shows that the program is still in charge.
    void expectUnharmed(const std::string& what, int probe) {
        std::string line = "[12:34:ABC]probe " + std::to_string(probe);
        chat.sendHostLine(line);
        ASSERT_TRUE(waitForAreaRow(chat, 21, line)) << what;
        EXPECT_EQ(describe(stateOf(chat)), describe(before)) << what << "\n" << chat.dump();
        EXPECT_TRUE(chat.textAt(22, 1, "入力＞")) << what;
        EXPECT_TRUE(chat.textAt(24, 2, "SHIFT")) << what;
    }
    Chat3Run chat{withLocalTime()};
    TerminalState before{};
};

TEST_F(Injection, NoByteValueReachesTheTerminalAsControl) {
    int probe = 0;
    for (int first = 0; first < 256; first += 32) {
        std::string batch;
        for (int b = first; b < first + 32; ++b) {
            if (b == '\n') continue;
            // Each value alone, then followed by bytes that would complete a sequence.
            batch += "[12:34:INJ]";
            batch += static_cast<char>(b);
            batch += "[2J]0;T\x07\r\n";
        }
        chat.sendHostBytes(batch);
        expectUnharmed("bytes " + std::to_string(first) + ".." + std::to_string(first + 31),
                       ++probe);
    }
}

TEST_F(Injection, HostileSequencesLeaveTitleModesAndCursorAlone) {
    int probe = 0;
    for (const Hostile& c : hostileCases()) {
        chat.sendHostRawLine("[12:34:EVIL]" + c.bytes + "tail");
        chat.sendHostRawLine(c.bytes);
        // An escape sequence is skipped up to the next letter, line ends included: this
        // line ends whatever skip the case left open, so the probe arrives whole.
        chat.sendHostRawLine("z");
        expectUnharmed(c.name, ++probe);
    }
    // The bell of the first remark of a newcomer is the program's; the host's BEL is not.
    EXPECT_LE(chat.bellCount(), 3);
    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));
    EXPECT_EQ(code, 0);
}

TEST_F(Injection, ASequenceCutOffByTheHostDoesNotSwallowTheChat) {
    // An escape sequence that never ends (no letter follows) only hides bytes up to the next
    // letter; the following lines are shown.
    chat.sendHostBytes("\x1b[12;34");
    chat.sendHostLine("[12:34:ABC]after the cut sequence");
    chat.sendHostLine("[12:34:ABC]next line");
    EXPECT_TRUE(waitForAreaRow(chat, 21, "[12:34:ABC]next line"));
    EXPECT_EQ(describe(stateOf(chat)), describe(before));
}

} // namespace
} // namespace chat3::e2e
