// The mouse driver fed with terminal reports: pointer and motion in pixels,
// button counters, the click codes of mouseClick, and the start/stop checks.
// Also the renderer on a terminal of a given size: centring and the notice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/service_layer.h"

using namespace chat3;
using namespace chat3::services;

namespace {

class MouseDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TERM", "xterm", 1);
        startMouse();
    }
    void TearDown() override { stopMouse(); }
};

TEST_F(MouseDriverTest, PointerMotionAndCounters) {
    mouseReport(MouseMotionOnly, 1, 1, false);
    // This call throws away the motion made so far, so that the next one measures from row 1,
    // column 1.
    pointerMotion();
    mouseReport(MouseMotionOnly, 3, 11, false);
    // A cell is 16 pixels high and 8 wide, and row and column count from 1: row 3 gives 2 * 16 =
    // 32, column 11 gives 10 * 8 = 80. The row comes first in the pair.
    EXPECT_EQ(pointerPosition(), (PixelPosition{32, 80}));
    EXPECT_EQ(pointerMotion(), (PixelPosition{32, 80}));
    EXPECT_EQ(pointerMotion(), (PixelPosition{0, 0}));
    mouseReport(MouseLeft, 3, 11, true);
    mouseReport(MouseLeft, 3, 11, false);
    mouseReport(MouseRight, 3, 11, true);
    EXPECT_EQ(leftDown(), 1);
    // Reading a counter or the motion resets it, so the second call gives zero.
    EXPECT_EQ(leftDown(), 0);
    EXPECT_EQ(leftUp(), 1);
    EXPECT_EQ(rightDown(), 1);
    EXPECT_EQ(rightUp(), 0);
    limitPointerRows(64, 128);
    // The pointer stood at 32, above the new range, and is moved to its edge at once, without a
    // new report.
    EXPECT_EQ(pointerPosition().y, 64);
    // Any pixel inside a cell gives that cell: 399 / 16 = 24 and 639 / 8 = 79, each plus 1. The
    // way back gives the cell's top left pixel, so the two are not exact inverses.
    EXPECT_EQ(pixelToCell(399, 639), (CellPosition{25, 80}));
    EXPECT_EQ(cellToPixel(25, 80), (PixelPosition{384, 632}));
}

TEST_F(MouseDriverTest, ClickCodes) {
    struct Press {
        int button;
        bool pressed;
    };
    struct Case {
        const char* name;
        std::vector<Press> reports;
        int code;
    };
    // A button still down has a code of its own, 2 or 6 here, so mouseClick returns without a
    // release. The order in which two buttons go down does not change the code.
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"left click", {{MouseLeft, true}, {MouseLeft, false}}, 1},
        {"right click", {{MouseRight, true}, {MouseRight, false}}, 3},
        {"both clicked",
         {{MouseLeft, true}, {MouseRight, true}, {MouseRight, false}, {MouseLeft, false}},
         5},
        {"right first, both clicked",
         {{MouseRight, true}, {MouseLeft, true}, {MouseLeft, false}, {MouseRight, false}},
         5},
        {"a stale release starts nothing", {{MouseLeft, false}}, 0},
        {"left held", {{MouseLeft, true}}, 2},
        {"both held", {{MouseLeft, true}, {MouseRight, true}}, 6},
    };
    for (const Case& c : cases) {
        // The held cases leave a press without its release, so each case first drops what the one
        // before it left.
        discardMouseEvents();
        for (const Press& p : c.reports) mouseReport(p.button, 5, 5, p.pressed);
        EXPECT_EQ(mouseClick(), c.code) << c.name;
    }
}

TEST(MouseDeath, StartAndStopChecks) {
    ::setenv("TERM", "xterm", 1);
    EXPECT_EXIT(stopMouse(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pointerPosition(), ::testing::ExitedWithCode(1), "");
    // The first startMouse happens only in the child process, so the driver is not left running
    // for the tests that follow.
    EXPECT_EXIT(
        {
            startMouse();
            startMouse();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            ::setenv("TERM", "dumb", 1);
            startMouse();
        },
        ::testing::ExitedWithCode(1), "");
}

// A terminal of a given size whose output lands in a temporary file.
class SizedTerminal {
public:
    SizedTerminal(int lines, int columns) {
        ::setenv("LINES", std::to_string(lines).c_str(), 1);
        ::setenv("COLUMNS", std::to_string(columns).c_str(), 1);
        // Nothing is ever written to this pipe; it only gives the terminal an input on which no
        // key comes.
        if (::pipe(fds_) != 0) std::abort();
        input_ = fdopen(fds_[0], "r");
        output_ = std::tmpfile();
        startTerminalOn(input_, output_, "xterm");
    }
    ~SizedTerminal() {
        // The terminal is stopped while its streams are still open. Closing input_ also closes the
        // pipe's read end, so only the write end is closed by number.
        stopTerminal();
        std::fclose(input_);
        std::fclose(output_);
        ::close(fds_[1]);
        ::unsetenv("LINES");
        ::unsetenv("COLUMNS");
    }
    std::string written() {
        // A stream must be flushed or repositioned between writing and reading. Rewinding then
        // lets the whole output since the start be read.
        std::fflush(output_);
        std::rewind(output_);
        std::string bytes;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, output_)) > 0) bytes.append(buffer, n);
        return bytes;
    }

private:
    int fds_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

TEST(Renderer, CentresTheScreenInALargerTerminal) {
    resetScreenMemory();
    SizedTerminal terminal(31, 100);
    setPrintPosition(1, 1);
    printText(sjis::fromUtf8("あいう"));
    renderScreen();
    // The 25 by 80 screen leaves 6 rows and 20 columns over, half of them before it: 3 rows and 10
    // columns, so its first cell lies at row 4, column 11.
    EXPECT_EQ(screenCellOf(4, 11), (CellPosition{1, 1}));
    EXPECT_NE(terminal.written().find("あいう"), std::string::npos);
}

TEST(Renderer, SmallTerminalShowsTheNotice) {
    resetScreenMemory();
    // Only the height is too small here; 100 columns would be enough.
    SizedTerminal terminal(20, 100);
    printText("invisible");
    renderScreen();
    std::string out = terminal.written();
    EXPECT_NE(out.find("80x24"), std::string::npos);
    EXPECT_EQ(out.find("invisible"), std::string::npos);
}

} // namespace
