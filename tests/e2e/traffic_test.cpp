// Traffic over the host line seen end to end: remarks from the host scroll into the single
// window, the newcomer bell, long lines in pieces, typed lines going out with CR, the line
// handed over by a parent program, a hang-up, and offline mode.

#include "harness.h"

namespace chat3::e2e {
namespace {

class Traffic : public testing::Test {
protected:
    void SetUp() override {
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }
    Chat3Run chat;
};

TEST_F(Traffic, HostRemarksScrollUpFromRow21) {
    chat.sendHostLine("[12:34:ABC]こんにちは");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]こんにちは"));
    chat.sendHostLine("[12:35:ｶﾅ]second line");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:35:ｶﾅ]second line"));
    EXPECT_EQ(chat.row(20), "[12:34:ABC]こんにちは");
    EXPECT_EQ(chat.row(21), "[12:35:ｶﾅ]second line");
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞")); // the input line is untouched
}

TEST_F(Traffic, NewSpeakerRingsTheBellOnce) {
    chat.sendHostLine("[12:34:ABC]first");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]first"));
    int bells = chat.bellCount();
    EXPECT_GE(bells, 1);
    chat.sendHostLine("[12:34:ABC]again");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]again"));
    EXPECT_EQ(chat.bellCount(), bells); // known by now: no bell
    chat.sendHostLine("[12:34:XYZ]hi");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:XYZ]hi"));
    EXPECT_EQ(chat.bellCount(), bells + 1);
}

TEST_F(Traffic, LongLinesAreShownIn79ColumnPiecesWithoutSplittingCharacters) {
    // 11 bytes of handle and 34 two-byte characters: the 35th column pair would end at 81.
    std::string text;
    for (int i = 0; i < 36; ++i) text += "あ";
    chat.sendHostLine("[12:34:ABC]" + text);
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "ああ"));
    std::string first = "[12:34:ABC]";
    for (int i = 0; i < 34; ++i) first += "あ";
    EXPECT_EQ(chat.row(20), first);
    EXPECT_EQ(chat.row(21), "ああ");
}

TEST_F(Traffic, TypedLineGoesToTheHostWithCr) {
    chat.type("hello 日本");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "hello 日本"));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("hello 日本\r"));
    // The input line is empty again for the next remark.
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }));
}

// A parent communications program hands its line over as an open descriptor; the program
// must use it as it is, both ways.
TEST(TrafficInheritedLine, RemarksAndSentLinesUseTheInheritedDescriptor) {
    Chat3Options options;
    options.inheritedLine = true;
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]parent line");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]parent line"));
    chat.type("reply");
    chat.key(Key::Enter);
    EXPECT_TRUE(chat.readHostUntil("reply\r"));
}

TEST_F(Traffic, HangUpIsReportedOnceAndTheProgramGoesOn) {
    chat.sendHostLine("[12:34:ABC]before");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]before"));
    chat.hangUpHost();
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました"));
    // The alert goes away by itself and what was received stays.
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("回線が切断されました"); }));
    EXPECT_TRUE(chat.textAt(21, 1, "[12:34:ABC]before"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; }));
    chat.type("after");
    chat.key(Key::Enter); // not sent: the line stays where it was typed
    ASSERT_TRUE(chat.waitForScreenContains("回線が切断されています"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞after"; }));
    // Reported only once: a second alert would have been drawn (and gone) during the send.
    const std::string& output = chat.rawOutput();
    const std::string alert = "回線が切断されました";
    size_t first = output.find(alert);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(output.find(alert, first + 1), std::string::npos);
    EXPECT_TRUE(chat.running());
}

TEST(TrafficOffline, SentLinesComeBackAsOwnRemarksAndNothingGoesOut) {
    Chat3Options options;
    options.arguments = {"/F"};
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("hello");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[::handle]hello"));
    chat.key(Key::Enter); // an empty line shows nothing
    chat.type("x");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "x"));
    EXPECT_EQ(chat.row(21), "[::handle]hello");
    EXPECT_EQ(chat.host().allReceived(), "");
}

} // namespace
} // namespace chat3::e2e
