// The address tag built from a member's handle and what function 24 types:
// honorifics, the everybody entry, and sending at once or only typing.
#include "screen/addressing.h"

#include "app/environment.h"
#include "logging/member_options.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat3;

namespace {

// The texts are spelled as Shift_JIS bytes, the form in which handles and tags are compared, so
// they do not depend on the encoding of this source file.
const std::string Sign = "\x81\x84";                      // ＞
const std::string San = "\x82\xB3\x82\xF1";               // さん
const std::string All = "\x82\x60\x82\x6B\x82\x6B";       // ＡＬＬ
const std::string Everybody = "\x8A\x46\x82\xB3\x82\xF1"; // 皆さん
const std::string Chan = "\x82\xBF\x82\xE1\x82\xF1";      // ちゃん
const std::string ChanHalf = "\xC1\xAC\xDD";              // ﾁｬﾝ
const std::string Sama = "\x97\x6C";                      // 様
const std::string Kun = "\x8C\x4E";                       // 君
const std::string Dono = "\x93\x61";                      // 殿
const std::string KunKana = "\x82\xAD\x82\xF1";           // くん
const std::string SanHalf = "\xBB\xDD";                   // ｻﾝ
const std::string Yamada = "\x8E\x52\x93\x63";            // 山田
const std::string FullBlank = "\x81\x40";

// Handles come in a field of 20 bytes filled with blanks. An empty handle and one of 20 blanks
// therefore become the same input.
std::string padded(const std::string& handle) {
    std::string text = handle;
    text.resize(20, ' ');
    return text;
}

class Addressing : public ::testing::Test {
protected:
    // The honorific is on by default here; the test that needs it off clears it itself.
    void SetUp() override {
        EnvironmentRecord = {};
        EnvironmentRecord.honorific = 1;
    }
};

TEST_F(Addressing, TagsWithAndWithoutTheHonorific) {
    struct Case {
        std::string handle, tag;
    };
    // A handle that already ends in an honorific, and the two names for everybody, get only the
    // sign in front. The others also get San. Blanks are taken off first, full-width ones at both
    // ends included, so the end that is examined is the end of the name. A handle with nothing
    // left gives no tag at all, not a lone sign.
    const Case cases[] = {
        {"taro", Sign + "taro" + San},
        {All, Sign + All},
        {Everybody, Sign + Everybody},
        {"mi" + Chan, Sign + "mi" + Chan},
        {"mi" + ChanHalf, Sign + "mi" + ChanHalf},
        {Yamada + Sama, Sign + Yamada + Sama},
        {Yamada + Kun, Sign + Yamada + Kun},
        {Yamada + Dono, Sign + Yamada + Dono},
        {"ken" + KunKana, Sign + "ken" + KunKana},
        {"ken" + SanHalf, Sign + "ken" + SanHalf},
        {Sama + "x", Sign + Sama + "x" + San}, // the honorific must be at the end
        {FullBlank + "jiro" + FullBlank, Sign + "jiro" + San},
        {"", ""},
        {std::string(20, ' '), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(addressTag(padded(c.handle)).view(), c.tag) << c.handle;
}

// The setting governs only the ending; the sign in front stays.
TEST_F(Addressing, HonorificSwitchedOffAddsNothing) {
    EnvironmentRecord.honorific = 0;
    EXPECT_EQ(addressTag(padded("taro")).view(), Sign + "taro");
}

// Ctrl reverses whatever the setting says. With sendOnSelect 0 a plain choice sends and Ctrl only
// types; with 1 it is the other way round, so the line is sent when the setting and Ctrl are both
// off or both on.
TEST_F(Addressing, FunctionTwentyFourSendsUnlessCtrlOrTheSettingSaysOtherwise) {
    struct Case {
        uint16_t sendOnSelect;
        bool ctrl;
        bool sends;
    };
    const Case cases[] = {{0, false, true}, {0, true, false}, {1, false, false}, {1, true, true}};
    for (const Case& c : cases) {
        EnvironmentRecord.sendOnSelect = c.sendOnSelect;
        // Sending is nothing but a carriage return at the end of the typed text.
        std::string expected = Sign + "taro" + San + (c.sends ? "\r" : "");
        EXPECT_EQ(memberTypeAhead(padded("taro"), c.ctrl).view(), expected)
            << c.sendOnSelect << " " << c.ctrl;
    }
    EnvironmentRecord.sendOnSelect = 0;
    // The return follows the tag for everybody too, although that tag has no honorific.
    EXPECT_EQ(memberTypeAhead(padded(All), false).view(), Sign + All + "\r");
    // Sending is on here, so this also shows that no lone return is typed, which would send
    // whatever the input line held.
    EXPECT_EQ(memberTypeAhead("", false).view(), ""); // a cancelled list types nothing
}

} // namespace
