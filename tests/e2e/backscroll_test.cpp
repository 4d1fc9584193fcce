// The back-scroll view seen end to end: opening it over the upper rows with its separator,
// scrolling through the ring past its oldest line to the end marker, the ends of the ring,
// lines arriving while it is open, the search and its repeats, quoting the top line and
// closing the view.

#include "traffic_support.h"

#include <memory>
#include <string>

namespace chat3::e2e {
namespace {

std::string numbered(int n) {
    return std::string("[12:00:A]line ") + (n < 10 ? "0" : "") + std::to_string(n);
}

// The marker as row 1 shows it left of the clock.
std::string markerRow() {
    return endMarker().substr(0, 66 * std::string("･").size());
}

class Backscroll : public testing::Test {
protected:
    // The smallest ring, 25 records (asked for 10, which is too few): lines 1 to 24 in records
    // 0 to 23, the end marker in 24.
    void startWithSmallRing(int lines = 24) {
        Chat3Options options;
        options.arguments = {"/B10"};
        chat = std::make_unique<Chat3Run>(options);
        writeSettings(*chat, {}); // no reset notice to wait for
        chat->start();
        ASSERT_TRUE(chat->waitForChatScreen());
        for (int n = 1; n <= lines; ++n) chat->sendHostLine(numbered(n));
        ASSERT_TRUE(chat->waitForTextAt(21, 1, numbered(lines)));
    }
    void start() {
        chat = std::make_unique<Chat3Run>();
        writeSettings(*chat, {}); // no reset notice to wait for
        chat->start();
        ASSERT_TRUE(chat->waitForChatScreen());
    }
    void receive(const std::string& line) {
        chat->sendHostLine(line);
        ASSERT_TRUE(chat->waitForTextAt(21, 1, line));
    }
    // One key, then the view's top row as expected: the view drops keys pressed while it
    // scrolls, so each key waits for the one before.
    testing::AssertionResult press(Key key, const std::string& top, unsigned modifiers = 0) {
        chat->key(key, modifiers);
        return chat->waitFor([&] { return viewOpen(*chat) && areaRow(*chat, 1) == top; },
                             DefaultTimeout, "row 1 of the view to read " + top);
    }
    // Record `index` of the small ring as a row of the view shows it (row 1 left of the clock).
    static std::string smallRingRecord(int index, int row) {
        index %= 25;
        if (index != 24) return numbered(index + 1);
        return row == 1 ? markerRow() : endMarker();
    }
    // The view shows 14 records of the small ring from `top` on.
    bool showsView(int top) const {
        if (!viewOpen(*chat)) return false;
        for (int row = 1; row <= 14; ++row) {
            std::string shown = row == 1 ? areaRow(*chat, 1) : chat->row(row);
            if (shown != smallRingRecord(top + row - 1, row)) return false;
        }
        return true;
    }
    // One key, then the whole view as expected: the view drops keys pressed while it scrolls,
    // so each key waits for the one before.
    testing::AssertionResult pressView(Key key, int top, unsigned modifiers = 0) {
        chat->key(key, modifiers);
        return chat->waitFor([&] { return showsView(top); }, DefaultTimeout,
                             "the view from record " + std::to_string(top));
    }
    testing::AssertionResult search(std::string_view text, const std::string& top) {
        chat->type(text);
        auto typed = chat->waitForTextAt(22, 7, text);
        if (!typed) return typed;
        return press(Key::F5, top);
    }
    // Empties the input line (Ctrl-Y) and waits for it.
    void clearInputLine() {
        chat->ctrl('y');
        ASSERT_TRUE(chat->waitFor([&] { return chat->row(22) == "入力＞"; }));
    }
    std::unique_ptr<Chat3Run> chat;
};

TEST_F(Backscroll, OpensOverTheUpperRowsAndScrollsPastTheOldestLineToTheMarker) {
    ASSERT_NO_FATAL_FAILURE(startWithSmallRing());
    // Rows 1 to 14 keep what the area showed there, lines 4 to 17; the separator on row 15
    // and the live rows as before.
    ASSERT_TRUE(pressView(Key::PageUp, 3));
    EXPECT_EQ(chat->row(15), std::string(80, '-'));
    EXPECT_EQ(chat->row(16), numbered(19));
    EXPECT_EQ(chat->row(21), numbered(24));
    // One line back per key, down to the oldest line.
    for (int top = 2; top >= 0; --top) ASSERT_TRUE(pressView(Key::PageUp, top));
    // Past it: the end marker, then the newest line.
    ASSERT_TRUE(pressView(Key::PageUp, 24));
    ASSERT_TRUE(pressView(Key::PageUp, 23));
    // And forward again, back over the marker.
    ASSERT_TRUE(pressView(Key::PageDown, 24));
    ASSERT_TRUE(pressView(Key::PageDown, 0));
}

TEST_F(Backscroll, HomeAndEndJumpToTheEndsOfTheRing) {
    ASSERT_NO_FATAL_FAILURE(startWithSmallRing());
    ASSERT_TRUE(pressView(Key::PageUp, 3));
    ASSERT_TRUE(pressView(Key::Home, 24)); // the marker on top, the 13 oldest lines under it
    ASSERT_TRUE(pressView(Key::End, 3));   // back to where the view opened
    // With Shift the two swap.
    ASSERT_TRUE(pressView(Key::End, 24, Shift));
    ASSERT_TRUE(pressView(Key::Home, 3, Shift));
}

TEST_F(Backscroll, LinesArrivingWhileTheViewIsOpenScrollOnlyTheLiveRows) {
    ASSERT_NO_FATAL_FAILURE(startWithSmallRing());
    ASSERT_TRUE(pressView(Key::PageUp, 3));
    ASSERT_TRUE(pressView(Key::PageUp, 2));
    receive("[12:00:B]live");
    EXPECT_EQ(chat->row(20), numbered(24));
    EXPECT_EQ(chat->row(16), numbered(20));
    EXPECT_TRUE(showsView(2)); // the view stays where it was
    EXPECT_EQ(chat->row(15), std::string(80, '-'));

    // Closing redraws the whole area from the ring: the 21 newest lines.
    chat->key(Key::Escape);
    ASSERT_TRUE(chat->waitFor(
        [&] {
            for (int row = 1; row <= 20; ++row)
                if (areaRow(*chat, row) != numbered(row + 4)) return false;
            return chat->row(21) == "[12:00:B]live";
        },
        DefaultTimeout, "the 21 newest lines in rows 1 to 21"));
}

TEST_F(Backscroll, EscapeAndCtrlXWCloseTheView) {
    ASSERT_NO_FATAL_FAILURE(startWithSmallRing());
    ASSERT_TRUE(pressView(Key::PageDown, 3)); // PgDn opens the view as well
    auto closed = [&] {
        for (int row = 1; row <= 21; ++row)
            if (areaRow(*chat, row) != numbered(row + 3)) return false;
        return true;
    };
    chat->key(Key::Escape);
    ASSERT_TRUE(chat->waitFor(closed, DefaultTimeout, "closed by Esc"));
    ASSERT_TRUE(pressView(Key::F4, 3)); // F4 opens it too
    chat->ctrl('x');
    chat->type("w");
    ASSERT_TRUE(chat->waitFor(closed, DefaultTimeout, "closed by ^XW"));
    EXPECT_TRUE(chat->waitFor([&] { return chat->cursor().row == 22; }));
}

TEST_F(Backscroll, SearchFindsTheNextOlderHitOnEachRepeatAndWrapsAround) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* text : {"alpha 1", "beta", "alpha 2", "gamma", "ALPHA", "alpha 3", "delta"})
        receive(std::string("[12:00:A]") + text);
    // From the newest line backwards: the view opens with the hit in row 1.
    ASSERT_TRUE(search("alpha", "[12:00:A]alpha 3"));
    EXPECT_TRUE(chat->textAt(22, 7, "alpha")); // the text stays for the next search
    ASSERT_TRUE(press(Key::F5, "[12:00:A]alpha 2"));
    ASSERT_TRUE(press(Key::F5, "[12:00:A]alpha 1"));
    // Nothing older: the search goes round the ring and comes to the newest hit again.
    ASSERT_TRUE(press(Key::F5, "[12:00:A]alpha 3"));

    // A text nowhere in the ring leaves the view where it is.
    clearInputLine();
    chat->type("omega");
    ASSERT_TRUE(chat->waitForTextAt(22, 7, "omega"));
    chat->key(Key::F5);
    ASSERT_TRUE(waitForSearchDone(*chat));
    EXPECT_EQ(areaRow(*chat, 1), "[12:00:A]alpha 3");
    EXPECT_TRUE(viewOpen(*chat));
    // Letters must match in case.
    clearInputLine();
    ASSERT_TRUE(search("ALPHA", "[12:00:A]ALPHA"));
}

TEST_F(Backscroll, SearchForTheTopLineAloneFindsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    receive("[12:00:A]unique words");
    receive("[12:00:A]other");
    ASSERT_TRUE(search("unique", "[12:00:A]unique words"));
    // The search starts above the top line and comes round to it without a hit.
    chat->key(Key::F5);
    ASSERT_TRUE(waitForSearchDone(*chat));
    EXPECT_EQ(areaRow(*chat, 1), "[12:00:A]unique words");
    EXPECT_EQ(chat->row(2), "[12:00:A]other");
}

TEST_F(Backscroll, SearchWithOnlyBlanksDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    receive("[12:00:A]a b c");
    chat->type("   ");
    ASSERT_TRUE(chat->waitFor([&] { return chat->cursor().column == 10; }));
    chat->key(Key::F5);
    ASSERT_TRUE(waitForSearchDone(*chat));
    EXPECT_FALSE(viewOpen(*chat));
    EXPECT_EQ(chat->row(21), "[12:00:A]a b c");
}

TEST_F(Backscroll, InsertQuotesTheTopLineIntoTheInputLine) {
    ASSERT_NO_FATAL_FAILURE(start());
    receive("[12:00:A]quote me   ");
    receive("[12:00:A]not me");
    ASSERT_TRUE(search("quote", "[12:00:A]quote me"));
    clearInputLine();
    chat->type("re: ");
    ASSERT_TRUE(chat->waitForTextAt(22, 7, "re: "));
    chat->key(Key::Insert);
    // Typed in at the cursor, trailing blanks left off.
    ASSERT_TRUE(chat->waitFor([&] { return chat->row(22) == "入力＞re: [12:00:A]quote me"; },
                              DefaultTimeout, "the quoted line on the input line"));
    chat->key(Key::Enter);
    EXPECT_TRUE(chat->readHostUntil("re: [12:00:A]quote me\r"));
}

TEST_F(Backscroll, QuotingACommandReplyOnlyRingsTheBell) {
    ASSERT_NO_FATAL_FAILURE(start());
    receive("U|list [1]");
    receive("[12:00:A]after");
    ASSERT_TRUE(search("list", "U|list [1]"));
    clearInputLine();
    int bells = chat->bellCount();
    chat->key(Key::Insert);
    ASSERT_TRUE(
        chat->waitFor([&] { return chat->bellCount() == bells + 1; }, DefaultTimeout, "the bell"));
    chat->type("k");
    ASSERT_TRUE(chat->waitForTextAt(22, 7, "k"));
    EXPECT_EQ(chat->row(22), "入力＞k");
}

TEST_F(Backscroll, InsertWithTheViewClosedQuotesTheAreasTopRow) {
    ASSERT_NO_FATAL_FAILURE(startWithSmallRing(24));
    chat->key(Key::Insert);
    ASSERT_TRUE(chat->waitFor([&] { return chat->row(22) == "入力＞" + numbered(4); },
                              DefaultTimeout, "row 1 quoted"));
    EXPECT_FALSE(viewOpen(*chat));
}

// Over chat windows the view needs the full-width area: it is redrawn from the ring first, and
// closing the view brings the windows back.
TEST_F(Backscroll, ViewOverChatWindowsUsesTheFullWidthAreaAndGivesTheWindowsBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat->key(Key::F7); // two windows
    ASSERT_TRUE(waitForAreaRow(*chat, 12, " その他大勢"));
    for (const char* line : {"[12:00:A]one", "[12:00:B]two", "[12:00:A]three"})
        chat->sendHostLine(line);
    ASSERT_TRUE(waitForAreaRow(*chat, 1, " A"));
    ASSERT_TRUE(chat->waitFor([&] { return chat->findRow("[12:00:B]two", 13, 21) != 0; }));

    chat->key(Key::PageUp);
    ASSERT_TRUE(chat->waitFor(
        [&] {
            return viewOpen(*chat) && chat->row(19) == "[12:00:A]one" &&
                   chat->row(20) == "[12:00:B]two" && chat->row(21) == "[12:00:A]three" &&
                   areaRow(*chat, 1) == "" && chat->row(12) == "";
        },
        DefaultTimeout, "the view over the full-width area"));
    chat->key(Key::Escape);
    ASSERT_TRUE(chat->waitFor(
        [&] {
            return !viewOpen(*chat) && areaRow(*chat, 1) == " A" &&
                   areaRow(*chat, 12) == " その他大勢";
        },
        DefaultTimeout, "the two windows again"));
}

} // namespace
} // namespace chat3::e2e
