// The shared Shift-JIS text type: capacity limits, character boundaries,
// words, trims, searches and numbers.
#include "services/sjis_text.h"

#include <gtest/gtest.h>

using namespace chat3;

namespace {
// "あ" is 0x82A0, "　" (full-width blank) 0x8140, "１" 0x8250.
const std::string A = "\x82\xA0";
const std::string FullBlank = "\x81\x40";
const std::string FullOne = "\x82\x50";
} // namespace

TEST(SjisText, RefusesWhatDoesNotFit) {
    SjisText<4> text("abc");
    EXPECT_FALSE(text.assign("abcde"));
    EXPECT_EQ(text.view(), "abc");
    EXPECT_FALSE(text.append(A)); // 3 + 2 > 4: nothing appended
    EXPECT_EQ(text.view(), "abc");
    EXPECT_TRUE(text.append("d"));
    EXPECT_EQ(text.view(), "abcd");
}

TEST(SjisText, TruncationNeverSplitsACharacter) {
    SjisText<3> text;
    text.assignTruncated("a" + A + A);
    EXPECT_EQ(text.view(), "a" + A);
    EXPECT_EQ(sjis::prefixWithin(A + A, 3), A);
}

// 亜 is 88 9F: its second byte could begin a character too, so where a
// character begins depends on the pairs from the text's start.
TEST(SjisText, CharacterStartsFollowThePairsFromTheStart) {
    const std::string a = "\x88\x9F";
    struct Case {
        std::string text;
        std::size_t limit;  // prefixWithin
        std::string prefix; //   its result
        std::size_t last;   // lastCharOffset
    } cases[] = {
        {"abc", 2, "ab", 2},
        {a + a, 3, a, 2},
        {"x" + a + a, 3, "x" + a, 3},
        {"x" + a + a, 4, "x" + a, 3},
        {a + a + "\x88", 4, a + a, 4}, // a lead byte at the end stands alone
        {"\x88", 0, "", 0},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sjis::prefixWithin(c.text, c.limit), c.prefix) << c.text;
        EXPECT_EQ(sjis::lastCharOffset(c.text), c.last) << c.text;
    }
    EXPECT_TRUE(sjis::characterBeginsAt(a + a, 4));
    EXPECT_FALSE(sjis::characterBeginsAt(a + a, 3));
    EXPECT_TRUE(sjis::characterBeginsAt("x" + a, 1));
    EXPECT_FALSE(sjis::characterBeginsAt("x" + a, 2));
}

TEST(SjisText, FirstControlByteIsFoundInAnyOfEightPlaces) {
    struct Case {
        std::string text;
        std::size_t at;
    } cases[] = {
        {"", 0},
        {"plain text, no control", 22},
        {"\x1f", 0},
        {"0123456\n", 7},
        {"01234567\x01", 8},
        {"0123456789abcde\t", 15},
        {"\x80\x9F\xFF\x20 !~\x7F\xE0\xA0", 10}, // bytes from 32 up are no control bytes
        {"ab\x1b[0mcd\r", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(sjis::firstControlByte(c.text), c.at) << c.text;

    // Texts are looked through in blocks and an overlapping last block: a
    // control byte at every place of every length up to three blocks, among
    // bytes on both sides of the limit, is found where it stands.
    for (std::size_t length = 0; length <= 50; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>(i % 3 == 0 ? 0x20 : i % 3 == 1 ? 0xFF : 0x81);
        EXPECT_EQ(sjis::firstControlByte(text), length) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string marked = text;
            marked[at] = static_cast<char>(at % 2 ? 0x1F : 0x00);
            if (at + 1 < length) marked[length - 1] = '\n';
            EXPECT_EQ(sjis::firstControlByte(marked), at) << length << " " << at;
        }
    }
}

TEST(SjisText, CharacterAccess) {
    SjisText<20> text("x" + A + "y");
    EXPECT_EQ(text.charCount(), 3u);
    EXPECT_EQ(text.takeLastChar(), 'y');
    EXPECT_EQ(text.lastChar(), 0x82A0);
    EXPECT_EQ(text.takeFirstChar(), 'x');
    EXPECT_EQ(text.takeFirstChar(), 0x82A0);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.takeFirstChar(), 0);
}

TEST(SjisText, WordsAndTrimsUseEverySeparator) {
    std::string source = FullBlank + ",\xA4 one\x81\x41two" + FullBlank;
    std::string_view rest = source;
    EXPECT_EQ(sjis::takeWord(rest), "one");
    EXPECT_EQ(sjis::takeWord(rest), "two");
    EXPECT_EQ(sjis::takeWord(rest), "");
    EXPECT_EQ(sjis::trim(FullBlank + " x, " + FullBlank), "x");
}

TEST(SjisText, SearchNeverMatchesOnATrailByte) {
    // 0x8341 is a two-byte character whose trail byte is 'A'.
    std::string text = "\x83\x41"
                       "A";
    EXPECT_EQ(sjis::findText(text, "A"), 2u);
    EXPECT_EQ(sjis::findTextOffset(text, "A"), 2u);
    EXPECT_EQ(sjis::findText("abc", "z"), 0u);
    EXPECT_EQ(sjis::findChar("x" + A, 0x82A0), 2u);
}

// The one-comparison lead-byte test is the two ranges, byte for byte.
TEST(SjisText, LeadBytesAreTheTwoRanges) {
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(isLeadByte(static_cast<uint8_t>(byte)),
                  (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0)
            << byte;
}

namespace {
// The plain search: walk the characters from `from`, compare each first byte.
std::size_t walkedOffset(std::string_view text, char wanted, std::size_t from) {
    for (std::size_t i = from; i < text.size(); i += sjis::charLength(text, i))
        if (text[i] == wanted) return i;
    return std::string_view::npos;
}
} // namespace

// The one-byte search steps over two-byte characters without looking at their
// second byte, and finds what a walk over the characters finds, from any
// character start: a needle that is a second byte there, a lead byte at the
// very end, a needle in the lead-byte ranges.
TEST(SjisText, OneByteSearchFindsWhatTheCharacterWalkFinds) {
    const std::string texts[] = {
        "[20:13:hanako]" + A + A,
        "\x81:" + A + ":x",            // ':' first as the second byte of 0x81 0x3A
        "\x81\x81:]",                  // a lead byte that is itself a second byte
        A + "\x81",                    // a lead byte at the very end
        "ab\x81",                      //
        "\x81\x5D]" + FullBlank + "]", // ']' first as a second byte
        "\xE0\x81\x81\xE0",            // nothing but lead bytes
        "",
    };
    const char needles[] = {':', ']', '\x81', '\xE0', 'x', '['};
    for (const std::string& text : texts)
        for (char needle : needles)
            for (std::size_t from = 0; from <= text.size(); from += sjis::charLength(text, from)) {
                SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes, needle "
                                                << static_cast<int>(static_cast<uint8_t>(needle))
                                                << ", from " << from);
                EXPECT_EQ(sjis::findTextOffset(text, std::string_view(&needle, 1), from),
                          walkedOffset(text, needle, from));
                if (from == text.size()) break;
            }
}

// The three-piece comparison of 20-byte handles tells apart two handles that
// differ in any one byte, as a byte-wise comparison does.
TEST(SjisText, TwentyByteHandlesDifferingInAnyByteAreTold) {
    const std::string handle = "\x82\xBD\x82\xEB\x82\xA4hanako        ";
    ASSERT_EQ(handle.size(), 20u);
    EXPECT_TRUE(sameTwentyBytes(handle.data(), std::string(handle).data()));
    for (std::size_t at = 0; at < handle.size(); ++at) {
        std::string other = handle;
        other[at] = static_cast<char>(other[at] ^ 0x01);
        EXPECT_FALSE(sameTwentyBytes(handle.data(), other.data())) << "byte " << at;
        EXPECT_FALSE(sameTwentyBytes(other.data(), handle.data())) << "byte " << at;
    }
}

TEST(SjisText, UpperCasingLeavesTwoByteCharactersAlone) {
    // 0x8261 has the trail byte 'a'.
    EXPECT_EQ(sjis::upperAscii("ab\x82\x61z"), "AB\x82\x61Z");
}

TEST(SjisText, Numbers) {
    struct Case {
        std::string text;
        std::optional<long> value;
    } cases[] = {
        {"12", 12},
        {FullOne + "2", 12},
        {"-3", -3},
        {"\x81\x7C"
         "4",
         -4},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sjis::parseNumber(c.text), c.value) << c.text;
    EXPECT_EQ(sjis::formatNumber(12, true), FullOne + "\x82\x51");
}

TEST(SjisText, ConvertsToAndFromUtf8) {
    EXPECT_EQ(sjis::toUtf8(A + "a"), "\xE3\x81\x82"
                                     "a");
    EXPECT_EQ(sjis::fromUtf8("\xE3\x81\x82"
                             "a"),
              A + "a");
    // U+4E02 has no CP932 form: replaced, the rest kept.
    EXPECT_EQ(sjis::fromUtf8("x\xE4\xB8\x82y", "?"), "x?y");
    // A lone lead byte at the end cannot be decoded.
    EXPECT_EQ(sjis::toUtf8("a\x82", "?"), "a?");
}

TEST(SjisText, JoinKeepsTheFirstPartWhenTheSecondDoesNotFit) {
    EXPECT_EQ(joinTexts("ab", "cd").view(), "abcd");
    EXPECT_EQ(joinTexts(std::string(79, 'x'), "cd").view(), std::string(79, 'x'));
}
