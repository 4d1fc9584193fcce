// The back-scroll view following every Shift+PgUp or Shift+PgDn press that auto-repeat
// delivers in one burst.

#include "traffic_support.h"

#include <string>

namespace chat3::e2e {
namespace {

std::string numberedLine(int n) {
    return std::string("[12:00:A]line ") + (n < 10 ? "0" : "") + std::to_string(n);
}

class ViewShiftRepeat : public testing::Test {
protected:
    // Lines 1 to 40; the view opens with line 20 on its top row (the 21 newest lines filled
    // the area, and the view keeps rows 1 to 14 of it).
    void SetUp() override {
        writeSettings(chat, {}); // no reset notice to wait for
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        for (int n = 1; n <= 40; ++n) chat.sendHostLine(numberedLine(n));
        ASSERT_TRUE(chat.waitForTextAt(21, 1, numberedLine(40)));
        chat.key(Key::PageUp);
        ASSERT_TRUE(waitForTop(20));
    }
    // The view shows 14 lines from line `top` on.
    testing::AssertionResult waitForTop(int top) {
        return chat.waitFor(
            [&] {
                if (!viewOpen(chat)) return false;
                for (int row = 1; row <= 14; ++row)
                    if (areaRow(chat, row) != numberedLine(top + row - 1)) return false;
                return true;
            },
            DefaultTimeout, "the view from line " + std::to_string(top));
    }
    Chat3Run chat;
};

TEST_F(ViewShiftRepeat, EveryPressWaitingInOneBurstTakesOneStep) {
    // Five presses in one write, as auto-repeat over a slow link delivers them: xterm's
    // Shift+PgUp is CSI 5;2~ and Shift+PgDn CSI 6;2~.
    std::string fiveUp, fiveDown;
    for (int i = 0; i < 5; ++i) {
        fiveUp += "\x1b[5;2~";
        fiveDown += "\x1b[6;2~";
    }
    chat.sendBytes(fiveUp);
    ASSERT_TRUE(waitForTop(15));
    chat.sendBytes(fiveDown);
    ASSERT_TRUE(waitForTop(20));
    // And nothing more came of them: one plain PgUp later is one line.
    chat.key(Key::PageUp);
    ASSERT_TRUE(waitForTop(19));
}

} // namespace
} // namespace chat3::e2e
