// The mouse, turned on in the settings menu: clicks on the labels act as their keys, the soft
// Shift reaches the other half, and right clicks close the view and clear the input line.

#include "list_choosing_fixture.h"

#include <string>

namespace chat3::e2e {
namespace {

class Mouse : public ListChoosingFixture {};

TEST_F(Mouse, LabelClicksActAsTheirKeysAndTheSoftShiftReachesTheOtherHalf) {
    startChat();
    enableMouse();
    chat.moveMouse(24, 54);
    chat.click(24, 54); // F7: two windows
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(12).find("その他大勢") != std::string::npos; },
                             DefaultTimeout, "the catch-all window of two windows"));
    chat.moveMouse(24, 3);
    chat.click(24, 3); // SHIFT: the labels of Shift+F1..F10
    ASSERT_TRUE(chat.waitFor([&] { return chat.text(24, 66, 6) == " 環境 "; }, DefaultTimeout,
                             "the Shift labels"));
    chat.moveMouse(24, 68);
    chat.click(24, 68); // now F19: the settings menu
    ASSERT_TRUE(waitForRowContaining("環境変更"));
    chat.key(Key::Escape);
}

TEST_F(Mouse, RightClicksCloseTheViewAndClearTheLine) {
    startChat();
    enableMouse();
    chat.sendHostLine("[12:00:ABC]hello");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:ABC]hello"));
    chat.key(Key::PageUp); // opens the back-scroll view
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) == std::string(80, '-'); }));
    chat.click(10, 40, MouseButton::Right);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) != std::string(80, '-'); }, DefaultTimeout,
                             "the view closed"));
    chat.type("draft");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "draft"));
    chat.click(22, 40, MouseButton::Right);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞"; }, DefaultTimeout,
                             "the input line cleared"));
}

} // namespace
} // namespace chat3::e2e
