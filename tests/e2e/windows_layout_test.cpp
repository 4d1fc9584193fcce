// The chat windows seen end to end: who gets which window, the catch-all window "その他大勢",
// the remark marker, and layout changes rebuilt from what the program kept, never asked again
// from the host.

#include "windows_fixture.h"

#include <map>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

class WindowsLayout : public WindowsFixture {
protected:
    // The title row of a window: the name between blanks in reverse video, normal after it.
    void expectTitle(int row, std::string_view name) {
        EXPECT_EQ(windowRow(row), " " + std::string(name)) << chat.dump();
        int width = 2 + columnWidth(name);
        for (int column = 1; column <= width; ++column)
            if (chat.cellWidth(row, column) != 0) { // a wide character's second half has none
                EXPECT_TRUE(chat.cellAttributes(row, column).reverse) << row << "," << column;
            }
        EXPECT_FALSE(chat.cellAttributes(row, width + 1).reverse) << row << "," << width + 1;
    }
    static int columnWidth(std::string_view utf8) {
        return static_cast<int>(toShiftJis(utf8).size());
    }
    static std::vector<std::string> lastOf(const std::vector<std::string>& lines, std::size_t n) {
        return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
    }
};

TEST_F(WindowsLayout, TwoWindowsGiveTheFirstSpeakerWindowOneAndEverybodyElseTheCatchAll) {
    startChat();
    chat.key(Key::F7);
    ASSERT_TRUE(waitForRow(12, " その他大勢"));
    // Before anybody spoke window 1 has a blank title bar.
    EXPECT_TRUE(chat.cellAttributes(1, 2).reverse);
    EXPECT_EQ(windowRow(1), "");

    speak("たろう", "こんにちは");
    ASSERT_TRUE(waitForRow(1, " たろう"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(2, 3, "こんにちは"); }));
    expectTitle(1, "たろう");
    expectTitle(12, "その他大勢");
    EXPECT_TRUE(chat.textAt(2, 1, "●")) << chat.dump();
    EXPECT_EQ(chat.cellAttributes(2, 1).foreground, 2); // the marker column is green

    // Eleven lines of two other speakers: the catch-all window keeps the last nine, each with
    // the speaker's whole host line, the marker on the newest.
    std::vector<std::string> others;
    for (int n = 1; n <= 11; ++n) {
        std::string line = remark(n % 2 ? "B" : "はなこ", "line " + std::to_string(n));
        others.push_back(line);
        chat.sendHostLine(line);
    }
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(21, 3, others.back()); }, DefaultTimeout,
                             "the last line at the bottom of the catch-all window"));
    EXPECT_TRUE(chat.textAt(21, 1, "●"));
    for (int n = 0; n < 8; ++n) {
        int row = 13 + n;
        EXPECT_EQ(windowRow(row), "　" + others[static_cast<std::size_t>(n + 2)]) << chat.dump();
    }
    EXPECT_EQ(windowRow(12), " その他大勢"); // the title did not scroll away
    // Window 1 is untouched but for its marker, which moved on.
    EXPECT_EQ(windowRow(2), "　こんにちは");
    EXPECT_EQ(windowRow(3), "");
    EXPECT_EQ(windowRow(11), "");
}

TEST_F(WindowsLayout, SwitchingTwoSevenTwoShowsEachWindowsHistoryWithoutAskingTheHost) {
    startChat();
    chat.key(Key::F7);
    ASSERT_TRUE(waitForRow(12, " その他大勢"));

    // Speaker A (slot 1) says twelve lines; P2..P8 (slots 2..8) three each; then a notice.
    std::map<std::string, std::vector<std::string>> said;
    std::vector<std::string> catchAllOfTwo, catchAllOfSeven;
    for (int n = 1; n <= 12; ++n) {
        said["A"].push_back("a" + std::to_string(n));
        speak("A", said["A"].back());
    }
    for (int p = 2; p <= 8; ++p) {
        std::string handle = "P" + std::to_string(p);
        for (int n = 1; n <= 3; ++n) {
            std::string text = "発言" + std::to_string(p) + "-" + std::to_string(n);
            said[handle].push_back(text);
            speak(handle, text);
            catchAllOfTwo.push_back(remark(handle, text));
            if (p >= 7) catchAllOfSeven.push_back(remark(handle, text));
        }
    }
    std::string notice = "*** 室内のお知らせ ***";
    chat.sendHostLine(notice);
    catchAllOfTwo.push_back(notice);
    catchAllOfSeven.push_back(notice);
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(21, 3, notice); }, DefaultTimeout,
                             "the notice in the catch-all window"));
    chat.host().drain();
    std::string sentBefore = chat.host().allReceived();

    chat.key(Key::F10); // seven windows
    Rows seven;
    addWindow(seven, 1, "A", lastOf(said["A"], 2));
    for (int window = 2; window <= 6; ++window) {
        std::string handle = "P" + std::to_string(window);
        addWindow(seven, (window - 1) * 3 + 1, handle, lastOf(said[handle], 2));
    }
    addWindow(seven, 19, "その他大勢", lastOf(catchAllOfSeven, 2));
    ASSERT_TRUE(waitForRows(seven)); // also: a redraw forgets the marker
    for (int window = 1; window <= 6; ++window)
        expectTitle((window - 1) * 3 + 1, window == 1 ? "A" : "P" + std::to_string(window));
    expectTitle(19, "その他大勢");

    chat.key(Key::F7); // back to two windows
    Rows two;
    addWindow(two, 1, "A", lastOf(said["A"], 10));
    addWindow(two, 12, "その他大勢", lastOf(catchAllOfTwo, 9));
    ASSERT_TRUE(waitForRows(two));
    expectTitle(1, "A");

    chat.host().drain();
    EXPECT_EQ(chat.host().allReceived(), sentBefore); // nothing was asked from the host
}

TEST_F(WindowsLayout, LinesReceivedInTheSingleViewShowWhenTheWindowsOpen) {
    startChat();
    speak("A", "first");
    speak("B", "second");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("B", "second")));
    chat.key(Key::F8); // three windows; both have windows of their own
    Rows three;
    addWindow(three, 1, "A", {"first"});
    addWindow(three, 8, "B", {"second"});
    addWindow(three, 15, "その他大勢", {});
    ASSERT_TRUE(waitForRows(three));
    chat.key(Key::F6); // back to the single view: the full-width lines again
    ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("B", "second")));
    EXPECT_EQ(windowRow(20), remark("A", "first"));
    EXPECT_FALSE(chat.screenContains("その他大勢"));
}

TEST_F(WindowsLayout, LayoutThreeMarkerFollowsTheNewestRemarkIntoTheCatchAll) {
    startChat();
    chat.key(Key::F8); // three windows
    ASSERT_TRUE(waitForRow(15, " その他大勢"));
    speak("A", "hello");
    ASSERT_TRUE(waitForRow(1, " A"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(2, 3, "hello"); }));
    EXPECT_TRUE(chat.textAt(2, 1, "●")) << chat.dump();

    chat.key(Key::F8, Shift); // automatic registration off
    waitForKeysTaken();

    speak("B", "hi there");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(16, 3, remark("B", "hi there")); },
                             DefaultTimeout, "B's whole line in the catch-all window"));
    EXPECT_TRUE(chat.textAt(16, 1, "●")) << chat.dump();
    EXPECT_EQ(windowRow(2), "　hello"); // A's marker is gone
    EXPECT_EQ(windowRow(8), "");        // B took no slot: window 2 has no title
    EXPECT_TRUE(chat.cellAttributes(8, 2).reverse);
    EXPECT_EQ(windowRow(9), "");
}

TEST_F(WindowsLayout, LongRemarkFillsSeveralRowsWithTheMarkerOnTheFirst) {
    startChat();
    speak("A", "first"); // slot 1
    chat.key(Key::F9);   // five windows; B will take slot 2, window 2 (rows 5..8)
    ASSERT_TRUE(waitForRow(17, " その他大勢"));
    std::string text; // 100 two-column characters: 39 + 39 + 22 per 78-column row
    for (int n = 0; n < 100; ++n) text += n % 2 ? "あ" : "い";
    speak("B", text);
    auto piece = [&](int first, int count) {
        std::string part;
        for (int n = first; n < first + count; ++n) part += n % 2 ? "あ" : "い";
        return part;
    };
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(8, 3, piece(78, 22)); }, DefaultTimeout,
                             "the third row of the remark"));
    EXPECT_TRUE(chat.textAt(6, 1, "●")) << chat.dump();
    EXPECT_TRUE(chat.textAt(6, 3, piece(0, 39)));
    EXPECT_EQ(chat.row(7), "　" + piece(39, 39)); // full rows: wider than windowRow reads
    EXPECT_EQ(chat.row(8), "　" + piece(78, 22));
}

TEST_F(WindowsLayout, HostNoticesLeaveTheMarkerWhereItIsAndItScrollsWithTheWindow) {
    startChat();
    speak("A", "owner"); // slot 1, so B's remarks go to the catch-all window below
    chat.key(Key::F7);
    ASSERT_TRUE(waitForRow(12, " その他大勢"));
    chat.sendHostLine("notice 0");
    speak("B", "remark");
    for (int n = 1; n <= 7; ++n) chat.sendHostLine("notice " + std::to_string(n));
    ASSERT_TRUE(waitForRow(21, "　notice 7")); // the window is full now
    EXPECT_TRUE(chat.textAt(14, 1, "●")) << chat.dump();
    EXPECT_TRUE(chat.textAt(14, 3, remark("B", "remark")));
    EXPECT_EQ(windowRow(13), "　notice 0");

    chat.sendHostLine("notice 8"); // the window scrolls: the marker moves up with its line
    ASSERT_TRUE(waitForRow(21, "　notice 8"));
    EXPECT_TRUE(chat.textAt(13, 1, "●")) << chat.dump();
    EXPECT_TRUE(chat.textAt(13, 3, remark("B", "remark")));
    EXPECT_EQ(windowRow(14), "　notice 1");

    chat.sendHostLine("notice 9"); // and is gone with it
    ASSERT_TRUE(waitForRow(21, "　notice 9"));
    EXPECT_EQ(windowRow(13), "　notice 1");
    EXPECT_FALSE(chat.screenContains("●")) << chat.dump();
}

TEST_F(WindowsLayout, ChoosingTheLayoutInForceDoesNotRedraw) {
    startChat();
    chat.key(Key::F7);
    ASSERT_TRUE(waitForRow(12, " その他大勢"));
    speak("A", "hello");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(2, 3, "hello"); }));
    chat.key(Key::F7); // a redraw would lose the marker
    waitForKeysTaken();
    EXPECT_TRUE(chat.textAt(2, 1, "●")) << chat.dump();
    chat.key(Key::F10); // but a change of layout redraws
    Rows seven;
    addWindow(seven, 1, "A", {"hello"});
    for (int title : {4, 7, 10, 13, 16}) addWindow(seven, title, "", {});
    addWindow(seven, 19, "その他大勢", {});
    EXPECT_TRUE(waitForRows(seven));
}

} // namespace
} // namespace chat3::e2e
