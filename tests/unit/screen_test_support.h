// A fixture for the screen tests: every process-wide state the status lines,
// the editor and the pop-up lists read is put back to its start, and the
// screen memory is read back cell by cell.
#pragma once

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "app/main_loop.h"
#include "screen/back_scroll.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/service_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace chat3::screen_testing {

struct FatalRaised {
    std::string message;
};

[[noreturn]] inline void throwScreenFatal(std::string_view message) {
    throw FatalRaised{std::string(message)};
}

inline void resetScreenCore() {
    services::resetScreenMemory();
    services::TypeAheadText.clear();
    services::PendingKey = 0;
    services::LastKey = 0;
    EnvironmentRecord = EnvironmentSettings{};
    KeyFunctionTable.fill(0);
    PrefixKeys.fill(0);
    InputMode = InputTarget::MainLine;
    ExitRequested = 0;
    viewMode = OpenView::None;
    MouseState = MouseStateRecord{};
    labelText.fill({});
    labelFlags.fill(0);
    shiftState = 0;
    shiftLatch = 0;
    pressedLabel = 0;
    messageDepth = 0;
    elapsedBase = 0;
    lastClockSecond = 0xFFFFFFFF;
    restoreRows();
    reserveScreenSave();
    initInputLines();
    FatalErrorTrap = throwScreenFatal;
}

// The bytes of row `row` from column `first` to `last`.
inline std::string rowText(int row, int first = 1, int last = 80) {
    std::string text;
    for (int column = first; column <= last; ++column)
        text += static_cast<char>(services::ScreenMemory[row - 1][column - 1].ch);
    return text;
}

inline uint8_t attributeAt(int row, int column) {
    return services::ScreenMemory[row - 1][column - 1].attr;
}

// Keys that reach the editor without a function, character by character.
inline void typeText(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        editorKey(sjis::codeAt(text, offset));
        offset += sjis::charLength(text, offset);
    }
}

// Binds control code c (1..31) to a function, as the key file would.
inline void bindControl(int code, int function) {
    KeyFunctionTable[30 + code] = static_cast<uint8_t>(function);
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { resetScreenCore(); }
    void TearDown() override {
        restoreRows();
        FatalErrorTrap = nullptr;
    }
};

} // namespace chat3::screen_testing
