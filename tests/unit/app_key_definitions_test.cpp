// The key definition file: the grammar of a line (key names, function
// numbers, labels), prefix-key allocation and the errors that stop start-up.
#include "app/file_locations.h"
#include "app/key_definitions.h"
#include "app/key_dispatch.h"
#include "app_test_support.h"
#include "screen/screen_map.h"

#include <gtest/gtest.h>

using namespace chat3;
using chat3::sj;

namespace {

class KeyDefinitionLines : public ::testing::Test {
protected:
    void SetUp() override {
        clearKeyDefinitions();
        for (auto& label : labelText) label.clear();
    }
};

struct BindingCase {
    const char* line; // UTF-8
    int index;
    int function;
};

TEST_F(KeyDefinitionLines, BindsEachFormOfKeyName) {
    const BindingCase
        cases[] =
            {
                {"F1,45", 1, 45},      {"f20 7", 20, 7},
                {"F０３ 5", 3, 5},                        // full-width digits and a leading zero
                {"　F4　、8", 4, 8},                      // full-width separators
                {"^A 7", 31, 7},       {"^z 12", 56, 12}, // lower case names the same key
                {"^[ 13", 57, 13},                        // Escape
                {"^\\ 1", 58, 1},                         // cursor right
                {"^_ 4", 61, 4},                          // cursor down
                {"UP 18", 21, 18},     {"DOWN 19", 22, 19},
                {"HELP 29", 23, 29},   {"home 16", 24, 16},
                {"INSERT 21", 26, 21}, {"DEL 6", 27, 6},
                {"ENTER 17", 29, 17}, // only the first two letters count: END
                {"F5 99", 5, 0},       {"F9 47", 9, 47},
                {"F10 49", 10, 49}, // 47 reconnects, 49 completes
                {"F10 50", 10, 0},  // above 49 binds nothing
                {"F6 abc", 6, 0},   // not a number binds nothing
                {"F7 －0", 7, 0},      {"F8 ４６", 8, 46},
            };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.line);
        clearKeyDefinitions();
        ASSERT_TRUE(applyKeyDefinitionLine(sj(c.line)));
        EXPECT_EQ(KeyFunctionTable[c.index], c.function);
    }
}

TEST_F(KeyDefinitionLines, RejectsWhatNamesNoKey) {
    const char* bad[] = {
        "PF1 45", // PF keys are written F1..F20
        "F0 1",
        "F21 1",
        "F-1 1",
        "F 1",
        "XYZ 1",
        "U 1", // a single letter is no named key
        "^ 1",
        "^@ 1", // nothing or no control key after the caret
        "^@A 1",
        "^K@ 1", // invalid first or second key of a sequence
        "^あ 1",
        "F1 -3", // negative function number
        "F1 －3",
        "HOMEHOMEHOME 16", // longer than ten bytes
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        clearKeyDefinitions();
        EXPECT_FALSE(applyKeyDefinitionLine(sj(line)));
    }
}

TEST_F(KeyDefinitionLines, IgnoresCommentsAndEmptyLines) {
    for (const char* line : {"", "   ", "; F1 45", "  ;comment", "\t"}) {
        EXPECT_TRUE(applyKeyDefinitionLine(sj(line)));
    }
    for (int i = 1; i <= KeyTableSize; ++i) EXPECT_EQ(KeyFunctionTable[i], 0) << i;
}

TEST_F(KeyDefinitionLines, SequencesShareOnePrefixSlotPerKey) {
    ASSERT_TRUE(applyKeyDefinitionLine("^KX 5"));
    ASSERT_TRUE(applyKeyDefinitionLine("^Kx 6")); // same entry, replaces
    ASSERT_TRUE(applyKeyDefinitionLine("^K^ 7")); // a caret second is code 30
    ASSERT_TRUE(applyKeyDefinitionLine("^QA 8"));
    EXPECT_EQ(PrefixKeys[0], 11);
    EXPECT_EQ(PrefixKeys[1], 17);
    EXPECT_EQ(KeyFunctionTable[30 + 11], PrefixMark);
    EXPECT_EQ(KeyFunctionTable[62 + 24], 6);
    EXPECT_EQ(KeyFunctionTable[62 + 30], 7);
    EXPECT_EQ(KeyFunctionTable[94 + 1], 8);
    ASSERT_TRUE(applyKeyDefinitionLine("^WA 9"));
    EXPECT_EQ(KeyFunctionTable[126 + 1], 9);
    EXPECT_FALSE(applyKeyDefinitionLine("^EA 9")); // a fourth prefix key
}

TEST_F(KeyDefinitionLines, ControlKeyCannotBeBothPrefixAndFunction) {
    ASSERT_TRUE(applyKeyDefinitionLine("^KX 5"));
    EXPECT_FALSE(applyKeyDefinitionLine("^K 11"));
    clearKeyDefinitions();
    ASSERT_TRUE(applyKeyDefinitionLine("^K 11"));
    EXPECT_FALSE(applyKeyDefinitionLine("^KX 5"));
    EXPECT_FALSE(applyKeyDefinitionLine("^K 12")); // defined twice
}

TEST_F(KeyDefinitionLines, LaterPfLineReplacesEarlier) {
    ASSERT_TRUE(applyKeyDefinitionLine("F2 24 ab"));
    ASSERT_TRUE(applyKeyDefinitionLine("F2 25 cd"));
    EXPECT_EQ(KeyFunctionTable[2], 25);
    EXPECT_EQ(labelText[2], "  cd  ");
}

TEST_F(KeyDefinitionLines, LabelsAreCentredInSixBytes) {
    struct LabelCase {
        const char* field;
        const char* label;
    } cases[] = {
        {"", "      "},         {"abcd", " abcd "},     {"abc", " abc  "},
        {"abcdefgh", "abcdef"}, {"宛先", " 宛先 "},     {"メンバ", "メンバ"},
        {"メンバー", "メンバ"},                         // a two-byte character never half fits
        {"ab宛先cd", "ab宛先"}, {"abcdeあf", "abcdef"}, // each character is taken if it still fits
        {"ab;cd", "  ab  "},                            // the label ends at its first ";"
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(centreLabel(sj(c.field)).view(), sj(c.label));
    }
    ASSERT_TRUE(applyKeyDefinitionLine(sj("F1 45")));
    EXPECT_EQ(labelText[1], "      ");
    ASSERT_TRUE(applyKeyDefinitionLine(sj("UP 18 label")));
    EXPECT_TRUE(labelText[21].empty()); // only PF keys have labels
}

class KeyDefinitionFile : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory directory;
    chat3::testing::FatalTrap trap;
    void SetUp() override { ProgramDirectory.assign(directory.path); }
    std::string loadFailure() {
        try {
            loadKeyDefinitions();
        } catch (const chat3::testing::FatalMessage& fatal) {
            return fatal.text;
        }
        return "";
    }
};

TEST_F(KeyDefinitionFile, MissingFileIsFatal) {
    EXPECT_EQ(loadFailure(), sj("キー定義ファイルが有りません。"));
}

TEST_F(KeyDefinitionFile, BadLineIsReportedAsRead) {
    directory.write("CHAT3.KEY", "F1 45\r\n^KX 5\r\n  ^K 11 x\r\n");
    EXPECT_EQ(loadFailure(), sj("  ^K 11 x：キー定義に誤りがあります。"));
}

TEST_F(KeyDefinitionFile, ExitMustBeBound) {
    directory.write("CHAT3.KEY", "F1 44\r\n");
    EXPECT_EQ(loadFailure(), sj("終了（機能４５）を割り付けてください。"));
    directory.write("CHAT3.KEY", "^XQ 45"); // a sequence counts, and no final line end
    EXPECT_EQ(loadFailure(), "");
    EXPECT_EQ(KeyFunctionTable[62 + 17], 45);
}

TEST_F(KeyDefinitionFile, ShippedFileLoads) {
    std::ifstream in(std::string(CHAT3_SOURCE_DIR) + "/data/CHAT3.KEY.utf8", std::ios::binary);
    std::string utf8((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(utf8.empty());
    directory.write("CHAT3.KEY", sj(utf8));
    EXPECT_EQ(loadFailure(), "");
    EXPECT_EQ(keyOfFunction(45), 20);
    EXPECT_EQ(labelText[20].view(), sj(" 終了 "));
    EXPECT_EQ(labelText[16].view(), sj("ｳｲﾝﾄﾞ "));
    EXPECT_EQ(KeyFunctionTable[30 + 24], PrefixMark); // Ctrl-X starts sequences
    EXPECT_EQ(KeyFunctionTable[62 + 3], 30);          // ^XC
    EXPECT_EQ(KeyFunctionTable[30 + 13], 0);          // Enter keeps its meaning
}

} // namespace
