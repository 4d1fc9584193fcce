// A password typed at the host's prompt: once it showed in clear on the input line and stayed
// in the undo snapshot, which recalls the last line, so that undo brought it back and Enter
// sent it a second time. Now it shows as stars, reaches the host once and is kept nowhere.
#include "traffic_support.h"

namespace chat3::e2e {
namespace {

TEST(PasswordPrompt, SecretShowsAsStarsIsSentOnceAndIsNeverRecalled) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostBytes("login: ");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "login:"));
    chat.type("nctest");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "nctest")); // an ordinary line shows as typed
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("nctest\r"));

    chat.sendHostBytes("nctest\r\nPassword: ");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "Password:"));
    chat.type("secret");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞******"; }, DefaultTimeout,
                             "six stars on the input line"))
        << chat.dump();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("secret\r"));
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; })) << chat.dump();

    // Undo recalls nothing, neither the secret nor the line before it, and an Enter after it
    // sends an empty line, no second copy.
    chat.ctrl('z');
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("\r"));
    EXPECT_EQ(chat.host().allReceived(), "nctest\rsecret\r\r");
    EXPECT_EQ(chat.row(22), "入力＞");

    // Once the host has gone on, what is typed shows again.
    chat.sendHostBytes("\r\nWelcome\r\n");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "Welcome"));
    chat.type("hello");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "hello")) << chat.dump();
    EXPECT_EQ(chat.rawOutput().find("secret"), std::string::npos); // never drawn
}

// Text typed before the prompt came is hidden as soon as the prompt is there.
TEST(PasswordPrompt, TextTypedBeforeThePromptIsHiddenWhenItComes) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("early");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "early"));
    chat.sendHostBytes(toShiftJis("パスワード："));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞*****"; }, DefaultTimeout,
                             "the typed text hidden"))
        << chat.dump();
    chat.key(Key::Enter);
    EXPECT_TRUE(chat.readHostUntilRaw("early\r"));
}

} // namespace
} // namespace chat3::e2e
