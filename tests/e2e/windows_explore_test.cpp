/*
 * Prints screen dumps and cell attributes for a person to read, first after F7 and two remarks,
 * then with the F1 list open; the assertions wait for expected text and check no colour.
 */
#include "windows_fixture.h"
#include <iostream>
namespace chat3::e2e {
namespace {
class WindowsExplore : public WindowsFixture {};
TEST_F(WindowsExplore, Dump) {
    startChat();
    chat.key(Key::F7);
    ASSERT_TRUE(waitForRowContaining("その他大勢"));
    speak("A", "hello");
    speak("B", "world");
    ASSERT_TRUE(waitForRowContaining("world"));
    std::cout << chat.dump();
    for (int r : {1, 2, 12, 13}) {
        auto a = chat.cellAttributes(r, 2);
        std::cout << r << " rev=" << a.reverse << " fg=" << a.foreground << " bg=" << a.background
                  << "\n";
    }
    auto a = chat.cellAttributes(13, 1);
    std::cout << "marker fg=" << a.foreground << "\n";
    chat.key(Key::F1);
    ASSERT_TRUE(waitForRowContaining("メンバ選択"));
    // The title may show before the rest of the list, so the dump also waits for a bottom corner
    // on row 23.
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(23).find("┘") != std::string::npos; }));
    std::cout << chat.dump();
    int t = rowContaining("メンバ選択");
    for (int r = t; r <= 23; ++r) {
        std::cout << r << ":";
        for (int c = 9; c <= 12; ++c) {
            auto x = chat.cellAttributes(r, c);
            // A cell with reverse alone starts with 100/, followed by foreground/background.
            std::cout << x.reverse << x.bold << x.underline << "/" << x.foreground << "/"
                      << x.background << " ";
        }
        std::cout << "\n";
    }
}
} // namespace
} // namespace chat3::e2e
