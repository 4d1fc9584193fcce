// The one CP932 converter and its rule for what does not convert, the terminal's text filter,
// and the screen memory's care for halves of two-byte characters.

#include <gtest/gtest.h>

#include <vector>

#include "services/cp932_converter.h"
#include "services/screen_services.h"
#include "services/terminal_charset.h"

namespace chat3::services {
namespace {

struct Conversion {
    const char* what;
    std::string cp932;
    std::string utf8; // with "?" as the replacement
};

void PrintTo(const Conversion& c, std::ostream* out) {
    *out << c.what;
}

class Cp932ToUtf8 : public testing::TestWithParam<Conversion> {};

TEST_P(Cp932ToUtf8, OneReplacementPerCharacterThatDoesNotConvert) {
    EXPECT_EQ(cp932::toUtf8(GetParam().cp932, "?"), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Converter, Cp932ToUtf8,
    testing::Values(Conversion{"Kana", "\x82\xA0", "\xE3\x81\x82"},         // あ
                    Conversion{"HalfWidth", "\xB1", "\xEF\xBD\xB1"},        // ｱ
                    Conversion{"NecExtension", "\x87\x40", "\xE2\x91\xA0"}, // ①
                    Conversion{"WaveDash", "\x81\x60", "\xEF\xBD\x9E"},     // ～ as CP932 has it
                    Conversion{"UnassignedPair",
                               "\x85\x40"
                               "a",
                               "?a"},                                // one for both bytes
                    Conversion{"LeadWithoutTrail", "\x82 a", "? a"}, // the blank stays
                    Conversion{"LeadAtTheEnd", "a\x82", "a?"},
                    Conversion{"UndefinedSingle", "\x80\xA0", "??"}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.what); });

TEST(Converter, Utf8ToCp932ReplacesWhatCp932Lacks) {
    EXPECT_EQ(cp932::fromUtf8("x\xE4\xB8\x82y", "?"), "x?y"); // U+4E02
    EXPECT_EQ(cp932::fromUtf8("\xFF"
                              "a",
                              "?"),
              "?a");                                   // no UTF-8 at all
    EXPECT_EQ(cp932::fromUtf8("\xE3\x81", "?"), "??"); // cut sequence
    EXPECT_EQ(cp932::fromUtf8("\xC0\xAF", "?"), "??"); // overlong '/'
    EXPECT_EQ(cp932::fromUtf8("\xE2\x91\xA0\xEF\xBD\x9E", ""), "\x87\x40\x81\x60");
    EXPECT_EQ(cp932::fromUnicode(U'あ'), 0x82A0);
    EXPECT_EQ(cp932::fromUnicode(U'丂'), cp932::NoCode);
    EXPECT_EQ(cp932::toUnicode(0x8540), cp932::NoCharacter);
}

// Every answer is kept in the tables: asked again, each code and each
// character in every block of them gives what it gave the first time, and a
// code a character converts to comes back through its character.
TEST(Converter, EveryCodeAndCharacterKeepsItsOwnAnswer) {
    const std::vector<std::pair<uint16_t, char32_t>> known = {
        {0xA1, U'｡'}, {0x8740, U'①'}, {0x82A0, U'あ'}, {0x889F, U'亜'}, {0xEAA4, U'熙'}};
    for (auto [code, character] : known) {
        EXPECT_EQ(cp932::toUnicode(code), character) << std::hex << code;
        EXPECT_EQ(cp932::fromUnicode(character), code) << std::hex << code;
    }
    std::vector<char32_t> characters(65536);
    std::vector<uint16_t> codes(65536);
    for (uint32_t key = 0; key < 65536; ++key) {
        characters[key] = cp932::toUnicode(static_cast<uint16_t>(key));
        codes[key] = cp932::fromUnicode(key);
    }
    int converted = 0;
    for (uint32_t key = 0; key < 65536; ++key) {
        ASSERT_EQ(cp932::toUnicode(static_cast<uint16_t>(key)), characters[key]) << key;
        ASSERT_EQ(cp932::fromUnicode(key), codes[key]) << key;
        if (codes[key] != cp932::NoCode) {
            // U+00A2 goes to the code of U+FFE0, so the character that comes
            // back may be another; its code is the same.
            ASSERT_EQ(cp932::fromUnicode(cp932::toUnicode(codes[key])), codes[key]) << key;
            ++converted;
        }
    }
    EXPECT_GT(converted, 7000) << "CP932 holds some 7,900 characters";
}

TEST(Converter, OtherCharsetStreamsKeepUnfinishedCharacters) {
    cp932::OtherCharset euc("EUC-JP-MS");
    ASSERT_TRUE(euc.valid());
    // 入力 and ～: EUC-JP-MS holds CP932's own forms.
    EXPECT_EQ(euc.fromCp932("\x93\xFC\x97\xCD\x81\x60", U'?'), "\xC6\xFE\xCE\xCF\xA1\xC1");
    std::string pending;
    EXPECT_EQ(euc.fromCp932("a\x93", U'?', &pending), "a");
    EXPECT_EQ(euc.fromCp932("\xFC", U'?', &pending), "\xC6\xFE");
    EXPECT_EQ(euc.toCp932("\xC6", "?", &pending), "");
    EXPECT_EQ(euc.toCp932("\xFE"
                          "b",
                          "?", &pending),
              "\x93\xFC"
              "b");
    EXPECT_EQ(euc.toCp932("\xFF"
                          "c",
                          "?"),
              "?c"); // no EUC-JP byte
    cp932::OtherCharset utf8("UTF-8");
    EXPECT_EQ(utf8.fromCp932("\x85\x40", U'〓'), "\xE3\x80\x93");
    EXPECT_FALSE(cp932::OtherCharset("NO-SUCH-SET").valid());
}

TEST(TerminalText, ControlBytesFromFilesNeverReachTheTerminal) {
    if (!terminalSpeaksUtf8()) GTEST_SKIP() << "the locale names another character set";
    EXPECT_EQ(toTerminalText("\x1b]0;x\x07 5\r\n\x81\x40"), "]0;x 5\r\n\xE3\x80\x80");
    // A lead byte before a control byte is no character; the control byte still goes.
    EXPECT_EQ(toTerminalText("\x82\x1b[2J"), "\xEF\xBF\xBD[2J");
}

// --- halves ---

std::string rowText(int row, int first, int count) {
    std::string text;
    for (int c = first; c < first + count; ++c)
        text += static_cast<char>(ScreenMemory[row - 1][c - 1].ch);
    return text;
}

TEST(Halves, AWriteOverHalfACharacterBlanksTheOtherHalf) {
    resetScreenMemory();
    const std::string ke = "\x82\xAF"; // け
    setPrintPosition(3, 1);
    printText(ke + ke + ke);
    setPrintPosition(3, 2); // over the trail of the first and the lead of the second
    printText("ab");
    EXPECT_EQ(rowText(3, 1, 4), " ab ");
    EXPECT_EQ(rowText(3, 5, 2), ke);

    // A frame cell on a trail, and a blank box on a lead.
    setPrintPosition(4, 1);
    printText(ke + ke);
    defineWindowByFrame(4, 2, 3, 3, 0);
    openWindow();
    EXPECT_EQ(ScreenMemory[3][0].ch, ' ');
    setPrintPosition(8, 1);
    printText(ke + ke);
    clearBox(8, 3, 1, 1);
    EXPECT_EQ(rowText(8, 1, 4), ke + "  ");
}

// ぁ is 82 9F: its trail byte is a lead-byte value too, so in a run of them
// only the count from the row start tells which byte begins a character.
TEST(Halves, PairsAreCountedFromTheRowStartThroughTrailsThatLookLikeLeads) {
    const std::string small = "\x82\x9F"; // ぁ
    struct Case {
        std::string row;
        int column;
        std::string written, expected;
    };
    const Case cases[] = {
        {small + small + small, 6, "x", small + small + " x"},
        {small + small + small, 3, "y", small + "y " + small},
        {"a" + small + small + small, 7, "x", "a" + small + small + " x"},
        {"a" + small + small + small, 4, "y", "a" + small + "y " + small},
        {"a" + small + small + small, 4, "yz", "a" + small + "yz" + small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        resetScreenMemory();
        setPrintPosition(3, 1);
        printText(c.row);
        setPrintPosition(3, c.column);
        printText(c.written);
        EXPECT_EQ(rowText(3, 1, static_cast<int>(c.row.size())), c.expected);
    }
    // At the row end the same count decides whether column 80 holds a lead.
    for (int start : {1, 2}) {
        resetScreenMemory();
        setPrintPosition(9, start);
        std::string run;
        for (int i = 0; i < 40; ++i) run += small;
        printText(run.substr(0, static_cast<std::size_t>(81 - start)));
        // From column 1 the run ends on a whole pair at 79-80; from column 2
        // the lead at column 80 has no trail and is blanked.
        EXPECT_EQ(ScreenMemory[8][79].ch, start == 1 ? 0x9F : ' ') << start;
    }
}

TEST(Halves, ACharacterCutAtTheRowEndLeavesNoLeadByte) {
    resetScreenMemory();
    setPrintPosition(5, 80);
    printChar(0x82AF);
    EXPECT_EQ(ScreenMemory[4][79].ch, ' ');
    setPrintPosition(6, 79);
    printText("a\x82\xAF");
    EXPECT_EQ(rowText(6, 79, 2), "a ");
    setPrintPosition(7, 79);
    printChar(0x82AF); // fits exactly
    EXPECT_EQ(rowText(7, 79, 2), "\x82\xAF");
}

} // namespace
} // namespace chat3::services
