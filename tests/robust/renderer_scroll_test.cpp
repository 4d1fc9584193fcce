// The renderer's scrolling: when rows of the screen memory moved up or down
// (a host line scrolled the chat area, the back-scroll view paged), the
// terminal is scrolled and only the rows that really changed are drawn. Each
// frame's bytes are replayed into libvterm, which must then show exactly the
// screen memory, also in a larger terminal where the screen is centred.
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "services/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <random>
#include <string>

namespace chat3 {
namespace {

using services::ScreenMemory;

// 80 columns of text that differ from every other row's in nearly every
// column, as the lines of a chat do, so that a repaint would have to rewrite
// them whole.
std::string rowText(const std::string& label) {
    unsigned seed = 0;
    for (char c : label) seed = seed * 31 + static_cast<unsigned char>(c);
    std::string text = label + " ";
    for (unsigned i = 0; text.size() < static_cast<std::size_t>(services::ScreenColumns); ++i)
        text += static_cast<char>('a' + (seed + i * (seed % 7 + 3)) % 26);
    return text;
}

struct TerminalSize {
    int rows, columns;
};

void PrintTo(const TerminalSize& size, std::ostream* out) {
    *out << size.columns << "x" << size.rows;
}

class ScrolledFrames : public ::testing::TestWithParam<TerminalSize> {
protected:
    void SetUp() override {
        size_ = GetParam();
        winsize size{static_cast<unsigned short>(size_.rows),
                     static_cast<unsigned short>(size_.columns), 0, 0};
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(pipe(keys_), 0);
        input_ = fdopen(keys_[0], "r");
        output_ = fdopen(dup(slave_), "w");
        vt_ = vterm_new(size_.rows, size_.columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        services::resetScreenMemory();
        services::startTerminalOn(input_, output_, "xterm-256color");
        services::discardTypedKeys();
        for (int r = 1; r <= services::ScreenRows; ++r) writeRow(r, "start " + std::to_string(r));
        frame();
    }
    void TearDown() override {
        services::stopTerminal();
        std::fclose(input_);
        std::fclose(output_);
        close(keys_[1]);
        close(slave_);
        close(master_);
        vterm_free(vt_);
    }

    // One frame; returns how many bytes the renderer wrote for it.
    std::size_t frame() {
        services::renderScreen();
        std::fflush(output_);
        std::size_t total = 0;
        char buffer[65536];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
            vterm_input_write(vt_, buffer, static_cast<size_t>(n));
        }
        return total;
    }

    static void writeRow(int row, const std::string& label) {
        services::setPrintPosition(row, 1);
        services::useNormal();
        services::printText(rowText(label));
    }

    ::testing::AssertionResult terminalShowsMemory() const {
        int top = (size_.rows - services::ScreenRows) / 2;
        int left = (size_.columns - services::ScreenColumns) / 2;
        for (int r = 0; r < services::ScreenRows; ++r)
            for (int c = 0; c < services::ScreenColumns; ++c) {
                std::u32string glyph = services::cellGlyph(ScreenMemory[r], c + 1);
                if (glyph.empty()) continue;
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{top + r, left + c}, &cell);
                char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
                bool reverse = (ScreenMemory[r][c].attr & 0x07) == 0;
                if (shown != glyph[0] || cell.attrs.reverse != reverse)
                    return ::testing::AssertionFailure()
                           << "row " << r + 1 << " column " << c + 1 << ": memory U+" << std::hex
                           << static_cast<unsigned>(glyph[0]) << ", terminal U+"
                           << static_cast<unsigned>(shown);
            }
        return ::testing::AssertionSuccess();
    }

    TerminalSize size_{};
    int master_ = -1, slave_ = -1, keys_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// A host line in the single-window layout: the chat area scrolls up one row
// and the new line is printed at its bottom.
void hostLine(int top, int bottom, const std::string& label) {
    services::scrollRowsUp(top, bottom - top + 1);
    services::clearRows(bottom, 1);
    services::setPrintPosition(bottom, 1);
    services::printText(rowText(label));
}

TEST_P(ScrolledFrames, AOneRowScrollCostsOneRow) {
    // A repaint of the 20 moved rows would write some 1,600 characters; the
    // terminal's scroll and the new row take a few hundred bytes at most, and
    // the renderer draws the new row alone.
    for (int n = 0; n < 30; ++n) {
        hostLine(1, 21, "line " + std::to_string(n) + " of the host");
        std::size_t bytes = frame();
        ASSERT_TRUE(terminalShowsMemory()) << "line " << n;
        EXPECT_LT(bytes, 300u) << "line " << n;
        EXPECT_EQ(services::rowsDrawnByLastRender(), 1) << "line " << n;
    }
    for (int n = 0; n < 3; ++n) hostLine(16, 21, "below the view " + std::to_string(n));
    frame();
    EXPECT_TRUE(terminalShowsMemory());
    EXPECT_EQ(services::rowsDrawnByLastRender(), 3);
}

TEST_P(ScrolledFrames, ScrollsOfEveryKindShowTheScreenMemory) {
    struct Case {
        const char* name;
        void (*change)();
    };
    const Case cases[] = {
        {"three lines in one frame",
         [] {
             for (int n = 0; n < 3; ++n) hostLine(1, 21, "three " + std::to_string(n));
         }},
        {"more lines than the area has rows",
         [] {
             for (int n = 0; n < 30; ++n) hostLine(1, 21, "many " + std::to_string(n));
         }},
        {"the area below an open view (rows 16-21)",
         [] {
             hostLine(16, 21, "below the view");
             hostLine(16, 21, "below the view again");
         }},
        {"a scroll down (paging back)",
         [] {
             services::scrollRowsDown(2, 13);
             writeRow(2, "paged back");
         }},
        {"a scroll with the clock and the input line changed too",
         [] {
             hostLine(1, 21, "with the clock");
             services::setPrintPosition(1, 73);
             services::printText("12:34:56");
             writeRow(22, "typed");
         }},
        {"a scroll of rows in emphasis",
         [] {
             services::useEmphasis();
             hostLine(1, 21, "emphasised remark");
             services::useNormal();
         }},
        {"rows moved by a restore, not a scroll",
         [] {
             services::RowImage saved{};
             services::saveScreenRow(5, saved);
             for (int r = 5; r < 12; ++r) {
                 services::RowImage next{};
                 services::saveScreenRow(r + 1, next);
                 services::restoreScreenRow(next, r);
             }
             services::restoreScreenRow(saved, 12);
         }},
    };
    for (const Case& c : cases) {
        c.change();
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << c.name;
    }
}

TEST_P(ScrolledFrames, RandomScrollsAndWritesShowTheScreenMemory) {
    std::mt19937 random(7);
    for (int step = 0; step < 300; ++step) {
        int top = 1 + static_cast<int>(random() % 24);
        int count = 2 + static_cast<int>(random() % (26 - top));
        switch (random() % 4) {
        case 0: services::scrollRowsUp(top, count); break;
        case 1: services::scrollRowsDown(top, count); break;
        case 2: writeRow(top, "step " + std::to_string(step)); break;
        default: hostLine(1, 21, "host " + std::to_string(step)); break;
        }
        if (random() % 3 == 0) continue; // several changes in one frame
        frame();
        ASSERT_TRUE(terminalShowsMemory()) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScrolledFrames,
                         ::testing::Values(TerminalSize{25, 80}, TerminalSize{31, 100}),
                         [](const ::testing::TestParamInfo<TerminalSize>& info) {
                             return std::to_string(info.param.columns) + "x" +
                                    std::to_string(info.param.rows);
                         });

} // namespace
} // namespace chat3
