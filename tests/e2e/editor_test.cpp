// The two-row input line seen from the terminal: where typed text goes and how it wraps, every
// editing key of the distributed key file with its undo, the second input line, and the prefix
// key's echo on row 23 while it waits for the second key.

#include "harness.h"

#include <chrono>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

std::string repeat(std::string_view text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}
std::string as(int count) {
    return std::string(static_cast<size_t>(count), 'a');
}

// Row 22 or 23 from the text column on, trailing blanks removed.
std::string lineRow(const Terminal& t, int row) {
    std::string text = t.text(row, 7, 74);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The first cell of text, found on the screen, is in reverse video: a list's highlight.
bool highlighted(const Terminal& t, std::string_view text) {
    int row = t.findRow(text, 1, 23);
    if (row == 0) return false;
    for (int column = 1; column <= 80; ++column)
        if (t.textAt(row, column, text)) return t.cellAttributes(row, column).reverse;
    return false;
}

// One step of a case: "^f" is Ctrl+F; "<Left>", "<C-Left>" and the like are terminal keys; a
// suffix "*n" repeats a key n times; "=text" waits until row 22 reads text (after Escape, which
// discards the keys typed ahead of it); anything else is typed as text.
void perform(Terminal& t, const std::string& step) {
    if (step.starts_with("=")) {
        ASSERT_TRUE(t.waitFor([&] { return lineRow(t, 22) == step.substr(1); }));
        return;
    }
    int times = 1;
    std::string key = step;
    if (size_t star = step.rfind('*');
        star != std::string::npos && star > 0 && (step[0] == '^' || step[0] == '<')) {
        times = std::stoi(step.substr(star + 1));
        key = step.substr(0, star);
    }
    struct Named {
        const char* name;
        Key key;
        unsigned modifiers;
    };
    static const Named Keys[] = {
        {"<Left>", Key::Left, NoModifier},    {"<Right>", Key::Right, NoModifier},
        {"<C-Left>", Key::Left, Ctrl},        {"<C-Right>", Key::Right, Ctrl},
        {"<Up>", Key::Up, NoModifier},        {"<Down>", Key::Down, NoModifier},
        {"<BS>", Key::Backspace, NoModifier}, {"<Tab>", Key::Tab, NoModifier},
        {"<Del>", Key::Delete, NoModifier},   {"<Esc>", Key::Escape, NoModifier},
    };
    for (int i = 0; i < times; ++i) {
        if (key.size() == 2 && key[0] == '^') {
            t.ctrl(key[1]);
            continue;
        }
        bool named = false;
        for (const Named& n : Keys)
            if (key == n.name) {
                t.key(n.key, n.modifiers);
                named = true;
            }
        if (!named) t.type(key);
    }
}

struct EditCase {
    const char* name;
    std::vector<std::string> steps;
    std::string row22; // text from column 7
    std::string row23;
    Position cursor;
};

void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

class Editor : public testing::TestWithParam<EditCase> {};

TEST_P(Editor, KeysGiveTheLineAndCursor) {
    const EditCase& c = GetParam();
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    // The first start announces the fresh settings with a beep; the keys come after it.
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("環境を初期化しました"); }));
    int bells = chat.bellCount();
    for (const std::string& step : c.steps) ASSERT_NO_FATAL_FAILURE(perform(chat, step));
    EXPECT_TRUE(chat.waitFor(
        [&] {
            return lineRow(chat, 22) == c.row22 && lineRow(chat, 23) == c.row23 &&
                   chat.cursor() == c.cursor && chat.cursorVisible();
        },
        DefaultTimeout, "the edited line"))
        << "want row 22 \"" << c.row22 << "\"\n     row 23 \"" << c.row23 << "\"\n     cursor "
        << c.cursor.row << "," << c.cursor.column << "\n"
        << chat.dump();
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
    EXPECT_FALSE(chat.cellAttributes(22, 1).reverse);
    // A key that cannot act does nothing, without a sound.
    EXPECT_EQ(chat.bellCount(), bells);
    // Nothing of this reached the host: no key here ends the line.
    chat.host().drain();
    EXPECT_EQ(chat.host().allReceived(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Editor, Editor,
    testing::Values(
        // Typing and wrapping: 73 columns a row, the second row also from column 7.
        EditCase{"AsciiWrapsToRow23AtColumn80", {as(73) + "bc"}, as(73), "bc", {23, 9}},
        EditCase{"JapaneseWrapsToRow23AtColumn80",
                 {repeat("あ", 36) + "いう"},
                 repeat("あ", 36) + "い",
                 "う",
                 {23, 9}},
        EditCase{"SeventyThreeCharactersPutTheCursorOnRow23", {as(73)}, as(73), "", {23, 7}},
        EditCase{"HalfWidthKatakanaTakesOneColumn",
                 {repeat("ｱ", 73) + "ｲｳ"},
                 repeat("ｱ", 73),
                 "ｲｳ",
                 {23, 9}},
        EditCase{"InsertIntoAFullLineEndingInAWideCharacterRemovesItWhole",
                 {as(144) + "あ", "^a", "b"},
                 "b" + as(72),
                 as(72),
                 {22, 8}},
        EditCase{"FullLineIgnoresAFurtherKeyAtItsEnd", {as(146) + "b"}, as(73), as(73), {23, 80}},
        EditCase{"InsertIntoAFullLinePushesOutItsLastCharacter",
                 {as(145) + "z", "^a", "b"},
                 "b" + as(72),
                 as(73),
                 {22, 8}},
        EditCase{"WideCharacterIntoAFullLineRemovesAsManyAsNeeded",
                 {as(144) + "yz", "^a", "あ"},
                 "あ" + as(71),
                 as(73),
                 {22, 9}},
        EditCase{"WideCharacterRefusedWith145BytesBeforeTheCursor",
                 {as(145), "あ", "b"},
                 as(73),
                 as(72) + "b",
                 {23, 80}},
        // Cursor movement.
        EditCase{"CtrlBMovesLeft", {"abcdef", "^b*2", "X"}, "abcdXef", "", {22, 12}},
        EditCase{"CtrlFMovesRight", {"abcdef", "^a", "^f*2", "X"}, "abXcdef", "", {22, 10}},
        EditCase{
            "LeftStepsOverAWholeWideCharacter", {"日本語", "^b", "X"}, "日本X語", "", {22, 12}},
        EditCase{"RightStepsOverAWholeWideCharacter",
                 {"日本語", "^a", "<Right>", "X"},
                 "日X本語",
                 "",
                 {22, 10}},
        EditCase{"CtrlLeftGoesToTheStart", {"abc def", "<C-Left>", "X"}, "Xabc def", "", {22, 8}},
        EditCase{
            "CtrlRightGoesToTheEnd", {"abc def", "^a", "<C-Right>", "Y"}, "abc defY", "", {22, 15}},
        EditCase{"CtrlAAndCtrlEGoToStartAndEnd",
                 {"hello", "^a", ">", "^e", "<"},
                 ">hello<",
                 "",
                 {22, 14}},
        EditCase{"MovesStopAtTheEnds", {"ab", "^f", "^a", "^b", "X"}, "Xab", "", {22, 8}},
        // Deleting.
        EditCase{"CtrlDDeletesAtTheCursor", {"日本語", "^a", "^d"}, "本語", "", {22, 7}},
        EditCase{"CtrlDAtTheEndDoesNothing", {"abc", "^d"}, "abc", "", {22, 10}},
        EditCase{"BackspaceDeletesAWholeWideCharacter", {"日本語", "<BS>"}, "日本", "", {22, 11}},
        EditCase{"BackspaceAtTheStartDoesNothing", {"abc", "^a", "<BS>"}, "abc", "", {22, 7}},
        EditCase{
            "DeleteOnRow22PullsRow23Up", {as(72) + "bcd", "^a", "^d"}, as(71) + "bc", "d", {22, 7}},
        EditCase{
            "CtrlKDeletesToTheEnd", {"hello world", "^a", "^f*5", "^k"}, "hello", "", {22, 12}},
        EditCase{"CtrlKClearsRow23", {as(100), "^a", "^f*3", "^k"}, "aaa", "", {22, 10}},
        EditCase{
            "CtrlUDeletesToTheStart", {"hello world", "^a", "^f*6", "^u"}, "world", "", {22, 7}},
        EditCase{"CtrlYClearsTheLine", {as(80), "^b*3", "^y"}, "", "", {22, 7}},
        EditCase{"EscapeClearsTheLine", {"hello", "^b", "<Esc>"}, "", "", {22, 7}},
        // TAB: blanks up to the next multiple of eight bytes.
        EditCase{"TabFillsToTheNextTabStop", {"abcde", "<Tab>", "x"}, "abcde   x", "", {22, 16}},
        EditCase{"TabOnATabStopInsertsEightBlanks",
                 {"abcdefgh", "<Tab>", "x"},
                 "abcdefgh        x",
                 "",
                 {22, 24}},
        EditCase{"TabThatStillFits", {as(139), "<Tab>", "x"}, as(73), as(66) + "     x", {23, 79}},
        EditCase{
            "TabThatWouldNotFitIsIgnored", {as(144), "<Tab>", "x"}, as(73), as(71) + "x", {23, 79}},
        // The other row (Ctrl+P, Ctrl+N and the up and down cursor keys).
        EditCase{"OtherRowOnAOneRowLineDoesNothing",
                 {as(73), "^a", "^n", "x"},
                 "x" + as(72),
                 "a",
                 {22, 8}},
        EditCase{"OtherRowGoesDownKeepingTheColumn",
                 {as(100), "^a", "^f*10", "^n", "x"},
                 as(73),
                 as(10) + "x" + as(17),
                 {23, 18}},
        EditCase{"OtherRowAtTheStartOfRow23GoesToTheStart",
                 {as(100), "^a", "^n", "^n", "x"},
                 "x" + as(72),
                 as(28),
                 {22, 8}},
        EditCase{"OtherRowGoesUpKeepingTheColumn",
                 {as(100), "^b*10", "^p", "x"},
                 as(17) + "x" + as(55),
                 as(28),
                 {22, 25}},
        EditCase{"OtherRowDownStopsAtTheEnd",
                 {as(80), "^a", "^f*20", "^n", "x"},
                 as(73),
                 as(7) + "x",
                 {23, 15}},
        EditCase{"OtherRowWithWideCharactersMovesWholeCharacters",
                 {repeat("あ", 50), "^a", "^f", "^n", "x"},
                 repeat("あ", 37),
                 "あx" + repeat("あ", 12),
                 {23, 10}},
        EditCase{"CursorKeysDownAndUpChangeTheRow",
                 {as(100), "^a", "<Down>", "x", "<Up>", "y"},
                 "ay" + as(71),
                 "ax" + as(27),
                 {22, 9}},
        // Undo: the line before the last run of deletions or movements, or the last jump.
        EditCase{
            "UndoAfterBackspacesRestoresTheLine", {"hello", "<BS>*3", "^z"}, "hello", "", {22, 12}},
        EditCase{"TypingStartsANewDeletionRun",
                 {"abcd", "<BS>", "x", "<BS>", "^z"},
                 "abcx",
                 "",
                 {22, 11}},
        EditCase{"UndoAfterCtrlDRestoresTheCursor",
                 {"abcdef", "^a", "^f*2", "^d*2", "^z"},
                 "abcdef",
                 "",
                 {22, 9}},
        EditCase{"UndoAfterAMovementRunPutsTheCursorBack",
                 {"abcdef", "^b*3", "^z"},
                 "abcdef",
                 "",
                 {22, 13}},
        EditCase{"UndoAfterCtrlK",
                 {"hello world", "^a", "^f*5", "^k", "^z"},
                 "hello world",
                 "",
                 {22, 12}},
        EditCase{
            "UndoAfterCtrlU", {"hello world", "^b*5", "^u", "^z"}, "hello world", "", {22, 13}},
        EditCase{"UndoAfterClearing", {as(90), "^y", "^z"}, as(73), as(17), {23, 24}},
        EditCase{"UndoAfterEscape", {"hello", "=hello", "<Esc>", "=", "^z"}, "hello", "", {22, 12}},
        EditCase{
            "UndoRepeatedGivesTheSameLine", {"hello", "^y", "^z", "^z"}, "hello", "", {22, 12}},
        EditCase{"UndoAfterTab", {"ab", "<Tab>", "^z"}, "ab", "", {22, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

testing::AssertionResult waitForLine(Chat3Run& chat, std::string_view row22, Position cursor) {
    return chat.waitFor(
        [&] {
            return lineRow(chat, 22) == row22 && lineRow(chat, 23).empty() &&
                   chat.cursor() == cursor;
        },
        DefaultTimeout, "the line \"" + std::string(row22) + "\"");
}

// Enter snapshots the finished line and an empty line never replaces the snapshot, so undo on
// the fresh line recalls the line just sent, with its cursor; it can be sent again.
TEST(EditorUndo, AfterEnterBringsTheSentLineBack) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("こんにちは world");
    chat.ctrl('b');
    chat.ctrl('b');
    ASSERT_TRUE(waitForLine(chat, "こんにちは world", {22, 21}));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("こんにちは world\r"));
    ASSERT_TRUE(waitForLine(chat, "", {22, 7}));
    chat.ctrl('z');
    ASSERT_TRUE(waitForLine(chat, "こんにちは world", {22, 21}));
    chat.key(Key::Enter);
    EXPECT_TRUE(chat.readHostUntil("こんにちは world\r"));
    EXPECT_TRUE(waitForLine(chat, "", {22, 7}));
    chat.host().drain();
    EXPECT_EQ(fromShiftJis(chat.host().allReceived()), "こんにちは world\rこんにちは world\r");
}

// Text typed in by a function (here the member selection's tag) meets the same limit: what
// does not fit is dropped character by character.
TEST(EditorTypedIn, TagThatDoesNotFitIsCutAtTheLimit) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type(as(140));
    ASSERT_TRUE(chat.waitFor([&] { return lineRow(chat, 23) == as(67); }));
    chat.key(Key::F1);
    ASSERT_TRUE(chat.waitFor([&] { return highlighted(chat, "皆さん"); }, DefaultTimeout,
                             "the member list"));
    chat.ctrl('j'); // Ctrl+Enter: the tag "＞皆さん" is only typed
    EXPECT_TRUE(chat.waitFor(
        [&] {
            return lineRow(chat, 22) == as(73) && lineRow(chat, 23) == as(67) + "＞皆さ" &&
                   chat.cursor() == Position{23, 80};
        },
        DefaultTimeout, "the line cut at 146 bytes"))
        << chat.dump();
    chat.host().drain();
    EXPECT_EQ(chat.host().allReceived(), "");
}

bool promptEmphasised(const Terminal& t) {
    return t.cellAttributes(22, 1).reverse && t.cellAttributes(22, 3).reverse &&
           !t.cellAttributes(22, 5).reverse;
}

// Ctrl+T parks the line with its text and cursor and brings the other one; the prompt shows
// which line is current.
TEST(EditorSecondLine, CtrlTSwitchesLinesKeepingEachTextAndCursor) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("first line");
    chat.ctrl('b');
    chat.ctrl('b');
    ASSERT_TRUE(waitForLine(chat, "first line", {22, 15}));
    ASSERT_FALSE(promptEmphasised(chat));

    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return promptEmphasised(chat); }, DefaultTimeout,
                             "the prompt of the second line"));
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
    ASSERT_TRUE(waitForLine(chat, "", {22, 7}));
    chat.type("二行目");
    chat.ctrl('a');
    ASSERT_TRUE(waitForLine(chat, "二行目", {22, 7}));

    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return !promptEmphasised(chat); }, DefaultTimeout,
                             "the prompt of the first line"));
    ASSERT_TRUE(waitForLine(chat, "first line", {22, 15}));
    chat.type("X"); // the cursor came back where it was
    ASSERT_TRUE(waitForLine(chat, "first liXne", {22, 16}));

    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return promptEmphasised(chat); }));
    ASSERT_TRUE(waitForLine(chat, "二行目", {22, 7}));
    // Enter on the second line sends it; the second line stays current.
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("二行目\r"));
    ASSERT_TRUE(waitForLine(chat, "", {22, 7}));
    EXPECT_TRUE(promptEmphasised(chat));
    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return !promptEmphasised(chat); }));
    EXPECT_TRUE(waitForLine(chat, "first liXne", {22, 16}));
}

// Each line has its own undo snapshot.
TEST(EditorSecondLine, EachLineKeepsItsOwnUndo) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("one");
    chat.ctrl('y');
    ASSERT_TRUE(waitForLine(chat, "", {22, 7}));
    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return promptEmphasised(chat); }));
    chat.type("two");
    chat.ctrl('y');
    ASSERT_TRUE(waitForLine(chat, "", {22, 7}));
    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return !promptEmphasised(chat); }));
    chat.ctrl('z');
    ASSERT_TRUE(waitForLine(chat, "one", {22, 10}));
    chat.ctrl('t');
    ASSERT_TRUE(chat.waitFor([&] { return promptEmphasised(chat); }));
    chat.ctrl('z');
    EXPECT_TRUE(waitForLine(chat, "two", {22, 10}));
}

// Ctrl+X waits for a second key with "^X" on row 23; the row is put back afterwards.
class EditorPrefixKey : public testing::Test {
protected:
    void SetUp() override {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        // A line long enough to have text on row 23, under the echo.
        chat.type(as(73) + "tail");
        ASSERT_TRUE(chat.waitFor([&] { return lineRow(chat, 23) == "tail"; }));
    }
    testing::AssertionResult waitForEcho() {
        return chat.waitFor(
            [&] { return chat.textAt(23, 1, "^X") && chat.text(23, 3, 4) == "    "; },
            DefaultTimeout, "^X on row 23");
    }
    testing::AssertionResult waitForRow23Back(Milliseconds timeout = DefaultTimeout) {
        return chat.waitFor(
            [&] {
                return chat.row(23) == "      tail" && chat.cursor() == Position{23, 11};
            },
            timeout, "row 23 as it was");
    }
    Chat3Run chat;
};

// The second key counts by its low five bits: a letter in either case, its control code and
// the digit with the same low bits reach one sequence; others are dropped, never typed.
struct PrefixCase {
    const char* name;
    const char* second;
    bool opensSettings; // Ctrl+X S is the settings menu
};

void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << c.name;
}

class EditorPrefixSequence : public EditorPrefixKey,
                             public testing::WithParamInterface<PrefixCase> {};

TEST_P(EditorPrefixSequence, SecondKeyRunsTheSequenceOrIsDropped) {
    chat.ctrl('x');
    ASSERT_TRUE(waitForEcho());
    chat.type(GetParam().second);
    if (GetParam().opensSettings) {
        // Escape only once the menu is running: it drops keys typed ahead of it.
        ASSERT_TRUE(chat.waitFor([&] { return highlighted(chat, "記録パス"); }, DefaultTimeout,
                                 "the settings menu"));
        chat.key(Key::Escape);
        ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("環境変更"); }));
    }
    ASSERT_TRUE(waitForRow23Back());
    EXPECT_EQ(lineRow(chat, 22), as(73));
    chat.type("!"); // an ordinary key again
    EXPECT_TRUE(chat.waitFor([&] { return lineRow(chat, 23) == "tail!"; }));
    EXPECT_FALSE(chat.screenContains("環境変更"));
}

INSTANTIATE_TEST_SUITE_P(
    Editor, EditorPrefixSequence,
    testing::Values(PrefixCase{"LowerCase", "s", true}, PrefixCase{"UpperCase", "S", true},
                    PrefixCase{"ControlCode", "\x13", true},
                    PrefixCase{"DigitWithItsBits", "3", true},
                    PrefixCase{"UnboundLetter", "q", false}, PrefixCase{"Blank", " ", false},
                    PrefixCase{"AtSign", "@", false}, PrefixCase{"WideCharacter", "あ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The one wait of five seconds that is part of the behaviour.
TEST_F(EditorPrefixKey, EchoGoesAfterFiveSecondsWithoutAKey) {
    chat.ctrl('x');
    ASSERT_TRUE(waitForEcho());
    auto shown = std::chrono::steady_clock::now();
    // The host line is not serviced during the wait: a remark arriving now shows only after.
    chat.sendHostLine("[12:34:taro]during the wait");
    bool remarkDuringTheWait = false;
    ASSERT_TRUE(chat.waitFor(
        [&] {
            bool back = chat.row(23) == "      tail" && chat.cursor() == Position{23, 11};
            if (!back && chat.screenContains("during the wait")) remarkDuringTheWait = true;
            return back;
        },
        15000ms, "row 23 as it was"));
    auto waited = std::chrono::steady_clock::now() - shown;
    EXPECT_GE(waited, 4000ms);
    EXPECT_FALSE(remarkDuringTheWait);
    EXPECT_TRUE(chat.waitForText(21, "[12:34:taro]during the wait"));
    // The key after the time-out is an ordinary key again.
    chat.type("!");
    EXPECT_TRUE(chat.waitFor([&] { return lineRow(chat, 23) == "tail!"; }));
}

} // namespace
} // namespace chat3::e2e

namespace chat3::e2e {
namespace {

// The field of the log path dialogue: 64 bytes from row 22, column 10.
std::string fieldText(const Terminal& t) {
    std::string text = t.text(22, 10, 64);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

testing::AssertionResult waitForField(Chat3Run& chat, std::string_view text) {
    Position cursor{22, 10 + static_cast<int>(toShiftJis(text).size())};
    return chat.waitFor(
        [&] {
            return fieldText(chat) == text && chat.cursor() == cursor && chat.textAt(22, 75, "│");
        },
        DefaultTimeout, "the field \"" + std::string(text) + "\"");
}

// The same editor edits a dialogue's field: undo brings the old value back, the other-row keys
// do nothing, the field's width limits the text, and the input line under it survives.
TEST(EditorField, EditsTheDialogueFieldAndGivesTheInputLineBack) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("main line");
    chat.ctrl('b');
    ASSERT_TRUE(chat.waitFor([&] { return chat.cursor() == Position{22, 15}; }));

    chat.key(Key::F9, Shift); // the settings menu; its first item is the log path
    ASSERT_TRUE(chat.waitFor([&] { return highlighted(chat, "記録パス"); }, DefaultTimeout,
                             "the settings menu on its first item"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.row(21).find("記録ファイルパス名") != std::string::npos &&
                   chat.cursor().row == 22 && chat.cursorVisible() && !fieldText(chat).empty();
        },
        DefaultTimeout, "the log path dialogue"));
    const std::string value = fieldText(chat);
    ASSERT_TRUE(value.ends_with("/")) << value;
    ASSERT_TRUE(waitForField(chat, value));

    chat.type("xyz");
    ASSERT_TRUE(waitForField(chat, value + "xyz"));
    chat.ctrl('z'); // back to the value the dialogue started with
    ASSERT_TRUE(waitForField(chat, value));

    chat.ctrl('a');
    chat.ctrl('n'); // no other row in a field
    chat.key(Key::Down);
    chat.type("Q");
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return fieldText(chat) == "Q" + value && chat.cursor() == Position{22, 11};
        },
        DefaultTimeout, "Q at the start of the field"));

    // 64 bytes at most; the frame after the field stays.
    chat.ctrl('e');
    chat.type(std::string(70, 'z'));
    std::string full = "Q" + value + std::string(63 - value.size(), 'z');
    ASSERT_TRUE(waitForField(chat, full));
    chat.ctrl('u');
    ASSERT_TRUE(waitForField(chat, ""));
    chat.ctrl('z');
    ASSERT_TRUE(waitForField(chat, full));

    // Escape clears the field, a second one cancels the dialogue.
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForField(chat, ""));
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor(
        [&] { return chat.findRow("記録ファイルパス名") == 0 && chat.findRow("環境変更") != 0; },
        DefaultTimeout, "the menu back"));
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.findRow("環境変更") == 0 && chat.row(22) == "入力＞main line" &&
                   chat.cursor() == Position{22, 15} && chat.cursorVisible();
        },
        DefaultTimeout, "the input line as it was"))
        << chat.dump();
    chat.type("!");
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞main lin!e"; }));
}

} // namespace
} // namespace chat3::e2e
