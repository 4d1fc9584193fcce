// The user list command and the ID commands: the list's command can be edited before it goes
// out, the host's answer gives the members' IDs, and an ID command before any list only alerts.

#include "list_choosing_fixture.h"

#include <string>

namespace chat3::e2e {
namespace {

class UserList : public ListChoosingFixture {};

TEST_F(UserList, IdCommandBeforeAnyUserListOnlyAlerts) {
    startChat();
    prefix('i');
    ASSERT_TRUE(chat.waitForScreenContains("ＩＤが登録されていません"));
    EXPECT_EQ(rowContaining("/SEND"), 0);
}

TEST_F(UserList, UserListGivesTheMembersIdsForTheIdCommand) {
    startChat();
    prefix('u');
    ASSERT_TRUE(waitForRowContaining("/U 1"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("/U\r"));
    chat.sendHostLine("No. 状態 ID HANDLE");
    chat.sendHostLine("1 * ABC12345 たろう");
    chat.sendHostLine("2 * XYZ-1234 はなこ");
    chat.sendHostLine("以上 2 名");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "以上 2 名"));

    prefix('i');
    ASSERT_TRUE(waitForRowContaining("/PROF"));
    choose("/SEND", "/PROF");
    ASSERT_TRUE(waitForRowContaining("ＩＤ選択"));
    ASSERT_TRUE(waitForRowContaining("XYZ-1234 はなこ"));
    choose("ABC12345 たろう", "ABC12345 たろう");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "/PROF ABC12345 "));
    chat.host().drain();
    EXPECT_EQ(chat.host().unread(), ""); // typed only; nothing is sent before Enter
}

TEST_F(UserList, UserListCommandCanBeEdited) {
    startChat();
    prefix('u');
    ASSERT_TRUE(waitForRowContaining("/U 1"));
    choose("/U 1", "入力");
    // The box sits above the label of function 31, which no F key carries: column 70. The
    // field starts one column right of its frame with "/U " typed in.
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.textAt(22, 71, "/U ") && chat.cursor() == Position{22, 74};
        },
        DefaultTimeout, "the command field"));
    chat.type("2");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("/U 2\r"));
}

} // namespace
} // namespace chat3::e2e
