// The renderer against the screen memory: during random sessions of host
// lines (hostile ones among them), layout changes, the back-scroll view and
// typing, the bytes the renderer wrote are replayed into libvterm after every
// frame, and the terminal must show exactly what the screen memory holds, with
// its title and modes untouched by anything the host sent.
#include "app/command_line.h"
#include "app/environment.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "screen/back_scroll.h"
#include "screen/screen_map.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "services/terminal.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "traffic/text_view.h"
#include "windows/highlighting.h"
#include "windows/window_registry.h"

#include "support/chat_state_reset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace chat3 {
namespace {

using services::ScreenMemory;

// The program's renderer on the slave side of a pseudo-terminal of 80 x 25,
// libvterm on the master side.
class RenderedTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        winsize size{25, 80, 0, 0};
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(pipe(keys_), 0);
        input_ = fdopen(keys_[0], "r");
        output_ = fdopen(dup(slave_), "w");
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static VTermScreenCallbacks callbacks{};
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            auto* test = static_cast<RenderedTerminal*>(self);
            if (prop == VTERM_PROP_TITLE) test->title_ = value->string ? value->string : "";
            if (prop == VTERM_PROP_ALTSCREEN) test->altScreen_ = value->boolean;
            if (prop == VTERM_PROP_CURSORVISIBLE) test->cursorVisible_ = value->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);

        services::resetScreenMemory();
        services::startTerminalOn(input_, output_, "xterm-256color");
        services::discardTypedKeys();
        EnvironmentRecord = {};
        EnvironmentRecord.messageRecording = 0;
        EnvironmentRecord.showCommands = 1;
        EnvironmentRecord.autoRegister = 1;
        EnvironmentRecord.highlightOwnAddressed = 1;
        EnvironmentRecord.echoSetting = 1;
        EnvironmentRecord.backlogLines = 200;
        EnvironmentRecord.handlePatternList.assign("(,) [::] \x81\x60<>");
        EnvironmentRecord.handlePatternIndex = 2;
        OfflineMode = 0;
        testing_support::resetChatState();
        LastSentLine.clear();
        OwnHandle.clear();
        LogOpen = 0;
        // The modes the renderer set up are the program's; the host may change none.
        frame();
        startAltScreen_ = altScreen_;
    }
    void TearDown() override {
        services::stopTerminal();
        releaseBacklog();
        std::fclose(input_);
        std::fclose(output_);
        close(keys_[1]);
        close(slave_);
        close(master_);
        vterm_free(vt_);
    }

    // One frame: the renderer's bytes go through libvterm.
    void frame() {
        services::renderScreen();
        std::fflush(output_);
        char buffer[65536];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            vterm_input_write(vt_, buffer, static_cast<size_t>(n));
        }
    }

    // Every cell of the terminal against the screen memory: the character,
    // reverse video and bold as the attribute asks for them.
    ::testing::AssertionResult terminalShowsMemory() const {
        for (int r = 0; r < services::ScreenRows; ++r) {
            for (int c = 0; c < services::ScreenColumns; ++c) {
                std::u32string glyph = services::cellGlyph(ScreenMemory[r], c + 1);
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                if (glyph.empty()) continue; // the second half of a two-byte character
                char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
                uint8_t attribute = ScreenMemory[r][c].attr;
                bool reverse = (attribute & 0x07) == 0;
                bool bold = (attribute & 0x08) != 0;
                if (shown != glyph[0] || cell.attrs.reverse != reverse || cell.attrs.bold != bold) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "row %d column %d: memory U+%04X attribute 0x%02X, terminal "
                                  "U+%04X reverse %d bold %d",
                                  r + 1, c + 1, static_cast<unsigned>(glyph[0]), attribute,
                                  static_cast<unsigned>(shown), cell.attrs.reverse,
                                  cell.attrs.bold);
                    return ::testing::AssertionFailure() << text;
                }
            }
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        if (services::CursorVisible &&
            (cursor.row + 1 != services::Cursor.row || cursor.col + 1 != services::Cursor.column))
            return ::testing::AssertionFailure()
                   << "cursor at " << cursor.row + 1 << "," << cursor.col + 1 << ", memory at "
                   << services::Cursor.row << "," << services::Cursor.column;
        if (!title_.empty()) return ::testing::AssertionFailure() << "title set: " << title_;
        if (altScreen_ != startAltScreen_)
            return ::testing::AssertionFailure() << "alternate screen switched";
        if (cursorVisible_ != (services::CursorVisible != 0))
            return ::testing::AssertionFailure() << "cursor visibility differs";
        return ::testing::AssertionSuccess();
    }

    void feedHost(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t length = SkippingEscape ? 1 : sjis::charLength(bytes, at);
            processReceivedChar(length == 1 ? static_cast<uint8_t>(bytes[at])
                                            : sjis::codeAt(bytes, at));
            at += length;
        }
    }

    int master_ = -1, slave_ = -1, keys_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string title_;
    bool altScreen_ = false;
    bool startAltScreen_ = false;
    bool cursorVisible_ = true;
};

// Host lines of a chat: Japanese and ASCII remarks, long lines, command
// replies, notices, and now and then bytes meant to take over a terminal.
std::string randomHostLine(std::mt19937& random) {
    static const std::vector<std::string> speakers = {"ABC", "\x82\xbd\x82\xeb\x82\xa4", "Mike",
                                                      "\x83\x4a\x83\x59", "K.Ito"};
    static const std::vector<std::string> texts = {
        "hello", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd", "ok",
        "\x8d\xa1\x93\xfa\x82\xcd\x8a\xa6\x82\xa2\x82\xc5\x82\xb7\x82\xcb\x81\x42",
        "\xb6\xc0\xb6\xc5 half-width kana"};
    static const std::vector<std::string> hostile = {"\x1b]0;PWNED\x07",
                                                     "\x1b[2J\x1b[H",
                                                     "\x1b[?1049l",
                                                     "\x1b[?25l",
                                                     "\x9b"
                                                     "2J",
                                                     "\x9d"
                                                     "0;x\x07",
                                                     "\x90q\x9c",
                                                     "\x85\x20\xa0\xfd\xfe\xff",
                                                     "\x81\x1b\x82\x07",
                                                     "\x07\x08\x0c"};
    std::string line;
    switch (random() % 6) {
    case 0: line = "*** notice " + std::to_string(random() % 1000) + " ***"; break;
    case 1: line = "WHO|" + std::to_string(random() % 60) + " [ROOM 1]"; break;
    default:
        line =
            "[12:34:" + speakers[random() % speakers.size()] + "]" + texts[random() % texts.size()];
    }
    if (random() % 4 == 0) line += std::string(random() % 150, "x\x82\xa0"[random() % 2]);
    if (random() % 3 == 0) line.insert(random() % line.size(), hostile[random() % hostile.size()]);
    return line + "\r\n";
}

void randomUserAction(std::mt19937& random) {
    switch (random() % 9) {
    case 0: layoutFunction(37 + static_cast<int>(random() % 5)); break;
    case 1: backScrollFunction(18); break;
    case 2: backScrollFunction(19); break;
    case 3: backScrollFunction(16); break;
    case 4: backScrollFunction(22); break;
    case 5: searchBacklog("hello"); break;
    case 6:
        // Typing on the input line.
        services::setPrintPosition(22, 7 + static_cast<int>(random() % 60));
        services::printText(random() % 2 ? "abc" : "\x82\xa0\x82\xa2");
        break;
    case 7: services::placeCursor(22, 7 + static_cast<int>(random() % 70)); break;
    case 8:
        services::setAttribute(0x70);
        services::setPrintPosition(23, 1);
        services::printText("emphasis");
        services::useNormal();
        break;
    }
}

TEST_F(RenderedTerminal, EveryFrameOfARandomSessionShowsTheScreenMemory) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        for (int step = 0; step < 150; ++step) {
            if (random() % 3 == 0)
                randomUserAction(random);
            else
                for (int lines = 1 + static_cast<int>(random() % 6); lines > 0; --lines)
                    feedHost(randomHostLine(random));
            frame();
            ASSERT_TRUE(terminalShowsMemory()) << "step " << step;
        }
    }
}

// A full redraw starts from an erased window and leaves out the blanks it
// already holds; blanks in reverse video, and whatever stands beside them,
// must still be drawn.
TEST_F(RenderedTerminal, AFullRedrawShowsTheScreenMemory) {
    struct Write {
        int row, column;
        uint8_t attribute;
        const char* text;
    };
    const Write writes[] = {
        {3, 1, 0x70, " "},           // a reverse blank in the first column
        {3, 80, 0x70, " "},          // and in the last
        {4, 40, 0x70, "   "},        // only reverse blanks, mid-row
        {5, 79, 0x77, "\x82\xa0"},   // a two-byte character ending the row
        {6, 1, 0x77, "\x82\xa0  x"}, // one starting it, blanks, a letter
        {7, 10, 0x0F, "  bold  "},   // blanks in bold around a word
        {8, 20, 0x17, "  "},         // blanks in a colour
    };
    std::mt19937 random(7);
    for (int step = 0; step < 60; ++step) {
        if (random() % 3 == 0)
            randomUserAction(random);
        else
            feedHost(randomHostLine(random));
        if (step % 10 == 9) {
            for (const Write& write : writes) {
                services::setAttribute(write.attribute);
                services::setPrintPosition(write.row, write.column);
                services::printText(write.text);
            }
            services::useNormal();
            services::invalidateTerminal();
        }
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "step " << step;
    }
}

TEST_F(RenderedTerminal, EveryHostByteValueStaysInTheScreenMemory) {
    for (int b = 0; b < 256; ++b) {
        if (b == '\n') continue;
        std::string line = "[12:34:INJ]";
        line += static_cast<char>(b);
        line += "]0;T\x07[2J\r\n";
        feedHost(line);
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "byte " << b;
    }
    feedHost("z\r\n"); // ends a skip the last bytes may have left open
    frame();
    EXPECT_TRUE(terminalShowsMemory());
}

// Guards a fault: the clock's second, written straight to the terminal behind
// curses' back, stayed on the terminal when the next frame put the row's old
// characters back (the back-scroll view's top line over the clock), because
// curses' picture of the row still held them; the view's scrolls then carried
// the stale digits down its rows.
TEST_F(RenderedTerminal, TheClockWrittenStraightNeverOutlivesTheRowItWasOn) {
    struct Case {
        const char* name;
        int ticks; // seconds shown before the action
        void (*action)();
    };
    static const std::string helpFile = ::testing::TempDir() + "renderer_help.txt";
    struct RemovedAtTheEnd {
        ~RemovedAtTheEnd() { std::remove(helpFile.c_str()); }
    } removeHelpFile;
    const Case cases[] = {
        {"back-scroll view after one tick", 1, [] { backScrollFunction(18); }},
        {"back-scroll view after three ticks", 3, [] { backScrollFunction(18); }},
        {"view scrolled on", 1,
         [] {
             backScrollFunction(18);
             backScrollFunction(18);
             backScrollFunction(18);
         }},
        {"view paged", 2,
         [] {
             backScrollFunction(18);
             scrollBack(12);
         }},
        {"text view", 1,
         [] {
             std::FILE* file = std::fopen(helpFile.c_str(), "w");
             std::fputs("help\r\n", file);
             std::fclose(file);
             openTextView(helpFile);
         }},
        {"a redraw of everything", 1, [] { services::invalidateTerminal(); }},
    };
    EnvironmentRecord.timeMode = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 30; ++i) feedHost("[12:34:ABC]line " + std::to_string(i) + "\r\n");
        // The cursor on the input line, as while the program idles: the
        // clock's seconds then go to the terminal straight.
        services::placeCursor(22, 7);
        services::showCursor();
        frame();
        static uint32_t second = 1000;
        for (int t = 0; t < c.ticks; ++t) {
            refreshClockAt(++second);
            frame();
            ASSERT_TRUE(terminalShowsMemory()) << "tick " << t;
        }
        c.action();
        frame();
        ASSERT_TRUE(terminalShowsMemory());
        backScrollFunction(18);
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "after one more line back";
        closeTextView();
        closeView();
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "after the view closed";
        refreshClockAt(++second);
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "the next second";
    }
}

// Guards a fault: a frame that only brought curses' window up to date with the
// clock written straight left the window changed and unrefreshed; curses
// refreshes such a window before it reads a key, and so sent the row as it
// stood then, an older reading of the clock, after the newer ones written
// straight. The frame after the key found nothing to draw.
TEST_F(RenderedTerminal, AKeyReadAfterTheClockTickedLeavesTheRunningClock) {
    EnvironmentRecord.timeMode = 2;
    services::placeCursor(22, 7);
    services::showCursor();
    frame();
    uint32_t second = 2000;
    refreshClockAt(++second);
    frame();
    frame(); // nothing changed: the window learns the straight write
    for (int t = 0; t < 2; ++t) {
        refreshClockAt(++second);
        frame();
    }
    ASSERT_TRUE(terminalShowsMemory());
    ASSERT_EQ(write(keys_[1], "a", 1), 1);
    services::readTerminalInput();
    frame();
    EXPECT_TRUE(terminalShowsMemory());
}

} // namespace
} // namespace chat3
