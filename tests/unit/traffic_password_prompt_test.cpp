// The host's password prompt as the input line learns of it: the words, the
// colon and blanks after them, case, and words that only look like one
// because a two-byte character's trail byte is a letter.
#include "traffic_test_support.h"

using namespace chat3;
using namespace chat3::testing;

namespace {

TEST(PasswordPrompt, WordsColonsAndBlanks) {
    struct Case {
        const char* line; // UTF-8
        bool prompt;
    } cases[] = {
        {"Password: ", true},
        {"password:", true},
        {"PASSWORD", true},
        {"Old Password:   ", true},
        {"Enter passphrase:\t", true},
        {"パスワード：", true},
        {"暗証番号　", true},
        {"パスワード： 　", true},
        {"Password: x", false},
        {"Passwords:", false},
        {"Password::", false},
        {"login: ", false},
        {"", false},
        {"パスワードを入れてください", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(endsInPasswordPrompt(sjis::fromUtf8(c.line)), c.prompt);
    }
}

// A two-byte character whose trail byte is "p" (0x83 0x70) followed by
// "assword" holds no word "password"; after a one-byte character it does.
TEST(PasswordPrompt, AWordStartsOnACharacter) {
    EXPECT_FALSE(endsInPasswordPrompt("\x83password:"));
    EXPECT_TRUE(endsInPasswordPrompt("\x83\x70password:"));
    EXPECT_TRUE(endsInPasswordPrompt("\xB1password:")); // half-width katakana, one byte
}

using PasswordPromptLine = TrafficTest;

TEST_F(PasswordPromptLine, FollowsTheUnfinishedHostLine) {
    EXPECT_FALSE(passwordPromptPending());
    feedHost("login: ");
    EXPECT_FALSE(passwordPromptPending());
    feedHost("me\r\nPassword: ");
    EXPECT_TRUE(passwordPromptPending());
    feedHost("\r\nWelcome\r\n");
    EXPECT_FALSE(passwordPromptPending());
}

} // namespace
