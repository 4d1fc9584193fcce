// Key codes to table indices and functions: PF keys with the shift state,
// control keys, prefix sequences, the input modes, and the lookup of the key
// that carries a function.
#include "app/key_dispatch.h"
#include "screen/input_line.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/keyboard.h"
#include "services/screen_services.h"

#include <gtest/gtest.h>

using namespace chat3;

namespace {

// Function 46 switches the input lines and 11 clears the current line: two
// effects the tests can see.
constexpr int SwitchLines = 46;
constexpr int ClearLine = 11;

class KeyDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        services::resetScreenMemory();
        KeyFunctionTable.fill(0);
        PrefixKeys.fill(0);
        InputMode = InputTarget::MainLine;
        shiftState = 0;
        shiftLatch = 0;
        initInputLines();
        services::PendingKey = 0;
        services::TypeAheadText.clear();
    }
    void TearDown() override {
        if (secondLineActive) runEditorFunction(SwitchLines);
        KeyFunctionTable.fill(0);
        PrefixKeys.fill(0);
        InputMode = InputTarget::MainLine;
        shiftLatch = 0;
        shiftState = 0;
    }
    // Presses a key; returns the key left current afterwards.
    uint16_t press(uint16_t key) {
        services::LastKey = key;
        handleKey();
        return services::LastKey;
    }
};

TEST_F(KeyDispatch, EveryFunctionHasAnOperation) {
    for (const KeyFunction& entry : KeyFunctions)
        EXPECT_NE(entry.operation, nullptr) << entry.number;
}

TEST_F(KeyDispatch, UnboundKeysStayForTheEditor) {
    EXPECT_EQ(press(13), 13); // Enter keeps its own meaning
    EXPECT_EQ(press('a'), 'a');
    EXPECT_EQ(press(0x8841), 0x8841); // a PF key without a function too
    EXPECT_EQ(secondLineActive, 0);
}

TEST_F(KeyDispatch, BoundControlKeyRunsItsFunction) {
    KeyFunctionTable[30 + 13] = SwitchLines;
    EXPECT_EQ(press(13), 0);
    EXPECT_EQ(secondLineActive, 1);
}

TEST_F(KeyDispatch, PfKeysFollowTheShiftState) {
    KeyFunctionTable[3] = ClearLine;
    KeyFunctionTable[13] = SwitchLines;
    CurrentLine.before.assign("abc");
    press(0x8843);
    EXPECT_EQ(secondLineActive, 0);
    EXPECT_TRUE(CurrentLine.before.empty());
    shiftLatch = 1; // the soft shift makes PF3 act as PF13
    press(0x8843);
    EXPECT_EQ(secondLineActive, 1);
}

TEST_F(KeyDispatch, NamedKeys) {
    KeyFunctionTable[29] = SwitchLines; // END
    press(0x885D);
    EXPECT_EQ(secondLineActive, 1);
    KeyFunctionTable[22] = SwitchLines; // PGDOW
    press(0x8856);
    EXPECT_EQ(secondLineActive, 0);
}

TEST_F(KeyDispatch, PrefixSequenceReadsTheSecondKey) {
    PrefixKeys[0] = 24; // Ctrl-X
    KeyFunctionTable[30 + 24] = PrefixMark;
    KeyFunctionTable[62 + 24] = SwitchLines; // ^XX
    KeyFunctionTable[62 + 17] = SwitchLines; // ^XQ
    for (uint16_t second : {uint16_t('x'), uint16_t('X'), uint16_t(24), uint16_t('1')}) {
        SCOPED_TRACE(second);
        int before = secondLineActive;
        services::PendingKey = second;
        EXPECT_EQ(press(24), 0);
        EXPECT_NE(secondLineActive, before);
    }
    // The blank, the at sign and a two-byte key end the sequence unused.
    for (uint16_t second : {uint16_t(' '), uint16_t('@'), uint16_t(0x82A0)}) {
        int before = secondLineActive;
        services::PendingKey = second;
        EXPECT_EQ(press(24), 0);
        EXPECT_EQ(secondLineActive, before);
    }
}

TEST_F(KeyDispatch, InputModesLimitTheFunctions) {
    KeyFunctionTable[1] = SwitchLines;
    KeyFunctionTable[2] = ClearLine;
    KeyFunctionTable[4] = 12; // cancel in a list

    InputMode = InputTarget::DialogueField; // a dialogue field: no second line there
    press(0x8841);
    EXPECT_EQ(secondLineActive, 0);
    CurrentLine.before.assign("abc");
    press(0x8842);
    EXPECT_TRUE(CurrentLine.before.empty());

    InputMode = InputTarget::PopupList; // a pop-up list: only its own functions
    CurrentLine.before.assign("abc");
    EXPECT_EQ(press(0x8842), 0);
    EXPECT_EQ(CurrentLine.before, "abc");
    PopupList.listResult = ListRunning;
    press(0x8844);
    EXPECT_EQ(PopupList.listResult, ListCancelled);
    PopupList.listResult = ListRunning;

    InputMode = InputTarget::MainLine;
    press(0x8841);
    EXPECT_EQ(secondLineActive, 1);
}

TEST_F(KeyDispatch, KeyOfFunctionAndLabelPosition) {
    KeyFunctionTable[13] = 25;
    KeyFunctionTable[3] = 25;
    KeyFunctionTable[30 + 1] = 26; // only on a control key
    KeyFunctionTable[62 + 1] = 27;
    EXPECT_EQ(keyOfFunction(25), 3);
    EXPECT_EQ(keyOfFunction(26), 0);
    EXPECT_EQ(labelPosition(25), (ScreenPosition{24, 23}));
    EXPECT_EQ(labelPosition(26), (ScreenPosition{24, 70}));
    KeyFunctionTable[6] = 30;
    EXPECT_EQ(labelPosition(30), (ScreenPosition{24, 45}));
    KeyFunctionTable[20] = 31;
    EXPECT_EQ(labelPosition(31), (ScreenPosition{24, 73}));
}

TEST(KeyRegistration, NamesAndCodes) {
    std::string list = keyRegistrationList();
    EXPECT_EQ(list.rfind("PF1-\x88"
                         "A PF2-\x88"
                         "B",
                         0),
              0u);
    EXPECT_NE(list.find(" PF11-\x88"
                        "A "),
              std::string::npos);
    EXPECT_NE(list.find(" PF20-\x88"
                        "J "),
              std::string::npos);
    EXPECT_NE(list.find(" CSLEF-\x1D "), std::string::npos);
    EXPECT_TRUE(list.ends_with(" DEL-\x88["));
}

// Every name with its code, in order: the codes come from the one table of key
// codes, and a wrong entry there would send a key to another function.
TEST(KeyRegistration, EveryNameWithItsCodeInOrder) {
    EXPECT_EQ(keyRegistrationList(),
              "PF1-\x88"
              "A PF2-\x88"
              "B PF3-\x88"
              "C PF4-\x88"
              "D PF5-\x88"
              "E "
              "PF6-\x88"
              "F PF7-\x88"
              "G PF8-\x88"
              "H PF9-\x88"
              "I PF10-\x88"
              "J "
              "PF11-\x88"
              "A PF12-\x88"
              "B PF13-\x88"
              "C PF14-\x88"
              "D PF15-\x88"
              "E "
              "PF16-\x88"
              "F PF17-\x88"
              "G PF18-\x88"
              "H PF19-\x88"
              "I PF20-\x88"
              "J "
              "CSUP-\x1E CSDOW-\x1F CSLEF-\x1D CSRIG-\x1C "
              "END-\x88] PGUP-\x88U PGDOW-\x88V HOME-\x88X INS-\x88Z DEL-\x88[");
}

} // namespace
