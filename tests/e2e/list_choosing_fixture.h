// A chat screen with the helpers the list-driven tests share: finding a row by its text,
// moving a list's highlight to an item and choosing it, the Ctrl+X prefix, and the mouse turned
// on through the settings menu.
#pragma once

#include "harness.h"

#include <string>
#include <string_view>

namespace chat3::e2e {

class ListChoosingFixture : public testing::Test {
protected:
    void startChat() {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }
    // Row of the first screen row from `top` whose text contains utf8, 0 if none.
    int rowContaining(std::string_view utf8, int top = 1) {
        for (int row = top; row <= 23; ++row)
            if (chat.row(row).find(utf8) != std::string::npos) return row;
        return 0;
    }
    // Lists open just above the label row, over the chat lines: the lowest row with utf8.
    int listRowContaining(std::string_view utf8) {
        for (int row = 23; row >= 1; --row)
            if (chat.row(row).find(utf8) != std::string::npos) return row;
        return 0;
    }
    // In an open list that shows `from` and `to`: moves the highlight to `to` and chooses it.
    void choose(std::string_view from, std::string_view to) {
        // The list arrives in pieces: both items and the highlight must be there first. The
        // highlighted item is the one inside the frame shown in reverse.
        int target = 0;
        int highlighted = 0;
        auto ready = [&] {
            target = listRowContaining(to);
            if (listRowContaining(from) == 0 || target == 0) return false;
            int column = columnOf(target, to);
            highlighted = 0;
            for (int row = 1; row <= 23 && highlighted == 0; ++row)
                if (chat.text(row, column - 1, 1) == "│" &&
                    chat.cellAttributes(row, column).reverse)
                    highlighted = row;
            return highlighted != 0;
        };
        ASSERT_TRUE(chat.waitFor(ready, DefaultTimeout, to));
        for (int row = highlighted; row < target; ++row) chat.key(Key::Down);
        for (int row = highlighted; row > target; --row) chat.key(Key::Up);
        chat.key(Key::Enter);
    }
    // Column where utf8 starts on a row (its last place there), 0 if it is not there.
    int columnOf(int row, std::string_view utf8) {
        for (int column = 80; column >= 1; --column)
            if (chat.textAt(row, column, utf8)) return column;
        return 0;
    }
    testing::AssertionResult waitForRowContaining(std::string_view utf8) {
        return chat.waitFor([&] { return rowContaining(utf8) != 0; }, DefaultTimeout, utf8);
    }
    void prefix(char second) {
        chat.ctrl('x');
        chat.type(std::string(1, second));
    }
    // The settings menu: the mouse item, then "使用 する".
    void enableMouse() {
        chat.key(Key::F9, Shift);
        ASSERT_TRUE(waitForRowContaining("環境変更"));
        choose("記録パス", "マ ウ ス");
        ASSERT_TRUE(waitForRowContaining("使用しない"));
        choose("使用しない", "使用 する");
        ASSERT_TRUE(chat.waitFor([&] { return chat.mouseMode() != 0; }, DefaultTimeout,
                                 "mouse reporting on"));
        ASSERT_TRUE(waitForRowContaining("環境変更")); // the menu reopens on the item
        chat.key(Key::Escape);
        ASSERT_TRUE(chat.waitFor([&] { return rowContaining("環境変更") == 0; }));
    }
    Chat3Run chat;
};

} // namespace chat3::e2e
