// Emphasis seen end to end: remarks of speakers put on the list with "強調表示" and remarks
// naming the user show in reverse video in the full-width view and the back-scroll view,
// never in a chat window; "自分宛発言" turns the second kind off.

#include "windows_fixture.h"

#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

class WindowsHighlight : public WindowsFixture {
protected:
    // Every cell of the row, to column 80, in reverse video (a wide character's second half
    // carries no attributes of its own).
    bool rowReversed(int row) const {
        for (int column = 1; column <= 80; ++column)
            if (chat.cellWidth(row, column) != 0 && !chat.cellAttributes(row, column).reverse)
                return false;
        return true;
    }
    bool rowPlain(int row) const {
        for (int column = 1; column <= 80; ++column)
            if (chat.cellAttributes(row, column).reverse) return false;
        return true;
    }
    void highlightMenuItem(std::string_view item) {
        ASSERT_TRUE(openList(Key::F5, Shift, "強調表示"));
        choose("強調表示", item);
    }
    void leaveHighlightMenu() {
        ASSERT_TRUE(waitForList("強調表示"));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("強調表示"));
    }
    void highlightSpeaker(std::string_view handle) {
        highlightMenuItem("登");
        ASSERT_TRUE(waitForList("強調表示登録"));
        choose("強調表示登録", handle);
        ASSERT_TRUE(waitForListGone("強調表示登録"));
        leaveHighlightMenu();
    }
    void ownAddressed(std::string_view answer) {
        highlightMenuItem("自分宛");
        ASSERT_TRUE(waitForList("自分宛発言"));
        choose("自分宛発言", answer);
        ASSERT_TRUE(waitForListGone("自分宛発言"));
        leaveHighlightMenu();
    }
    // The host line arrives at the bottom of the full-width view.
    void receive(const std::string& line) {
        chat.sendHostLine(line);
        ASSERT_TRUE(chat.waitForTextAt(21, 1, line));
    }
};

TEST_F(WindowsHighlight, HighlightedSpeakerIsReversedInTheViewAndTheBackScrollButNotInWindows) {
    startChat();
    receive(remark("B", "before"));
    receive(remark("A", "hello"));
    highlightSpeaker("B");

    receive(remark("B", "emphasised"));
    EXPECT_TRUE(rowReversed(21)) << chat.dump();
    receive(remark("A", "plain"));
    EXPECT_TRUE(rowPlain(21));
    EXPECT_TRUE(rowReversed(20)) << chat.dump();
    EXPECT_TRUE(rowPlain(19)); // A's "hello"
    EXPECT_TRUE(rowPlain(18)); // B's line from before B was on the list

    // Eight more lines, so that the ones above reach the back-scroll view (rows 1..14 show
    // the lines older than the newest seven); the view keeps each line's attribute.
    for (int n = 1; n <= 8; ++n) receive(remark("A", "filler " + std::to_string(n)));
    chat.key(Key::PageUp);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) == std::string(80, '-'); }));
    // The view's rows 1..14 (the newest lines stay in rows 16..21 below it).
    auto viewRow = [&](const std::string& line) {
        for (int row = 1; row <= 14; ++row)
            if (chat.row(row) == line) return row;
        return 0;
    };
    ASSERT_TRUE(chat.waitFor([&] { return viewRow(remark("A", "plain")) != 0; }));
    int emphasised = viewRow(remark("B", "emphasised"));
    ASSERT_GT(emphasised, 0) << chat.dump();
    EXPECT_TRUE(rowReversed(emphasised)) << chat.dump();
    EXPECT_TRUE(rowPlain(viewRow(remark("A", "plain"))));
    ASSERT_GT(viewRow(remark("B", "before")), 0);
    EXPECT_TRUE(rowPlain(viewRow(remark("B", "before"))));
    chat.key(Key::Escape); // closes the view
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) != std::string(80, '-'); }));

    chat.key(Key::F7); // two windows: B in the catch-all window, all normal
    ASSERT_TRUE(waitForRow(12, " その他大勢"));
    chat.sendHostLine(remark("B", "in a window"));
    ASSERT_TRUE(chat.waitFor([&] { return rowContaining("in a window") != 0; }));
    int row = rowContaining("in a window");
    for (int column = 3; column <= 80; ++column)
        EXPECT_FALSE(chat.cellAttributes(row, column).reverse) << row << "," << column;
    for (int r = 13; r <= 21; ++r)
        for (int column = 3; column <= 80; ++column)
            ASSERT_FALSE(chat.cellAttributes(r, column).reverse) << r << "," << column;
}

TEST_F(WindowsHighlight, DeletingOneOfTwoEntriesForTheSameSpeakerLeavesItHighlighted) {
    startChat();
    receive(remark("B", "hi"));
    highlightSpeaker("B");
    highlightSpeaker("B");
    highlightMenuItem("削");
    ASSERT_TRUE(waitForList("強調表示削除"));
    EXPECT_TRUE(waitForItems("強調表示削除", std::vector<std::string>{"B", "B"}));
    choose("強調表示削除", "B");
    ASSERT_TRUE(waitForListGone("強調表示削除"));
    leaveHighlightMenu();
    receive(remark("B", "still"));
    EXPECT_TRUE(rowReversed(21));

    highlightMenuItem("クリア");
    ASSERT_TRUE(waitForList("全ハンドル"));
    choose("全ハンドル", "クリア する");
    ASSERT_TRUE(waitForListGone("全ハンドル"));
    leaveHighlightMenu();
    receive(remark("B", "no more"));
    EXPECT_TRUE(rowPlain(21)) << chat.dump();
}

TEST_F(WindowsHighlight, EleventhEntryIsRefusedWithTheAlert) {
    startChat();
    receive(remark("B", "hi"));
    ASSERT_TRUE(openList(Key::F5, Shift, "強調表示"));
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(waitForList("強調表示"));
        choose("強調表示", "登");
        ASSERT_TRUE(waitForList("強調表示登録"));
        choose("強調表示登録", "B");
        ASSERT_TRUE(waitForListGone("強調表示登録"));
    }
    ASSERT_TRUE(waitForList("強調表示"));
    choose("強調表示", "登");
    ASSERT_TRUE(waitForRowContaining("登録数限界です"));
    EXPECT_EQ(findList("強調表示登録").top, 0);
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForRowGone("登録数限界です"));
    leaveHighlightMenu();
}

// Remarks naming the user: the own handle as learned from the host's echo of a sent line, or
// a name from HANDLE.TXT; the speaker field does not count.
struct AddressedCase {
    const char* line;
    bool emphasisedWhenOn;
    bool emphasisedWhenOff;
};

const AddressedCase AddressedCases[] = {
    {"[12:00:A]山田さん、どうも", true, false},   // second line of HANDLE.TXT
    {"[12:00:A]ME, are you there?", true, false}, // the own handle
    {"[12:00:A]田中さん、どうも", false, false},
    {"[12:00:ME]talking to myself", false, false}, // the own remark names nobody
    {"[12:00:B]ME, hello", true, true},            // B is highlighted anyway
    {"[12:00:B]nothing special", true, true},
    {"山田 has left the room", false, false}, // no speaker: a host notice
};

TEST_F(WindowsHighlight, RemarksNamingTheUserAreEmphasisedWhileTheSettingIsOn) {
    // An empty first line never matches anything.
    chat.writeTextFile("HANDLE.TXT", "\n山田\n");
    startChat();
    chat.type("hi");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("hi\r"));
    receive("[12:00:ME]hi"); // the host's echo tells the program its user is ME
    receive(remark("B", "hello"));
    highlightSpeaker("B");

    for (const AddressedCase& c : AddressedCases) {
        SCOPED_TRACE(c.line);
        receive(c.line);
        EXPECT_EQ(rowReversed(21), c.emphasisedWhenOn) << chat.dump();
        EXPECT_EQ(rowPlain(21), !c.emphasisedWhenOn);
    }
    ownAddressed("強調しない");
    for (const AddressedCase& c : AddressedCases) {
        SCOPED_TRACE(std::string("off: ") + c.line);
        receive(c.line);
        EXPECT_EQ(rowReversed(21), c.emphasisedWhenOff) << chat.dump();
        EXPECT_EQ(rowPlain(21), !c.emphasisedWhenOff);
    }
    ownAddressed("強調 する");
    receive(AddressedCases[0].line);
    EXPECT_TRUE(rowReversed(21));
}

} // namespace
} // namespace chat3::e2e
