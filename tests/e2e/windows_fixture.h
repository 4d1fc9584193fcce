// A fixture for the end-to-end tests of the chat windows, addressing and prepared messages:
// remarks from the host in the default handle form, and the pop-up lists driven from the
// keyboard the way a user does it, each key sent only once the list is on the screen.
#pragma once

#include "harness.h"

#include <string>
#include <string_view>

namespace chat3::e2e {

class WindowsFixture : public testing::Test {
protected:
    void startChat() {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }

    // A remark as the host sends it: "[hh:mm:handle]text".
    static std::string remark(std::string_view handle, std::string_view text) {
        return "[12:00:" + std::string(handle) + "]" + std::string(text);
    }
    void speak(std::string_view handle, std::string_view text) {
        chat.sendHostLine(remark(handle, text));
    }

    // First row from `top` to 23 whose text contains utf8; 0 if none.
    int rowContaining(std::string_view utf8, int top = 1) const {
        for (int row = top; row <= 23; ++row)
            if (chat.row(row).find(utf8) != std::string::npos) return row;
        return 0;
    }
    // Column where utf8 starts on a row; 0 if it is not there.
    int columnOf(int row, std::string_view utf8) const {
        for (int column = 1; column <= 80; ++column)
            if (chat.textAt(row, column, utf8)) return column;
        return 0;
    }
    testing::AssertionResult waitForRowContaining(std::string_view utf8) {
        return chat.waitFor([&] { return rowContaining(utf8) != 0; }, DefaultTimeout, utf8);
    }
    testing::AssertionResult waitForRowGone(std::string_view utf8) {
        return chat.waitFor([&] { return rowContaining(utf8) == 0; }, DefaultTimeout,
                            std::string(utf8) + " gone");
    }
    testing::AssertionResult waitForRow(int row, std::string_view utf8) {
        return chat.waitFor([&] { return chat.row(row) == utf8; }, DefaultTimeout,
                            "row " + std::to_string(row) + " to read \"" + std::string(utf8) +
                                "\"");
    }

    // Opens a pop-up with key and waits for its title.
    testing::AssertionResult openList(Key key, unsigned modifiers, std::string_view title) {
        chat.key(key, modifiers);
        return waitForRowContaining(title);
    }

    // In the open list: the row of the highlighted item, found as the reverse-video cell in
    // the column where the item text starts (the list's interior), between the title and
    // the bottom frame.
    int highlightedRow(int titleRow, int column) const {
        for (int row = titleRow + 1; row <= 23; ++row)
            if (chat.cellAttributes(row, column).reverse) return row;
        return 0;
    }
    // In the open list titled `title`: moves the highlight onto the item containing `item`
    // and chooses it with `chooseKey` (Enter, or LF for Ctrl+Enter).
    void choose(std::string_view title, std::string_view item, bool withCtrl = false) {
        int titleRow = rowContaining(title);
        ASSERT_GT(titleRow, 0) << chat.dump();
        int target = rowContaining(item, titleRow + 1);
        ASSERT_GT(target, 0) << "no item " << item << "\n" << chat.dump();
        int column = columnOf(target, item);
        int current = highlightedRow(titleRow, column);
        ASSERT_GT(current, 0) << "no highlighted item\n" << chat.dump();
        for (int i = current; i < target; ++i) chat.key(Key::Down);
        for (int i = current; i > target; --i) chat.key(Key::Up);
        ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(target, column).reverse; },
                                 DefaultTimeout, "the highlight on the item"));
        if (withCtrl)
            chat.ctrl('j'); // LF: the terminal's Ctrl+Enter
        else
            chat.key(Key::Enter);
    }

    Chat3Run chat;
};

} // namespace chat3::e2e
