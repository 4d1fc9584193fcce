// A pop-up list of more than one page, seen through the member selection (F1) with 43
// speakers: page titles, paging with the cursor keys, page digits, selection letters and the
// cancel after twenty seconds without a key.

#include "harness.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

constexpr int Speakers = 43;
constexpr int Items = Speakers + 2;
constexpr int PageRows = 20;
constexpr const char* Title = "メンバ選択";

std::string speaker(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "NAME%02d", n);
    return name;
}

// Item n of the member list: the two fixed entries, then the speakers in order of arrival.
std::string item(int n) {
    if (n == 1) return "皆さん";
    if (n == 2) return "ＡＬＬ";
    return speaker(n - 2);
}

// What the open list shows: the title line, the rows of the page and the highlighted row.
struct ListView {
    int top = 0; // frame row with the title, 0 = no list
    std::string titleLine;
    std::vector<std::string> rows;
    int highlighted = 0; // 1-based row of the page, 0 = none
};

void PrintTo(const ListView& v, std::ostream* out) {
    *out << "title line \"" << v.titleLine << "\", highlighted row " << v.highlighted;
    for (const std::string& row : v.rows) *out << "\n  \"" << row << "\"";
}

class PopupList : public testing::Test {
protected:
    void start(std::vector<std::string> arguments = {}) {
        Chat3Options options;
        options.arguments = std::move(arguments);
        chat = std::make_unique<Chat3Run>(options);
        chat->start();
        ASSERT_TRUE(chat->waitForChatScreen());
        for (int n = 1; n <= Speakers; ++n) chat->sendHostLine("[12:34:" + speaker(n) + "]hi");
        ASSERT_TRUE(
            chat->waitFor([&] { return chat->row(21) == "[12:34:" + speaker(Speakers) + "]hi"; },
                          DefaultTimeout, "the last remark"));
    }

    ListView view() const {
        ListView v;
        int top = chat->findRow(Title, 1, 23);
        if (top == 0) return v;
        int left = 0, right = 0;
        for (int column = 1; column <= 80; ++column) {
            if (chat->textAt(top, column, "┌")) left = column;
            if (chat->textAt(top, column, "┐")) right = column;
        }
        if (left == 0 || right <= left) return v;
        int bottom = 0;
        for (int row = top + 1; row <= 23 && bottom == 0; ++row)
            if (chat->textAt(row, left, "└")) bottom = row;
        if (bottom == 0) return v;
        v.top = top;
        v.titleLine = chat->row(top);
        for (int row = top + 1; row < bottom; ++row) {
            std::string text = chat->text(row, left + 1, right - left - 1);
            text.erase(text.find_last_not_of(' ') + 1);
            v.rows.push_back(text);
            if (chat->cellAttributes(row, left + 1).reverse) v.highlighted = row - top;
        }
        return v;
    }

    // Page p (1-based) as the list should show it, with the selection letters when asked.
    static std::vector<std::string> page(int p, bool letters = false) {
        std::vector<std::string> rows;
        for (int k = 1; k <= PageRows; ++k) {
            int n = (p - 1) * PageRows + k;
            if (n > Items)
                rows.emplace_back();
            else
                rows.push_back(letters
                                   ? std::string(1, static_cast<char>('A' + k - 1)) + " " + item(n)
                                   : item(n));
        }
        return rows;
    }

    // Waits until page p is shown with its row `highlighted` in reverse video.
    testing::AssertionResult waitForPage(int p, int highlighted, bool letters = false) {
        std::string title = std::string(Title) + "　" + std::to_string(p) + "/3";
        std::vector<std::string> rows = page(p, letters);
        auto result = chat->waitFor(
            [&] {
                ListView v = view();
                return v.titleLine.find(title) != std::string::npos && v.rows == rows &&
                       v.highlighted == highlighted;
            },
            DefaultTimeout,
            "page " + std::to_string(p) + " with row " + std::to_string(highlighted) +
                " highlighted");
        if (!result) result << "\n" << testing::PrintToString(view());
        return result;
    }
    testing::AssertionResult waitForListGone() {
        return chat->waitFor([&] { return view().top == 0 && chat->cursorVisible(); },
                             DefaultTimeout, "the list closed");
    }
    // The keys come only once the list is up: it discards what was typed ahead of it.
    testing::AssertionResult openOn(int p, int highlighted, bool letters = false) {
        chat->key(Key::F1);
        return waitForPage(p, highlighted, letters);
    }
    testing::AssertionResult waitForInputLine(std::string_view utf8) {
        return chat->waitFor([&] { return chat->row(22) == "入力＞" + std::string(utf8); },
                             DefaultTimeout, "the input line \"" + std::string(utf8) + "\"");
    }
    std::string sent() {
        chat->host().drain();
        return fromShiftJis(chat->host().allReceived());
    }

    std::unique_ptr<Chat3Run> chat;
};

TEST_F(PopupList, LeftAndRightTurnThePagesKeepingTheRow) {
    start();
    ASSERT_TRUE(openOn(1, 1));
    EXPECT_EQ(view().top, 2); // twenty rows end the box just above the label row
    chat->key(Key::Down);
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(1, 3));
    struct Step {
        Key key;
        int page;
    };
    // Right past the last page comes back to the first; Left before the first goes to the last.
    for (Step step : {Step{Key::Right, 2}, Step{Key::Right, 3}, Step{Key::Right, 1},
                      Step{Key::Left, 3}, Step{Key::Left, 2}, Step{Key::Left, 1}}) {
        chat->key(step.key);
        ASSERT_TRUE(waitForPage(step.page, 3));
    }
    chat->key(Key::Escape);
    ASSERT_TRUE(waitForListGone());
    EXPECT_TRUE(waitForInputLine(""));
    EXPECT_EQ(sent(), "");
}

TEST_F(PopupList, UpAndDownCrossIntoTheNeighbouringPages) {
    start();
    ASSERT_TRUE(openOn(1, 1));
    // Up on the first item goes to the last row of the last page, an empty one.
    chat->key(Key::Up);
    ASSERT_TRUE(waitForPage(3, 20));
    // An empty row cannot be chosen: the list goes on and takes the next key.
    chat->key(Key::Enter);
    chat->key(Key::Up);
    ASSERT_TRUE(waitForPage(3, 19));
    chat->key(Key::Up, Shift); // to the first row of the page
    ASSERT_TRUE(waitForPage(3, 1));
    chat->key(Key::Up);
    ASSERT_TRUE(waitForPage(2, 20));
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(3, 1));
    chat->key(Key::Down, Shift); // to the last row of the page
    ASSERT_TRUE(waitForPage(3, 20));
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(1, 1));
    chat->key(Key::Down, Shift);
    ASSERT_TRUE(waitForPage(1, 20));
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(2, 1));
    chat->key(Key::Left, Shift); // to the first item of the first page
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(1, 2));

    // Item 23 (row 3 of page 2), only typed with Ctrl+Enter; the list opens on it next time.
    chat->key(Key::Right);
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(2, 3));
    chat->ctrl('j');
    ASSERT_TRUE(waitForListGone());
    ASSERT_TRUE(waitForInputLine("＞" + item(23) + "さん"));
    EXPECT_EQ(sent(), "");
    ASSERT_TRUE(openOn(2, 3));
    chat->key(Key::Escape);
    ASSERT_TRUE(waitForListGone());
}

TEST_F(PopupList, DigitsChooseThePage) {
    start();
    ASSERT_TRUE(openOn(1, 1));
    chat->key(Key::Down);
    ASSERT_TRUE(waitForPage(1, 2));
    struct Step {
        const char* typed;
        int page;
        int row;
    };
    // A digit beyond the pages gives the last one; 0 gives the first item of the first page.
    for (Step step :
         {Step{"3", 3, 2}, Step{"２", 2, 2}, Step{"9", 3, 2}, Step{"0", 1, 1}, Step{"1", 1, 1}}) {
        SCOPED_TRACE(step.typed);
        chat->type(step.typed);
        ASSERT_TRUE(waitForPage(step.page, step.row));
    }
    chat->key(Key::Escape);
    ASSERT_TRUE(waitForListGone());
    EXPECT_TRUE(waitForInputLine("")); // no digit reached the input line
}

TEST_F(PopupList, LettersChooseOnTheShownPage) {
    start({"/A1"});
    ASSERT_TRUE(openOn(1, 1, /*letters=*/true));
    chat->key(Key::Right);
    ASSERT_TRUE(waitForPage(2, 1, true));
    chat->type("c"); // the third item of page 2, item 23; its letter is not part of the text
    ASSERT_TRUE(waitForListGone());
    ASSERT_TRUE(chat->readHostUntil("＞" + item(23) + "さん\r"));
    ASSERT_TRUE(waitForInputLine(""));

    ASSERT_TRUE(openOn(2, 3, true));
    struct Step {
        const char* typed;
        int page;
    };
    for (Step step : {Step{"[", 1}, Step{"[", 3}, Step{"]", 1}, Step{"]", 2}, Step{"]", 3}}) {
        SCOPED_TRACE(step.typed);
        chat->type(step.typed);
        ASSERT_TRUE(waitForPage(step.page, 3, true));
    }
    // Page 3 has five items: F is an empty row, which moves the highlight but chooses nothing.
    chat->type("F");
    ASSERT_TRUE(waitForPage(3, 6, true));
    chat->type("e");
    ASSERT_TRUE(waitForListGone());
    ASSERT_TRUE(chat->readHostUntil("＞" + item(45) + "さん\r"));

    // Ctrl+G, a key without a function, counts as G; like Ctrl+Enter it only types the tag.
    ASSERT_TRUE(openOn(3, 5, true));
    chat->type("0");
    ASSERT_TRUE(waitForPage(1, 1, true));
    chat->ctrl('g');
    ASSERT_TRUE(waitForListGone());
    ASSERT_TRUE(waitForInputLine("＞" + item(7) + "さん"));
    EXPECT_EQ(sent(), "＞" + item(23) + "さん\r＞" + item(45) + "さん\r");
}

// On a page with fewer rows than letters, a letter past the last row or a key below A does
// nothing.
TEST(PopupListShort, LettersBeyondTheItemsAreIgnored) {
    Chat3Options options;
    options.arguments = {"/A1"};
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:taro]hi");
    chat.sendHostLine("[12:34:hanako]hi");
    ASSERT_TRUE(chat.waitForText(21, "[12:34:hanako]hi"));
    chat.key(Key::F1);
    auto highlightOn = [&](int row) {
        return chat.textAt(19, 10, "A 皆さん") && chat.textAt(22, 10, "D hanako") &&
               chat.cellAttributes(row, 10).reverse;
    };
    ASSERT_TRUE(chat.waitFor([&] { return highlightOn(19); }, DefaultTimeout, "the list"))
        << chat.dump();
    chat.type("e#");
    chat.key(Key::Down);
    ASSERT_TRUE(chat.waitFor([&] { return highlightOn(20); }, DefaultTimeout, "the second row"))
        << chat.dump();
    chat.type("d");
    ASSERT_TRUE(chat.readHostUntil("＞hanakoさん\r"));
    chat.host().drain();
    EXPECT_EQ(fromShiftJis(chat.host().allReceived()), "＞hanakoさん\r");
}

// The one test that has to wait the twenty seconds.
TEST_F(PopupList, CancelsItselfAfterTwentySecondsWithoutAKey) {
    start();
    chat->type("draft");
    ASSERT_TRUE(waitForInputLine("draft"));
    // The chat area under the list, without the clock at the end of row 1.
    auto chatArea = [&] {
        std::string rows;
        for (int row = 1; row <= 21; ++row) rows += chat->text(row, 1, 66) + "\n";
        return rows;
    };
    const std::string before = chatArea();
    ASSERT_TRUE(openOn(1, 1));
    auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(chat->waitForScreenContains("キャンセルします", 30000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 19000ms);
    ASSERT_TRUE(waitForListGone());
    EXPECT_TRUE(waitForInputLine("draft"));
    EXPECT_EQ(chat->cursor(), (Position{22, 12}));
    EXPECT_EQ(chatArea(), before); // the rows under the list are back
    EXPECT_EQ(sent(), "");
    chat->type("!"); // the editor has the keys again
    EXPECT_TRUE(waitForInputLine("draft!"));
}

} // namespace
} // namespace chat3::e2e
