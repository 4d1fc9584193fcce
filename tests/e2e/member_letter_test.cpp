// Choosing a member by letter in the member list, with and without Ctrl: Ctrl with the letter
// turns the sending around as Ctrl+Enter does.

#include "traffic_support.h"
#include "windows_fixture.h"

#include <ostream>
#include <string>

namespace chat3::e2e {
namespace {

// Runs one scenario for both values of the send setting, with and without Ctrl. Each run writes
// the settings, starts the program, lets five handles speak to fill the member list and picks the
// last one by its letter. The tag must then reach the host as a line or wait in the input line: it
// is sent when exactly one of "sendOnSelect is 0" and "withCtrl" holds.
struct LetterCase {
    const char* name;
    int sendOnSelect; // 送　信: 0 = する, 1 = しない
    bool withCtrl;
    bool sent;
};

void PrintTo(const LetterCase& c, std::ostream* out) {
    *out << c.name;
}

class MemberLetterSending : public WindowsFixture,
                            public testing::WithParamInterface<LetterCase> {};

TEST_P(MemberLetterSending, FollowsTheSettingAndCtrlTurnsItAround) {
    std::string settings = settingsImage(chat.directory(), {});
    settings[0x012] = 1;                                          // letter selection
    settings[0x1B5] = static_cast<char>(GetParam().sendOnSelect); // 送　信
    chat.writeRawFile("CHAT.ENV", settings);
    startChat();
    // ee speaks last, so its remark on row 21 shows that the others came in before the list opens.
    for (const char* handle : {"aa", "bb", "cc", "dd", "ee"}) speak(handle, "こんばんは");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, remark("ee", "こんばんは")));

    ASSERT_TRUE(openList(Key::F1, NoModifier, "メンバ選択"));
    ASSERT_TRUE(waitForItems("メンバ選択",
                             {"A 皆さん", "B ＡＬＬ", "C aa", "D bb", "E cc", "F dd", "G ee"}));
    if (GetParam().withCtrl)
        chat.ctrl('g');
    else
        chat.type("g");
    ASSERT_TRUE(waitForListGone("メンバ選択"));
    if (GetParam().sent) {
        ASSERT_TRUE(chat.readHostUntil("＞eeさん\r"));
        EXPECT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }, DefaultTimeout,
                                 "the input line emptied"));
    } else {
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞＞eeさん"; }, DefaultTimeout,
                                 "the tag in the input line"));
        // The prompt fills columns 1 to 6; ＞ee and さん take 4 columns each, so the cursor stands at
        // 15.
        EXPECT_EQ(chat.cursor(), (Position{22, 7 + 8})); // after the tag
    }
    // Collects late bytes too, so a second copy or an unwanted tag fails the comparison.
    chat.host().drain();
    EXPECT_EQ(fromShiftJis(chat.host().allReceived()), GetParam().sent ? "＞eeさん\r" : "");
}

INSTANTIATE_TEST_SUITE_P(
    ByLetter, MemberLetterSending,
    testing::Values(LetterCase{"CtrlLetterOnlyTypes", 0, true, false},
                    LetterCase{"PlainLetterSends", 0, false, true},
                    LetterCase{"CtrlLetterSendsWhenSendingIsOff", 1, true, true},
                    LetterCase{"PlainLetterOnlyTypesWhenSendingIsOff", 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
