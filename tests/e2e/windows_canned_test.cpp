// Prepared lines seen end to end: entries of the selection file typed with F3 (with Enter and
// Escape written into them), canned messages registered with Shift+F2 and typed with F2, and
// CHAT.MES written when the program ends.

#include "windows_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

class WindowsCanned : public WindowsFixture {
protected:
    // The input line holds text and the cursor stands after it.
    testing::AssertionResult waitForInputLine(std::string_view utf8) {
        std::string shown = "入力＞" + std::string(utf8);
        shown.erase(shown.find_last_not_of(' ') + 1);
        Position end{22, 7 + static_cast<int>(toShiftJis(utf8).size())};
        return chat.waitFor([&] { return chat.row(22) == shown && chat.cursor() == end; },
                            DefaultTimeout, "the input line \"" + std::string(utf8) + "\"");
    }
    void expectNothingSent() {
        chat.host().drain();
        EXPECT_EQ(fromShiftJis(chat.host().allReceived()), "");
    }
    // Ends the program through the exit confirmation and waits for a normal end.
    void exitChat() {
        ASSERT_TRUE(openList(Key::F10, Shift, "確　認"));
        choose("確　認", "終了 する");
        int code = -1;
        ASSERT_TRUE(chat.waitForExit(code));
        EXPECT_EQ(code, 0);
    }
};

// One selection file entry chosen with F3 after something was typed.
struct SelectionCase {
    const char* entry;
    const char* typedBefore;
    const char* sent; // what reaches the host, "" for nothing
    const char* lineAfter;
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.entry;
}

const SelectionCase SelectionCases[] = {
    {"hello%", "", "hello\r", ""},
    {"hello%", "say ", "say hello\r", ""},
    {"12\\%", "", "", "12%"},
    {"one%two", "", "one\r", "two"}, // after the Enter the rest goes into the next line
    {"^", "draft", "", ""},          // Escape clears the line
    {"a\\\\b", "", "", "a\\b"},
    {"\\^x", "", "", "^x"},
};

class WindowsSelection : public WindowsCanned, public testing::WithParamInterface<SelectionCase> {};

TEST_P(WindowsSelection, EntryIsTypedWithItsEnterAndEscapeKeys) {
    const SelectionCase& c = GetParam();
    // All entries in one file, so each is chosen among the others.
    std::vector<std::string> entries;
    for (const SelectionCase& each : SelectionCases)
        if (std::find(entries.begin(), entries.end(), each.entry) == entries.end())
            entries.push_back(each.entry);
    std::string file;
    for (const std::string& entry : entries) file += entry + "\n";
    chat.writeTextFile("CHAT.SEL", file);
    startChat();
    if (*c.typedBefore != '\0') {
        chat.type(c.typedBefore);
        ASSERT_TRUE(waitForInputLine(c.typedBefore));
    }
    ASSERT_TRUE(openList(Key::F3, NoModifier, "メッセージ選択"));
    choose("メッセージ選択", c.entry);
    ASSERT_TRUE(waitForListGone("メッセージ選択"));
    if (*c.sent != '\0') {
        ASSERT_TRUE(chat.readHostUntil(c.sent));
    }
    ASSERT_TRUE(waitForInputLine(c.lineAfter));
    chat.host().drain();
    EXPECT_EQ(fromShiftJis(chat.host().allReceived()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsSelection, testing::ValuesIn(SelectionCases));

TEST_F(WindowsCanned, SelectionFileListsTheFirstFortyNonEmptyLines) {
    std::string file;
    for (int n = 1; n <= 45; ++n) {
        file += "entry " + std::to_string(n) + "   \n"; // trailing blanks go
        if (n % 10 == 0) file += "\n \n";               // empty lines do not count
    }
    chat.writeTextFile("CHAT.SEL", file);
    startChat();
    ASSERT_TRUE(openList(Key::F3, NoModifier, "メッセージ選択　1/2"));
    std::vector<std::string> first;
    for (int n = 1; n <= 20; ++n) first.push_back("entry " + std::to_string(n));
    EXPECT_TRUE(waitForItems("メッセージ選択", first));
    chat.key(Key::Right); // the next page: entries 21..40, the last two pages only
    ASSERT_TRUE(waitForList("メッセージ選択　2/2"));
    std::vector<std::string> second;
    for (int n = 21; n <= 40; ++n) second.push_back("entry " + std::to_string(n));
    EXPECT_TRUE(waitForItems("メッセージ選択", second));
    choose("メッセージ選択", "entry 40");
    ASSERT_TRUE(waitForInputLine("entry 40"));
    expectNothingSent();
}

TEST_F(WindowsCanned, SixtyFirstMessageDropsTheOldestAndAllAreWrittenAtExit) {
    std::string stored;
    for (int n = 1; n <= 60; ++n) stored += "m" + std::to_string(100 + n).substr(1) + "\n";
    chat.writeTextFile("CHAT.MES", stored);
    startChat();
    chat.type("newest");
    ASSERT_TRUE(waitForInputLine("newest"));
    chat.key(Key::F2, Shift); // register the input line; it stays as it is
    chat.ctrl('y');
    ASSERT_TRUE(waitForInputLine(""));

    // The list opens on the newest message, on the last page.
    ASSERT_TRUE(openList(Key::F2, NoModifier, "メッセージ選択　3/3"));
    std::vector<std::string> last;
    for (int n = 42; n <= 60; ++n) last.push_back("m" + std::to_string(n));
    last.push_back("newest");
    EXPECT_TRUE(waitForItems("メッセージ選択", last));
    ListBox box = findList("メッセージ選択");
    EXPECT_TRUE(chat.cellAttributes(box.bottom - 1, box.left).reverse) << chat.dump();
    chat.type("0"); // page 1, first item: m01 is gone
    ASSERT_TRUE(waitForList("メッセージ選択　1/3"));
    std::vector<std::string> first;
    for (int n = 2; n <= 21; ++n) first.push_back("m" + std::to_string(100 + n).substr(1));
    EXPECT_TRUE(waitForItems("メッセージ選択", first));
    choose("メッセージ選択", "m02");
    ASSERT_TRUE(waitForInputLine("m02")); // typed, not sent
    expectNothingSent();
    chat.ctrl('y');
    ASSERT_TRUE(waitForInputLine(""));

    exitChat();
    std::string expected;
    for (int n = 2; n <= 60; ++n) expected += "m" + std::to_string(100 + n).substr(1) + "\r\n";
    expected += "newest\r\n";
    EXPECT_EQ(chat.readTextFile("CHAT.MES"), expected);
}

TEST_F(WindowsCanned, BlankLineIsNotRegistered) {
    startChat();
    chat.type("   ");
    ASSERT_TRUE(waitForInputLine("   "));
    chat.key(Key::F2, Shift);
    exitChat();
    EXPECT_FALSE(chat.fileExists("CHAT.MES")); // no message, so nothing to write
}

TEST_F(WindowsCanned, WithoutMessagesAnExistingFileIsLeftAsItWas) {
    // Only blank lines: nothing to load, so nothing is written back over it.
    std::string blank = " \r\n\r\n\t\r\n";
    chat.writeRawFile("CHAT.MES", blank);
    startChat();
    exitChat();
    EXPECT_EQ(chat.readRawFile("CHAT.MES"), blank);
}

TEST_F(WindowsCanned, RegisteredMessageIsTypedAtTheCursor) {
    startChat();
    chat.type("よろしく");
    ASSERT_TRUE(waitForInputLine("よろしく"));
    chat.key(Key::F2, Shift);
    chat.ctrl('y');
    ASSERT_TRUE(waitForInputLine(""));
    chat.type("では、");
    ASSERT_TRUE(waitForInputLine("では、"));
    ASSERT_TRUE(openList(Key::F2, NoModifier, "メッセージ選択"));
    EXPECT_TRUE(waitForItems("メッセージ選択", {"よろしく"}));
    choose("メッセージ選択", "よろしく");
    ASSERT_TRUE(waitForInputLine("では、よろしく"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("では、よろしく\r"));
    exitChat();
    EXPECT_EQ(chat.readTextFile("CHAT.MES"), "よろしく\r\n");
}

} // namespace
} // namespace chat3::e2e
