// Handle-delimiter patterns: the list grammar, the samples, and how a pattern
// reads the speaker and the remark out of a host line.
#include "traffic_test_support.h"

using namespace chat3;
using namespace chat3::testing;

namespace {

const std::string Tilde = "\x81\x60";     // "～"
const std::string None = "\x96\xB3";      // "無"
const std::string FullBlank = "\x81\x40"; // full-width blank
const std::string A = "\x82\xA0";         // "あ"

TEST(HandlePatterns, ParseDelimiterList) {
    struct Case {
        std::string list;
        bool valid;
        int count;
    };
    const Case cases[] = {
        {"(,) [::] " + Tilde + "<>", true, 3},
        {"", true, 0},
        {"   ", true, 0},
        {"ab" + FullBlank + "cd", true, 2},    // the full-width blank separates too
        {"a b c d e f g h i jk", true, 10},    // ten patterns
        {"a b c d e f g h i j kl", false, 10}, // an eleventh is refused
        {"abcdefghij", true, 1},               // 10 bytes fit
        {"abcdefghijk", false, 1},             // 11 bytes do not
        {"abcdefghi" + A, false, 1},           // nor a character ending at byte 11
        {"(,) x", false, 2},                   // the last pattern is one character
        {"x (,)", true, 2},                    // an earlier one may be
        {"(,) " + A, false, 2},                // a single two-byte character is one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDelimiterList(c.list), c.valid) << c.list;
        EXPECT_EQ(patternCount, c.count) << c.list;
    }
    ASSERT_TRUE(parseDelimiterList("(,) [::] " + Tilde + "<>"));
    EXPECT_EQ(delimiterPatterns[0].view(), "(,)");
    EXPECT_EQ(delimiterPatterns[1].view(), "[::]");
    EXPECT_EQ(delimiterPatterns[2].view(), Tilde + "<>");
}

TEST(HandlePatterns, SamplesShowWhereTheHandleGoes) {
    EXPECT_EQ(patternSample("(,)").view(), "(,handle)");
    EXPECT_EQ(patternSample("[::]").view(), "[::handle]");
    EXPECT_EQ(patternSample(Tilde + "<>").view(), Tilde + "<handle>");
    EXPECT_EQ(patternSample(None + ">").view(), " handle>");
    EXPECT_EQ(patternSample(None + "[" + A).view(), " [handle" + A);
}

TEST_F(TrafficTest, SelectCurrentPatternFollowsTheIndex) {
    EXPECT_EQ(HandlePattern.view(), "[::]");
    EXPECT_EQ(currentPatternSample().view(), "[::handle]");
    EnvironmentRecord.handlePatternIndex = 3;
    selectCurrentPattern();
    EXPECT_EQ(HandlePattern.view(), Tilde + "<>");
    // A damaged index means the first pattern.
    for (uint16_t index : {0, 11, 500}) {
        EnvironmentRecord.handlePatternIndex = index;
        selectCurrentPattern();
        EXPECT_EQ(HandlePattern.view(), "(,)") << index;
    }
}

TEST(ParseRemark, TableOfLinesAndPatterns) {
    struct Case {
        std::string pattern, line, handle, text;
        bool remark;
    };
    const Case cases[] = {
        {"[::]", "[12:34:ABC]hello", "ABC", "hello", true},
        {"[::]", "[12:34:ABC] hello", "ABC", " hello", true}, // leading blank kept
        {"[::]", "X[1:2:ABC]hi", "", "", false},              // must begin with "["
        {"[::]", "[1:2:ABC hi", "", "", false},               // no closing bracket
        {"[::]", "[1:ABC]hi", "", "", false},                 // a colon missing
        {"[::]", "[1:2: A B ]x]y", "A B", "x]y", true},       // first close, trimmed
        {"(,)", "(ID01,taro)hi there", "taro", "hi there", true},
        {Tilde + "<>", "ABC>hi", "ABC", "hi", true},
        {Tilde + "<>", "x<ABC>hi", "ABC", "hi", true},
        {Tilde + "<>", "AB>C<D", "AB", "C<D", true}, // "<" after ">" is not an opening
        {Tilde + "<>", "ABC hi", "", "", false},
        {None + ">", "taro>hi", "taro", "hi", true},
        {"[::]", "[1:2:" + A + "]" + A, A, A, true},
        // The trail byte of 0x833A is ':'; matched by half it would make the
        // handle "2:ABC".
        {"[::]", "[\x83\x3A:2:ABC]hi", "ABC", "hi", true},
        {">", "a>b", "", "", false}, // a single-character pattern matches nothing
        {"", "abc", "", "", false},
    };
    for (const Case& c : cases) {
        Remark remark = parseRemark(c.line, c.pattern);
        std::string expectedHandle = c.remark ? padded(c.handle, 20) : "";
        EXPECT_EQ(remark.handle.view(), expectedHandle) << c.pattern << " | " << c.line;
        EXPECT_EQ(remark.text.view(), c.remark ? c.text : c.line) << c.pattern << " | " << c.line;
    }
}

TEST(ParseRemark, CleanHandle) {
    struct Case {
        std::string raw, handle;
    };
    const Case cases[] = {
        {"  taro  ", "taro"},
        {FullBlank + "taro" + FullBlank, "taro"},
        {",taro,", "taro"},
        {"ta\x01ro", "taro"}, // control bytes dropped
        {"ta\x85", "ta"},     // a lead byte without trail dropped
        {"ta\xE5", "ta"},     // likewise 0xE0..0xFF
        {"ab\xA0"
         "c",
         "ab\xA0"
         "c"}, // 0xA0 stays
        {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrst"},
        {"abcdefghijklmnopqrs" + A + "t", "abcdefghijklmnopqrst"}, // no half character
        {"   ", ""},                                               // blank, but present
        {"ta ro  ", "ta ro"},
        // A blank that fits before a character that does not is inside the handle.
        {"abcdefghijklmnopqr" + FullBlank + "x", "abcdefghijklmnopqr" + FullBlank},
        {"abcdefghijklmnopqr" + FullBlank + "x" + FullBlank, "abcdefghijklmnopqr" + FullBlank},
        // Handles taken as they stand: twenty bytes, and characters whose
        // second byte could begin one (亜 is 88 9F), with and without a lead
        // byte left over at the end.
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
        {A + A + "z", A + A + "z"},
        {"\x88\x9F\x88\x9F", "\x88\x9F\x88\x9F"},
        {"\x88\x9F\x88", "\x88\x9F"},
        // Second bytes that are also the first byte of the full-width blank
        // (81) or the half-width comma (A4) separate nothing: う is 82 A4,
        // 刀 93 81.
        {"\x82\xA4\x93\x81", "\x82\xA4\x93\x81"},
        {"\x82\xA4" + FullBlank, "\x82\xA4"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanHandle(c.raw).view(), padded(c.handle, 20)) << c.raw;
}

TEST(ParseRemark, IsCommandReply) {
    struct Case {
        std::string text;
        bool reply;
    };
    const Case cases[] = {{"abc|x[1]", true}, {"|[]", true},    {"abc|x[1", false},
                          {"abc[1]|", false}, {"a]b|[", false}, {"no bar [1]", false},
                          {"a|b]c[d]", true}};
    for (const Case& c : cases) EXPECT_EQ(isCommandReply(c.text), c.reply) << c.text;
}

} // namespace
