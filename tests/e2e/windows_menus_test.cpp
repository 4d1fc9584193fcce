// The window menus seen end to end: "先頭ウインド" moves a speaker to window 1, the menu
// "ウインド" registers and deletes speakers and clears the speaker or the catch-all windows.

#include "windows_fixture.h"

#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

class WindowsMenus : public WindowsFixture {
protected:
    // Speakers A, B, C, D (slots 1..4 in this order) each say "<lower-case name> says".
    void fourSpeakers() {
        for (std::string handle : {"A", "B", "C", "D"}) {
            std::string lower(1, static_cast<char>(handle[0] - 'A' + 'a'));
            speak(handle, lower + " says");
        }
        ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("D", "d says")));
    }
    // The registered speakers in slot order are these, as the list "先頭ウインド" shows them.
    void expectRegistry(const std::vector<std::string>& handles) {
        ASSERT_TRUE(openList(Key::F7, Shift, "先頭ウインド"));
        EXPECT_TRUE(waitForItems("先頭ウインド", handles));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("先頭ウインド"));
    }
    // The window menu: one item, then the menu reopens and is left with Escape.
    void windowMenuItem(std::string_view item) {
        ASSERT_TRUE(openList(Key::F6, Shift, "ウインド"));
        choose("ウインド", item);
    }
    void leaveWindowMenu() {
        ASSERT_TRUE(waitForList("ウインド"));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("ウインド"));
    }
};

TEST_F(WindowsMenus, MoveToFrontPutsTheChosenSpeakerFirstAndKeepsTheOthersInOrder) {
    startChat();
    fourSpeakers();
    chat.key(Key::F9); // five windows: A, B, C, D and the catch-all
    ASSERT_TRUE(waitForRow(17, " その他大勢"));

    ASSERT_TRUE(openList(Key::F7, Shift, "先頭ウインド"));
    EXPECT_TRUE(waitForItems("先頭ウインド", std::vector<std::string>{"A", "B", "C", "D"}));
    choose("先頭ウインド", "C");
    // Each window took its speaker's history along; the catch-all has nobody's lines.
    Rows five;
    addWindow(five, 1, "C", {"c says"});
    addWindow(five, 5, "A", {"a says"});
    addWindow(five, 9, "B", {"b says"});
    addWindow(five, 13, "D", {"d says"});
    addWindow(five, 17, "その他大勢", {});
    ASSERT_TRUE(waitForRows(five));
    expectRegistry(std::vector<std::string>{"C", "A", "B", "D"});

    // The speaker already first: nothing changes.
    ASSERT_TRUE(openList(Key::F7, Shift, "先頭ウインド"));
    choose("先頭ウインド", "C");
    ASSERT_TRUE(waitForListGone("先頭ウインド"));
    expectRegistry(std::vector<std::string>{"C", "A", "B", "D"});
    EXPECT_TRUE(waitForRows(five));
}

TEST_F(WindowsMenus, DeletingASpeakerMovesTheLaterOnesUpWithTheirHistories) {
    startChat();
    fourSpeakers();
    chat.key(Key::F8); // three windows: A, B and the catch-all
    ASSERT_TRUE(waitForRow(15, " その他大勢"));
    EXPECT_EQ(windowRow(8), " B");

    windowMenuItem("メンバ削除");
    ASSERT_TRUE(waitForList("ウインド削除"));
    choose("ウインド削除", "B");
    ASSERT_TRUE(waitForListGone("ウインド削除"));
    leaveWindowMenu();
    // Window 2 now shows C with C's history; the catch-all keeps what it had.
    Rows three;
    addWindow(three, 1, "A", {"a says"});
    addWindow(three, 8, "C", {"c says"});
    addWindow(three, 15, "その他大勢", {remark("C", "c says"), remark("D", "d says")});
    ASSERT_TRUE(waitForRows(three));
    expectRegistry(std::vector<std::string>{"A", "C", "D"});
}

TEST_F(WindowsMenus, RegisteringByHandWithAutomaticRegistrationOffLeavesItOff) {
    startChat();
    chat.key(Key::F7); // two windows
    ASSERT_TRUE(waitForRow(12, " その他大勢"));
    chat.key(Key::F8, Shift); // automatic registration off
    waitForKeysTaken();
    speak("A", "first");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(13, 3, remark("A", "first")); },
                             DefaultTimeout, "A unregistered, in the catch-all window"));
    EXPECT_EQ(windowRow(1), "");

    windowMenuItem("メンバ登録");
    ASSERT_TRUE(waitForList("ウインド登録"));
    // The fixed entries 皆さん and ＡＬＬ are not offered.
    EXPECT_TRUE(waitForItems("ウインド登録", std::vector<std::string>{"A"}));
    choose("ウインド登録", "A");
    ASSERT_TRUE(waitForListGone("ウインド登録"));
    ASSERT_TRUE(waitForRow(1, " A")); // the title is drawn at once
    // Registering the same member again gives no second slot.
    ASSERT_TRUE(waitForList("ウインド"));
    choose("ウインド", "メンバ登録");
    ASSERT_TRUE(waitForList("ウインド登録"));
    choose("ウインド登録", "A");
    ASSERT_TRUE(waitForListGone("ウインド登録"));
    leaveWindowMenu();
    expectRegistry(std::vector<std::string>{"A"});

    speak("A", "second");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(2, 3, "second"); }, DefaultTimeout,
                             "A's remark in window 1"));
    speak("B", "newcomer");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(14, 3, remark("B", "newcomer")); },
                             DefaultTimeout, "B still unregistered"));
    expectRegistry(std::vector<std::string>{"A"});
}

TEST_F(WindowsMenus, RegisteringWithOnlyTheFixedEntriesRingsTheBell) {
    startChat();
    windowMenuItem("メンバ登録");
    ASSERT_TRUE(chat.waitFor([&] { return chat.bellCount() > 0; }, DefaultTimeout, "the bell"));
    EXPECT_EQ(findList("ウインド登録").top, 0);
    ASSERT_TRUE(escapeList("ウインド"));
}

TEST_F(WindowsMenus, TwentyFirstSpeakerGetsNoSlotAndCannotBeRegisteredByHand) {
    startChat();
    std::vector<std::string> twenty;
    for (int n = 1; n <= 20; ++n) {
        twenty.push_back("S" + std::to_string(n));
        speak(twenty.back(), "here");
    }
    speak("LATE", "me too");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("LATE", "me too")));
    expectRegistry(twenty);

    windowMenuItem("メンバ登録");
    ASSERT_TRUE(waitForList("ウインド登録　1/2"));
    chat.key(Key::Right); // LATE is on the second page
    ASSERT_TRUE(waitForList("ウインド登録　2/2"));
    choose("ウインド登録", "LATE");
    ASSERT_TRUE(waitForRowContaining("登録数限界です"));
    chat.key(Key::Escape); // the alert, then the menu
    ASSERT_TRUE(waitForRowGone("登録数限界です"));
    leaveWindowMenu();
    expectRegistry(twenty);

    chat.key(Key::F10); // seven windows: LATE is in the catch-all with speakers 7..20
    ASSERT_TRUE(waitForRow(19, " その他大勢"));
    ASSERT_TRUE(waitForRow(21, "　" + remark("LATE", "me too")));
    EXPECT_EQ(windowRow(20), "　" + remark("S20", "here"));
}

// The two clearing items, each answered both ways, then seen in layouts 3 and 2.
struct ClearCase {
    const char* item;
    const char* title;
    const char* answer;
    bool speakersCleared;
    bool catchAllCleared;
};

void PrintTo(const ClearCase& c, std::ostream* out) {
    *out << c.item << " / " << c.answer;
}

class WindowsMenusClear : public WindowsMenus, public testing::WithParamInterface<ClearCase> {};

TEST_P(WindowsMenusClear, ClearsWhatTheItemNames) {
    const ClearCase& c = GetParam();
    startChat();
    chat.key(Key::F8); // three windows: A, B, and the catch-all with C's line
    ASSERT_TRUE(waitForRow(15, " その他大勢"));
    speak("A", "a says");
    speak("B", "b says");
    speak("C", "c says");
    ASSERT_TRUE(chat.waitFor([&] { return chat.textAt(16, 3, remark("C", "c says")); }));

    windowMenuItem(c.item);
    ASSERT_TRUE(waitForList(c.title));
    choose(c.title, c.answer);
    ASSERT_TRUE(waitForListGone(c.title));
    leaveWindowMenu();

    if (c.speakersCleared) {
        EXPECT_EQ(windowRow(1), "");
        EXPECT_EQ(windowRow(2), "");
        EXPECT_EQ(windowRow(8), "");
        EXPECT_EQ(windowRow(9), "");
    } else {
        EXPECT_EQ(windowRow(1), " A");
        EXPECT_EQ(windowRow(2), "　a says");
        EXPECT_EQ(windowRow(8), " B");
        EXPECT_EQ(windowRow(9), "　b says");
    }
    if (c.catchAllCleared)
        EXPECT_EQ(windowRow(16), "");
    else
        EXPECT_TRUE(chat.textAt(16, 3, remark("C", "c says"))) << chat.dump();

    // In two windows the catch-all shows every line but slot 1's.
    chat.key(Key::F7);
    Rows two;
    addWindow(two, 1, c.speakersCleared ? "" : "A",
              c.speakersCleared ? std::vector<std::string>{} : std::vector<std::string>{"a says"});
    addWindow(two, 12, "その他大勢",
              c.catchAllCleared
                  ? std::vector<std::string>{}
                  : std::vector<std::string>{remark("B", "b says"), remark("C", "c says")});
    ASSERT_TRUE(waitForRows(two));

    // With all slots free the next speaker takes window 1.
    speak("D", "d says");
    ASSERT_TRUE(chat.waitFor([&] { return chat.screenContains("d says"); }));
    EXPECT_EQ(windowRow(1), c.speakersCleared ? " D" : " A");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsMenusClear,
    testing::Values(ClearCase{"全部クリア", "全ウインド", "クリア する", true, false},
                    ClearCase{"全部クリア", "全ウインド", "クリアしない", false, false},
                    ClearCase{"その他クリア", "その他ウインド", "クリア する", false, true},
                    ClearCase{"その他クリア", "その他ウインド", "クリアしない", false, false}));

} // namespace
} // namespace chat3::e2e
