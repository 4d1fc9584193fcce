// Login steps: where a step's text counts as come (the end of the unfinished line, blanks after
// it ignored, or anywhere in a whole line, never half a character), and the reply files that
// may hold a password: only the user's own, closed to others, never through a link.
#include "app_test_support.h"
#include "services/secret_file.h"
#include "traffic/login_steps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace chat3;

namespace {

// Both texts are turned into Shift-JIS by sj() before the call, so the matching under test works
// on one- and two-byte characters.
struct MatchCase {
    const char* text; // UTF-8
    const char* line;
    bool expected;
};

// Blanks after the text may be spaces, tabs or full-width ones. "Last login: Mon Jan  4" contains
// "login:" but goes on after it, so it is no prompt. An empty text must not match, or such a step
// would be met by whatever the host sends.
TEST(LoginStepText, EndsTheUnfinishedLine) {
    const MatchCase cases[] = {
        {"login:", "login: ", true},
        {"login:", "login:", true},
        {"login:", "\r\nDebian login: ", true},
        {"Password:", "Password: \t ", true},
        {"パスワード：", "パスワード：　", true},
        {"login:", "Last login: Mon Jan  4", false},
        {"login:", "logi", false},
        {"login:", "", false},
        {"", "login: ", false},
        // "表" ends in the byte of a backslash: half a character is no match.
        {"\\", "表", false},
        {"\\", "表\\", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(loginTextEndsLine(sj(c.text), sj(c.line)), c.expected)
            << c.text << " / " << c.line;
}

// Here the text may stand anywhere, but it must begin on a character: in "表示" the backslash byte
// is at offset 1, inside the first character, and does not count.
TEST(LoginStepText, StandsInAWholeLine) {
    const MatchCase cases[] = {
        {"Login incorrect", "Login incorrect", true},
        {"Login incorrect", "** Login incorrect, try again", true},
        {"incorrect", "Login correct", false},
        {"ようこそ", "[::sysop]ようこそ", true},
        {"\\", "表示", false},
        {"", "anything", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(loginTextInLine(sj(c.text), sj(c.line)), c.expected) << c.text << " / " << c.line;
}

class ReplyFile : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory scratch;
    // The mode is set by chmod() after writing, so neither the umask nor the mode of an earlier
    // file of that name decides it.
    std::string write(const std::string& name, const std::string& bytes, mode_t mode) {
        std::string path = scratch.path + name;
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }
};

// Either line end is taken off, and a missing one is accepted. An empty file or an empty first
// line is a valid empty reply; the second line is never used in its place.
TEST_F(ReplyFile, FirstLineOfAPrivateFileIsTheReply) {
    struct Case {
        const char* content;
        mode_t mode;
        const char* line;
    } cases[] = {
        {"s3cret\nsecond line\n", 0600, "s3cret"}, {"s3cret\r\n", 0400, "s3cret"},
        {"no line end", 0600, "no line end"},      {"", 0600, ""},
        {"\nafter an empty line", 0600, ""},
    };
    for (const Case& c : cases) {
        std::string path = write("secret", c.content, c.mode);
        std::string line, why;
        EXPECT_TRUE(services::readSecretLine(path, line, why)) << c.content << ": " << why;
        EXPECT_EQ(line, c.line) << c.content;
    }
}

// Beyond the owner's bits the later cases set one bit each: read for others, write for the group,
// read for the group. One such bit is enough for a refusal.
TEST_F(ReplyFile, FileOthersCouldReadOrChangeIsRefusedWithTheReason) {
    struct Case {
        mode_t mode;
        const char* reason;
    } cases[] = {
        {0644, "(mode 0644); it must be 0600 or stricter"},
        {0604, "(mode 0604)"},
        {0620, "(mode 0620)"},
        {0640, "(mode 0640)"},
    };
    for (const Case& c : cases) {
        std::string path = write("secret", "s3cret\n", c.mode);
        std::string line, why;
        EXPECT_FALSE(services::readSecretLine(path, line, why)) << c.mode;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The line stays empty on refusal, so a caller has no part of the password to send.
        EXPECT_EQ(line, "");
    }
}

// Guards a fault: a first line longer than the read limit was cut at the
// limit and sent, a wrong password tried on the host.
TEST_F(ReplyFile, FirstLineLongerThanTheLimitIsRefusedNotCut) {
    // The limit counts the bytes before the line end: 4096 are read with or without one, 4097 are
    // refused.
    struct Case {
        std::string content;
        bool read;
    } cases[] = {
        {std::string(4096, 'a') + "\n", true},
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
        {std::string(5000, 'a') + "\nsecond\n", false},
    };
    for (const Case& c : cases) {
        std::string path = write("secret", c.content, 0600);
        std::string line, why;
        EXPECT_EQ(services::readSecretLine(path, line, why), c.read) << c.content.size();
        if (c.read) {
            EXPECT_EQ(line, std::string(4096, 'a'));
        } else {
            EXPECT_EQ(line, "");
            EXPECT_EQ(why, "its first line is longer than 4096 bytes");
        }
    }
}

TEST_F(ReplyFile, LinksDirectoriesMissingFilesAndOtherOwnersAreRefused) {
    // The target would be accepted by itself, so only the link can be the reason for the first
    // refusal.
    std::string target = write("secret", "s3cret\n", 0600);
    std::string link = scratch.path + "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string line, why;
    EXPECT_FALSE(services::readSecretLine(link, line, why));
    EXPECT_EQ(why, "a symbolic link, not the file itself");
    EXPECT_FALSE(services::readSecretLine(scratch.path, line, why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(services::readSecretLine(scratch.path + "missing", line, why));
    EXPECT_EQ(why, "No such file or directory");
    // Only root can give a file away. Root could also read it regardless of its owner, so the
    // refusal has to come from comparing owners, not from a failed open.
    if (geteuid() == 0) {
        std::string other = write("other", "s3cret\n", 0600);
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(services::readSecretLine(other, line, why));
        EXPECT_EQ(why, "it belongs to another user");
    }
}

TEST_F(ReplyFile, StartEndsWithThePathAndTheReason) {
    // While the trap lives, a fatal ending arrives as a FatalMessage exception that the test can
    // catch.
    chat3::testing::FatalTrap trap;
    std::string path = write("secret", "s3cret\n", 0644);
    // Only the second step names a reply file; the first has its reply in place and nothing to
    // check.
    Login.steps = {LoginPair{sj("login:"), sj("guest"), ""}, LoginPair{sj("Password:"), "", path}};
    try {
        checkLoginReplyFiles();
        // ADD_FAILURE() lets the test go on, so that Login is still reset at the end; FAIL() would
        // return here.
        ADD_FAILURE() << "a readable secret file was accepted";
    } catch (const chat3::testing::FatalMessage& fatal) {
        EXPECT_EQ(fatal.text, sj(path + ": others may read or write it (mode 0644); it must be "
                                        "0600 or stricter"));
    }
    // The steps and the path are unchanged, so passing now shows that the mode alone was the
    // obstacle.
    chmod(path.c_str(), 0600);
    EXPECT_NO_THROW(checkLoginReplyFiles());
    // Login is shared by the whole program, and the steps would otherwise reach later tests.
    Login = LoginScript{};
}

} // namespace
