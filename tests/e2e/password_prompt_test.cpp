// A password typed at the host's prompt: once it showed in clear on the input line and stayed
// in the undo snapshot, which recalls the last line, so that undo brought it back and Enter
// sent it a second time. Now it shows as stars, reaches the host once and is kept nowhere.
#include "traffic_support.h"
#include "windows_fixture.h"

#include <functional>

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

// A remark that quotes the word can arrive in two pieces, "Password: " first and its line end a
// moment later. The half line the user had typed turned to stars for good then, though nothing of
// a password was in it. Once the prompt has gone, the line shows again unless something was typed
// while it was hidden: that may be the password, and stays hidden until the line is empty.
struct PromptGoneCase {
    const char* name;
    const char* typedBefore;
    const char* typedWhileHidden;
    const char* shownAfter; // row 22 once the line end has come
};

void PrintTo(const PromptGoneCase& c, std::ostream* out) {
    *out << c.name;
}

const PromptGoneCase PromptGoneCases[] = {
    {"typed_before_shows_again", "abc", "", "入力＞abc"},
    {"typed_while_hidden_stays_hidden", "abc", "de", "入力＞*****"},
    {"secret_alone_stays_hidden", "", "secret", "入力＞******"},
};

class PasswordPromptGone : public testing::TestWithParam<PromptGoneCase> {};

TEST_P(PasswordPromptGone, LineShowsAgainOnlyWhenNothingWasTypedHidden) {
    const PromptGoneCase& c = GetParam();
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    std::string typed = std::string(c.typedBefore) + c.typedWhileHidden;
    std::string stars = "入力＞" + std::string(typed.size(), '*');
    if (*c.typedBefore) {
        chat.type(c.typedBefore);
        ASSERT_TRUE(chat.waitForTextAt(22, 7, c.typedBefore));
    }
    chat.sendHostBytes("[12:00:bob]slow Password: ");
    ASSERT_TRUE(chat.waitFor([&] { return areaRow(chat, 21) == "[12:00:bob]slow Password:"; }))
        << chat.dump();
    if (*c.typedWhileHidden) chat.type(c.typedWhileHidden);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == stars; }, DefaultTimeout, stars))
        << chat.dump();

    chat.sendHostBytes("\r\n[12:00:bob]next\r\n");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "[12:00:bob]next"));
    EXPECT_TRUE(
        chat.waitFor([&] { return chat.row(22) == c.shownAfter; }, DefaultTimeout, c.shownAfter))
        << chat.dump();
    if (*c.typedWhileHidden) {
        EXPECT_EQ(chat.rawOutput().find(c.typedWhileHidden), std::string::npos); // never drawn
    }

    // Typing on goes on as the line now shows, and the host gets the whole line once.
    chat.type("z");
    bool hidden = *c.typedWhileHidden != '\0';
    std::string more = std::string(c.shownAfter) + (hidden ? "*" : "z");
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == more; }, DefaultTimeout, more))
        << chat.dump();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw(typed + "z\r"));
    EXPECT_EQ(chat.host().allReceived(), typed + "z\r");
}

INSTANTIATE_TEST_SUITE_P(AfterALineEnd, PasswordPromptGone, testing::ValuesIn(PromptGoneCases),
                         [](const testing::TestParamInfo<PromptGoneCase>& info) {
                             return std::string(info.param.name);
                         });

// The functions that take the input line elsewhere once stored the password being typed
// (Shift+F2 wrote it to CHAT.MES in the clear at exit), ran it as a shell command, searched
// the back-scroll ring for it, or put a quote or an address tag into it. While the line is a
// secret each only rings the bell; the line stays as typed and reaches the host alone.
struct RefusedCase {
    const char* name;
    std::function<void(Chat3Run&)> press;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

const RefusedCase RefusedCases[] = {
    {"store_canned_message", [](Chat3Run& chat) { chat.key(Key::F2, Shift); }},
    {"shell_command",
     [](Chat3Run& chat) {
         chat.ctrl('x');
         chat.type("c");
     }},
    {"search_the_ring", [](Chat3Run& chat) { chat.key(Key::F5); }},
    {"quote_the_top_line", [](Chat3Run& chat) { chat.key(Key::Insert); }},
    {"address_a_member", [](Chat3Run& chat) { chat.key(Key::F1); }},
    {"id_command",
     [](Chat3Run& chat) {
         chat.ctrl('x');
         chat.type("i");
     }},
};

class PasswordRefused : public WindowsFixture, public testing::WithParamInterface<RefusedCase> {};

TEST_P(PasswordRefused, OnlyRingsTheBellAndTheSecretGoesToTheHostAlone) {
    startChat();
    // A speaker for the member list, and the secret in the ring for the search to find.
    speak("alice", "my secret is safe");
    ASSERT_TRUE(waitForRowContaining("my secret is safe"));
    // A member with an ID, from the user list, for the ID command to offer.
    chat.ctrl('x');
    chat.type("u");
    ASSERT_TRUE(waitForRowContaining("/U 1"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("/U\r"));
    chat.sendHostLine("No. 状態 ID HANDLE");
    chat.sendHostLine("1 * ABC12345 alice");
    chat.sendHostLine("以上 1 名");
    ASSERT_TRUE(waitForRowContaining("以上 1 名"));
    chat.host().drain();
    std::size_t before = chat.host().allReceived().size();
    chat.sendHostBytes("Password: ");
    ASSERT_TRUE(waitForRowContaining("Password:"));
    chat.type("secret");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞******"; }, DefaultTimeout,
                             "six stars on the input line"))
        << chat.dump();

    int bells = chat.bellCount();
    GetParam().press(chat);
    ASSERT_TRUE(chat.waitFor([&] { return chat.bellCount() > bells; }, DefaultTimeout, "the bell"))
        << chat.dump();
    EXPECT_EQ(chat.row(22), "入力＞******");
    EXPECT_EQ(rowContaining("なにかキーを押してください"), 0) << chat.dump();

    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("secret\r"));
    EXPECT_EQ(chat.host().allReceived().substr(before), "secret\r");
    chat.sendHostBytes("\r\nWelcome\r\n");
    ASSERT_TRUE(waitForRowContaining("Welcome"));

    ASSERT_TRUE(openList(Key::F10, Shift, "確　認"));
    choose("確　認", "終了 する");
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(chat.fileExists("CHAT.MES"));
}

INSTANTIATE_TEST_SUITE_P(WhileMasked, PasswordRefused, testing::ValuesIn(RefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace chat3::e2e
