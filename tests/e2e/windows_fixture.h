// A fixture for the end-to-end tests of the chat windows, addressing and prepared messages:
// remarks from the host in the default handle form, and the pop-up lists driven from the
// keyboard the way a user does it, each key sent only once the list is on the screen.
#pragma once

#include "harness.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

    // A row of the chat area as far as the windows reach: row 1 carries the elapsed-time clock
    // from column 67 on. Trailing blanks removed.
    std::string windowRow(int row) const {
        std::string text = chat.text(row, 1, 66);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // Rows 1..21 as the windows should show them after a redraw; rows not given are empty.
    using Rows = std::map<int, std::string>;
    static void addWindow(Rows& rows, int titleRow, std::string_view name,
                          const std::vector<std::string>& lines) {
        rows[titleRow] = name.empty() ? std::string() : " " + std::string(name); // free: blank
        for (std::size_t i = 0; i < lines.size(); ++i)
            rows[titleRow + 1 + static_cast<int>(i)] = "　" + lines[i]; // blank marker column
    }
    // Waits for the whole chat area, so a redraw still under way is not taken for the result.
    testing::AssertionResult waitForRows(const Rows& rows) {
        auto matches = [&] {
            for (int row = 1; row <= 21; ++row) {
                auto it = rows.find(row);
                if (windowRow(row) != (it == rows.end() ? "" : it->second)) return false;
            }
            return true;
        };
        testing::AssertionResult result = chat.waitFor(matches, DefaultTimeout, "the windows");
        if (!result)
            for (int row = 1; row <= 21; ++row) {
                auto it = rows.find(row);
                std::string want = it == rows.end() ? "" : it->second;
                if (windowRow(row) != want)
                    result << "\nrow " << row << ": want \"" << want << "\", see \""
                           << windowRow(row) << "\"";
            }
        return result;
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
        return chat.waitFor([&] { return windowRow(row) == utf8; }, DefaultTimeout,
                            "row " + std::to_string(row) + " to read \"" + std::string(utf8) +
                                "\"");
    }

    // The open list whose frame carries `title`: its top frame row and its interior columns.
    struct ListBox {
        int top = 0;
        int left = 0;   // first interior column
        int width = 0;  // interior columns
        int bottom = 0; // bottom frame row
    };
    ListBox findList(std::string_view title) const {
        ListBox box;
        for (int row = 23; row >= 1 && box.top == 0; --row) {
            int at = columnOf(row, title);
            if (at == 0) continue;
            int corner = at;
            while (corner > 1 && !chat.textAt(row, corner, "┌")) --corner;
            if (!chat.textAt(row, corner, "┌")) continue;
            int right = at;
            while (right < 80 && !chat.textAt(row, right, "┐")) ++right;
            box = {row, corner + 1, right - corner - 1, 0};
        }
        if (box.top == 0) return box;
        for (int row = box.top + 1; row <= 23; ++row)
            if (chat.textAt(row, box.left - 1, "└")) {
                box.bottom = row;
                break;
            }
        return box;
    }
    // The list is up and running once an item is highlighted: the program has by then
    // discarded the keys typed ahead of it, so the next keys count.
    testing::AssertionResult waitForList(std::string_view title) {
        auto running = [&] {
            ListBox box = findList(title);
            for (int row = box.top + 1; box.bottom != 0 && row < box.bottom; ++row)
                if (chat.cellAttributes(row, box.left).reverse) return true;
            return false;
        };
        return chat.waitFor(running, DefaultTimeout, "the list " + std::string(title));
    }
    testing::AssertionResult waitForListGone(std::string_view title) {
        return chat.waitFor([&] { return findList(title).top == 0; }, DefaultTimeout,
                            "the list " + std::string(title) + " closed");
    }
    // Opens a pop-up with a key and waits until the whole list is drawn.
    testing::AssertionResult openList(Key key, unsigned modifiers, std::string_view title) {
        chat.key(key, modifiers);
        return waitForList(title);
    }
    // The items of the open list, trailing blanks removed.
    std::vector<std::string> listItems(std::string_view title) const {
        ListBox box = findList(title);
        std::vector<std::string> items;
        for (int row = box.top + 1; box.bottom != 0 && row < box.bottom; ++row) {
            std::string item = chat.text(row, box.left, box.width);
            item.erase(item.find_last_not_of(' ') + 1);
            items.push_back(item);
        }
        return items;
    }
    // In the open list titled `title`: moves the highlight (the reverse-video item) onto the
    // first item that starts with `item` (leading blanks aside) and chooses it with Enter, or with
    // LF, the terminal's Ctrl+Enter.
    void choose(std::string_view title, std::string_view item, bool withCtrl = false) {
        ListBox box;
        int target = 0, current = 0;
        // The terminal may show the list half drawn for a moment: wait for the item.
        auto found = [&] {
            box = findList(title);
            target = current = 0;
            for (int row = box.top + 1; box.bottom != 0 && row < box.bottom; ++row) {
                std::string text = chat.text(row, box.left, box.width);
                text.erase(0, text.find_first_not_of(' '));
                if (target == 0 && text.starts_with(item)) target = row;
                if (chat.cellAttributes(row, box.left).reverse) current = row;
            }
            return target != 0 && current != 0;
        };
        ASSERT_TRUE(chat.waitFor(found, DefaultTimeout,
                                 "the item " + std::string(item) + " in " + std::string(title)));
        for (int i = current; i < target; ++i) chat.key(Key::Down);
        for (int i = current; i > target; --i) chat.key(Key::Up);
        ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(target, box.left).reverse; },
                                 DefaultTimeout, "the highlight on the item"));
        if (withCtrl)
            chat.ctrl('j');
        else
            chat.key(Key::Enter);
    }
    // Waits until the open list shows exactly these items.
    testing::AssertionResult waitForItems(std::string_view title,
                                          const std::vector<std::string>& items) {
        testing::AssertionResult result = chat.waitFor([&] { return listItems(title) == items; },
                                                       DefaultTimeout, "the items of the list");
        if (!result)
            for (const std::string& item : listItems(title)) result << "\n  item: " << item;
        return result;
    }

    // Opens the list with key, chooses item and waits until the list has closed.
    void openAndChoose(Key key, unsigned modifiers, std::string_view title, std::string_view item) {
        ASSERT_TRUE(openList(key, modifiers, title));
        choose(title, item);
        ASSERT_TRUE(waitForListGone(title));
    }

    // Leaves a list with Escape. Where a menu closes and opens again unchanged (after a bell),
    // the screen cannot tell when the new one started taking keys, and an Escape that came
    // too early was discarded with the typed-ahead keys: then it is pressed again.
    testing::AssertionResult escapeList(std::string_view title) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            chat.key(Key::Escape);
            if (chat.waitFor([&] { return findList(title).top == 0; }, 500ms, "")) break;
        }
        return waitForListGone(title);
    }
    // Keys are handled in order: once a list opened after them is up, the keys before it were
    // taken. Opens and leaves the window menu for that.
    void waitForKeysTaken() {
        ASSERT_TRUE(openList(Key::F6, Shift, "ウインド"));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("ウインド"));
    }

    Chat3Run chat;
};

} // namespace chat3::e2e
