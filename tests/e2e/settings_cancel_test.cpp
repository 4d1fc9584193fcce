// The settings menu "環境変更" left with Escape at every level: each item's list or dialogue is
// opened and cancelled, the menu comes back on that item, and the settings the program saves
// at its end are byte for byte those of a run in which nothing was opened.

#include "harness.h"

#include <cstdio>
#include <string>

namespace chat3::e2e {
namespace {

constexpr const char* MenuTitle = "環境変更";

// The menu's nine items as they are shown ("_" becomes a blank).
const char* const MenuItems[] = {"記録パス", "選択ﾌｧｲﾙ", "エ コ ー", "マ ウ ス", "ハンドル",
                                 "通信速度", "ログ記録", "コマンド", "受信ベル"};

// The frame row of the open box whose top line carries title; 0 when none is open.
int boxTop(const Terminal& t, std::string_view title) {
    for (int row = 1; row <= 23; ++row) {
        std::string text = t.row(row);
        if (text.find(title) != std::string::npos && text.find("┌") != std::string::npos)
            return row;
    }
    return 0;
}

// The menu is up and running with item `item` (1-based) highlighted.
bool menuOn(const Terminal& t, int item) {
    int top = boxTop(t, MenuTitle);
    if (top == 0) return false;
    for (int k = 1; k <= 9; ++k) {
        int row = top + k;
        std::string text = t.row(row);
        size_t at = text.find(MenuItems[k - 1]);
        if (at == std::string::npos) return false;
        int column = 0;
        for (int c = 1; c <= 80 && column == 0; ++c)
            if (t.textAt(row, c, MenuItems[k - 1])) column = c;
        if (column == 0 || t.cellAttributes(row, column).reverse != (k == item)) return false;
    }
    return true;
}

testing::AssertionResult waitForMenu(Chat3Run& chat, int item) {
    return chat.waitFor([&] { return menuOn(chat, item); }, DefaultTimeout,
                        "the settings menu on item " + std::to_string(item));
}

testing::AssertionResult waitForEditorBack(Chat3Run& chat) {
    return chat.waitFor(
        [&] {
            return boxTop(chat, MenuTitle) == 0 && chat.textAt(22, 1, "入力＞") &&
                   chat.cursor() == Position{22, 7} && chat.cursorVisible();
        },
        DefaultTimeout, "the menu closed and the input line back");
}

// Ends the program through the exit confirmation and returns the settings it wrote.
std::string exitAndReadSettings(Chat3Run& chat) {
    chat.key(Key::F10, Shift);
    EXPECT_TRUE(chat.waitFor(
        [&] {
            int row = chat.findRow("終了しない");
            return row != 0 && chat.row(row + 1).find("終了 する") != std::string::npos &&
                   chat.cellAttributes(row, chat.columns() - 10).reverse;
        },
        DefaultTimeout, "the exit confirmation"))
        << chat.dump();
    chat.key(Key::Down);
    EXPECT_TRUE(chat.waitFor(
        [&] {
            int row = chat.findRow("終了 する");
            return row != 0 && chat.cellAttributes(row, chat.columns() - 10).reverse;
        },
        DefaultTimeout, "the highlight on the exit"));
    chat.key(Key::Enter);
    int code = -1;
    EXPECT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    return chat.readRawFile("CHAT.ENV");
}

bool fieldEmpty(const Terminal& t) {
    return t.text(22, 10, 64) == std::string(64, ' ') && t.cursor() == Position{22, 10};
}

// The dialogue's field is taking keys: its box is up and the cursor shown in the field.
testing::AssertionResult waitForField(Chat3Run& chat, std::string_view title) {
    return chat.waitFor(
        [&] {
            return boxTop(chat, title) == 21 && chat.cursor().row == 22 && chat.cursorVisible();
        },
        DefaultTimeout, "the field of " + std::string(title));
}

// Escape in a dialogue: the first clears a field that holds text, the one on the empty field
// cancels. Escape drops the keys typed ahead of it, so the second waits for the first.
void escapeField(Chat3Run& chat) {
    if (!fieldEmpty(chat)) {
        chat.key(Key::Escape);
        ASSERT_TRUE(
            chat.waitFor([&] { return fieldEmpty(chat); }, DefaultTimeout, "the field cleared"));
    }
    chat.key(Key::Escape);
}

// Settings of a run in which nothing was opened, compared with those of the run under test.
class SettingsCancelFixture : public testing::Test {
protected:
    void SetUp() override {
        Chat3Run plain;
        plain.start();
        ASSERT_TRUE(plain.waitForChatScreen());
        untouched = exitAndReadSettings(plain);
        untouchedDirectory = plain.directory();
        ASSERT_EQ(untouched.size(), 512u);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }

    // Opens the menu and chooses item (1-based); the item's box titled title is then up.
    void openItem(int item, std::string_view title) {
        chat.key(Key::F9, Shift);
        ASSERT_TRUE(waitForMenu(chat, 1));
        for (int k = 1; k < item; ++k) chat.key(Key::Down);
        ASSERT_TRUE(waitForMenu(chat, item));
        chat.key(Key::Enter);
        ASSERT_TRUE(chat.waitFor([&] { return boxTop(chat, title) != 0; }, DefaultTimeout,
                                 std::string(title)));
    }

    // Back in the menu on item: leaves it and ends the program, whose settings must be those
    // of the untouched run.
    void leaveAndCompare(int item, std::string_view title) {
        ASSERT_TRUE(waitForMenu(chat, item)); // back on the item just used
        EXPECT_EQ(boxTop(chat, title), 0) << chat.dump();
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForEditorBack(chat));
        expectUntouchedSettings();
    }

    void expectUntouchedSettings() {
        std::string written = exitAndReadSettings(chat);
        // The record names the program directory; the scratch directories differ only in
        // name (same length), so the baseline is compared with that name put in.
        ASSERT_EQ(untouchedDirectory.size(), chat.directory().size());
        std::string expected = untouched;
        for (size_t at = expected.find(untouchedDirectory); at != std::string::npos;
             at = expected.find(untouchedDirectory, at + 1))
            expected.replace(at, untouchedDirectory.size(), chat.directory());
        ASSERT_EQ(written.size(), 512u);
        std::string differences;
        for (size_t i = 0; i < written.size(); ++i)
            if (written[i] != expected[i]) {
                char line[64];
                std::snprintf(line, sizeof line, "\n  byte 0x%03zx: 0x%02x, untouched 0x%02x", i,
                              static_cast<unsigned char>(written[i]),
                              static_cast<unsigned char>(expected[i]));
                differences += line;
            }
        EXPECT_TRUE(differences.empty()) << "CHAT.ENV differs:" << differences;
    }

    std::string untouched;
    std::string untouchedDirectory;
    Chat3Run chat;
};

struct CancelCase {
    const char* name;
    int item;          // 0: the menu alone
    const char* title; // of the item's list or dialogue
    bool field;        // a dialogue with a field rather than a list
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsCancel : public SettingsCancelFixture,
                       public testing::WithParamInterface<CancelCase> {};

TEST_P(SettingsCancel, EscapeChangesNoSetting) {
    const CancelCase& c = GetParam();
    if (c.item == 0) {
        chat.key(Key::F9, Shift);
        ASSERT_TRUE(waitForMenu(chat, 1));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForEditorBack(chat));
        expectUntouchedSettings();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(openItem(c.item, c.title));
    if (c.field) {
        ASSERT_TRUE(waitForField(chat, c.title));
        EXPECT_FALSE(fieldEmpty(chat)) << "the field shows the current value\n" << chat.dump();
        ASSERT_NO_FATAL_FAILURE(escapeField(chat));
    } else {
        // A list is running once its highlight is shown; keys before that are dropped.
        ASSERT_TRUE(chat.waitFor(
            [&] {
                int top = boxTop(chat, c.title);
                if (top == 0) return false;
                for (int row = top + 1; row <= 23; ++row)
                    for (int column = 1; column < 80; ++column)
                        if (chat.text(row, column, 1) == "│" &&
                            chat.cellAttributes(row, column + 1).reverse)
                            return true;
                return false;
            },
            DefaultTimeout, "the item's list running"));
        chat.key(Key::Escape);
    }
    leaveAndCompare(c.item, c.title);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsCancel, SettingsCancel,
    testing::Values(CancelCase{"MenuAlone", 0, "", false},
                    CancelCase{"LogPath", 1, "記録ファイルパス名", true},
                    CancelCase{"SelectionFile", 2, "選択ファイル名", true},
                    CancelCase{"Echo", 3, "エコー", false}, CancelCase{"Mouse", 4, "マウス", false},
                    CancelCase{"HandleDelimiter", 5, "ハンドル区切り選択", false},
                    CancelCase{"LineSpeed", 6, "通信速度(PORT0)", false},
                    CancelCase{"Recording", 7, "メッセージ記録", false},
                    CancelCase{"Commands", 8, "コマンド", false},
                    CancelCase{"ReceiveBell", 9, "受信ベル", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry the dialogue rejects asks again; Escape there still changes nothing.
struct RejectedCase {
    const char* name;
    int item;
    const char* title;
    const char* typed;
    const char* alert;
};

void PrintTo(const RejectedCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsCancelRejected : public SettingsCancelFixture,
                               public testing::WithParamInterface<RejectedCase> {};

TEST_P(SettingsCancelRejected, EscapeAfterTheRejectionChangesNoSetting) {
    const RejectedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openItem(c.item, c.title));
    ASSERT_TRUE(waitForField(chat, c.title));
    chat.ctrl('y');
    ASSERT_TRUE(chat.waitFor([&] { return fieldEmpty(chat); }, DefaultTimeout, "the field empty"));
    chat.type(c.typed);
    ASSERT_TRUE(chat.waitForTextAt(22, 10, c.typed));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForScreenContains(c.alert));
    // Asked again once the alert has gone.
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains(c.alert); }, DefaultTimeout,
                             "the alert gone"));
    ASSERT_TRUE(waitForField(chat, c.title));
    ASSERT_NO_FATAL_FAILURE(escapeField(chat));
    leaveAndCompare(c.item, c.title);
}

INSTANTIATE_TEST_SUITE_P(SettingsCancel, SettingsCancelRejected,
                         testing::Values(RejectedCase{"ImplausibleLogPath", 1, "記録ファイルパス名",
                                                      "/tmp/a*b", "パス名に誤りが有ります"},
                                         RejectedCase{"MissingSelectionFile", 2, "選択ファイル名",
                                                      "NOSUCH", "ファイルが有りません"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
