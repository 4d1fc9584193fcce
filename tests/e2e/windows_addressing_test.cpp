// Addressing seen end to end: a member chosen with F1 becomes "＞handleさん" in the input line
// and is sent at once, or only typed with Ctrl held; the member options menu changes both.

#include "windows_fixture.h"

#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

class WindowsAddressing : public WindowsFixture {
protected:
    // A member known from one remark.
    void member(std::string_view handle) {
        speak(handle, "こんばんは");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, remark(handle, "こんばんは")));
    }
    // F1, then the member chosen in "メンバ選択".
    void address(std::string_view handle, bool withCtrl = false) {
        ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
        choose("メンバ選択", handle, withCtrl);
        ASSERT_TRUE(waitForListGone("メンバ選択"));
    }
    testing::AssertionResult waitForInputLine(std::string_view utf8) {
        return chat.waitFor([&] { return chat.row(22) == "入力＞" + std::string(utf8); },
                            DefaultTimeout, "the input line \"" + std::string(utf8) + "\"");
    }
    // Exactly one line reached the host, and it was text followed by CR.
    void expectSentLine(std::string_view utf8) {
        ASSERT_TRUE(chat.readHostUntil(std::string(utf8) + "\r"));
        chat.host().drain();
        EXPECT_EQ(fromShiftJis(chat.host().allReceived()), std::string(utf8) + "\r");
    }
    void expectNothingSent() {
        chat.host().drain();
        EXPECT_EQ(chat.host().allReceived(), "");
    }
    // Member options (Shift+F1): item, then the answer in its own list, then leave the menu.
    void memberOption(std::string_view item, std::string_view title, std::string_view answer) {
        ASSERT_TRUE(openList(Key::F1, Shift, "メンバ"));
        choose("メンバ", item);
        ASSERT_TRUE(waitForList(title));
        choose(title, answer);
        ASSERT_TRUE(waitForListGone(title));
        ASSERT_TRUE(waitForList("メンバ"));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("メンバ"));
    }
};

TEST_F(WindowsAddressing, ChosenMemberIsTypedAtTheCursorAndTheLineSent) {
    startChat();
    member("taro");
    chat.type("こんにちは");
    ASSERT_TRUE(waitForInputLine("こんにちは"));
    chat.ctrl('a'); // to the start of the line
    ASSERT_TRUE(chat.waitFor([&] { return chat.cursor() == Position{22, 7}; }));
    address("taro");
    expectSentLine("＞taroさんこんにちは");
    ASSERT_TRUE(waitForInputLine(""));
}

TEST_F(WindowsAddressing, WithCtrlHeldTheTagIsOnlyTyped) {
    startChat();
    member("taro");
    address("taro", /*withCtrl=*/true);
    ASSERT_TRUE(waitForInputLine("＞taroさん"));
    EXPECT_EQ(chat.cursor(), (Position{22, 7 + 10})); // after the tag
    expectNothingSent();
    chat.type("元気？");
    chat.key(Key::Enter);
    expectSentLine("＞taroさん元気？");
}

TEST_F(WindowsAddressing, ListOpensOnTheMemberChosenLast) {
    startChat();
    member("taro");
    member("hanako");
    address("hanako", /*withCtrl=*/true);
    ASSERT_TRUE(waitForInputLine("＞hanakoさん"));
    chat.ctrl('y');
    ASSERT_TRUE(waitForInputLine(""));
    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    ListBox box = findList("メンバ選択");
    int hanako = 0;
    for (int row = box.top + 1; row < box.bottom; ++row)
        if (chat.textAt(row, box.left, "hanako")) hanako = row;
    ASSERT_GT(hanako, 0) << chat.dump();
    EXPECT_TRUE(chat.cellAttributes(hanako, box.left).reverse) << chat.dump();
    EXPECT_FALSE(chat.cellAttributes(box.top + 1, box.left).reverse); // not 皆さん
    chat.key(Key::Enter);
    expectSentLine("＞hanakoさん");
}

TEST_F(WindowsAddressing, CancelledListTypesNothing) {
    startChat();
    member("taro");
    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForListGone("メンバ選択"));
    // The rows under the list come back in the same frame as its title row,
    // but the terminal may have shown only part of that frame yet.
    EXPECT_TRUE(waitForInputLine(""));
    expectNothingSent();
}

// The tag for each kind of handle, the honorific on.
struct TagCase {
    const char* handle;
    const char* tag;
};

void PrintTo(const TagCase& c, std::ostream* out) {
    *out << c.handle;
}

class WindowsAddressingTags : public WindowsAddressing,
                              public testing::WithParamInterface<TagCase> {};

TEST_P(WindowsAddressingTags, HonorificIsAddedOnlyWhereNoneIsThere) {
    startChat();
    std::string handle = GetParam().handle;
    if (handle != "皆さん" && handle != "ＡＬＬ") member(handle); // the two fixed entries
    address(handle);
    expectSentLine(GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsAddressingTags,
    testing::Values(TagCase{"taro", "＞taroさん"}, TagCase{"ＡＬＬ", "＞ＡＬＬ"},
                    TagCase{"皆さん", "＞皆さん"}, TagCase{"みっちゃん", "＞みっちゃん"},
                    TagCase{"ﾐｯﾁｬﾝ", "＞ﾐｯﾁｬﾝ"}, TagCase{"花子さん", "＞花子さん"},
                    TagCase{"ケンくん", "＞ケンくん"}, TagCase{"お嬢さま", "＞お嬢さま"},
                    TagCase{"ぼんはん", "＞ぼんはん"}, TagCase{"ﾀﾛｻﾝ", "＞ﾀﾛｻﾝ"},
                    TagCase{"ｹﾝｸﾝ", "＞ｹﾝｸﾝ"}, TagCase{"ﾋﾒｻﾏ", "＞ﾋﾒｻﾏ"},
                    TagCase{"山田君", "＞山田君"}, TagCase{"田中様", "＞田中様"},
                    TagCase{"殿", "＞殿"}, TagCase{"ちゃ", "＞ちゃさん"},
                    TagCase{"様子見", "＞様子見さん"}, TagCase{"ALL", "＞ALLさん"}));

TEST_F(WindowsAddressing, MemberOptionsTurnTheHonorificAndTheSendingAround) {
    startChat();
    member("taro");
    memberOption("敬", "敬　称", "(さん)無し");
    memberOption("送", "送　信", "しない");
    address("taro"); // only typed now, and without さん
    ASSERT_TRUE(waitForInputLine("＞taro"));
    expectNothingSent();
    chat.ctrl('y'); // clear the line
    ASSERT_TRUE(waitForInputLine(""));
    address("taro", /*withCtrl=*/true); // Ctrl now sends
    expectSentLine("＞taro");
    // "ＡＬＬ" never gets the honorific, whatever the setting.
    memberOption("敬", "敬　称", "(さん)有り");
    address("ＡＬＬ", /*withCtrl=*/true);
    ASSERT_TRUE(chat.readHostUntil("＞ＡＬＬ\r"));
}

TEST_F(WindowsAddressing, MemberOptionClearEmptiesTheMemberList) {
    startChat();
    member("taro");
    member("hanako");
    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    EXPECT_TRUE(
        waitForItems("メンバ選択", std::vector<std::string>{"皆さん", "ＡＬＬ", "taro", "hanako"}));
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForListGone("メンバ選択"));

    ASSERT_TRUE(openList(Key::F1, Shift, "メンバ"));
    choose("メンバ", "クリア");
    // The menu closes while "クリア" flashes, then opens again.
    ASSERT_TRUE(waitForListGone("メンバ"));
    ASSERT_TRUE(waitForList("メンバ"));
    chat.key(Key::Escape);
    ASSERT_TRUE(waitForListGone("メンバ"));

    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    EXPECT_TRUE(waitForItems("メンバ選択", std::vector<std::string>{"皆さん", "ＡＬＬ"}));
    chat.key(Key::Escape);
}

} // namespace
} // namespace chat3::e2e
