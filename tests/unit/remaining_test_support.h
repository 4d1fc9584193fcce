// Shared fixture of the view, selector, mouse and settings tests: the screen
// memory and every process-wide state those parts read put back to its start.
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

#include <cstdlib>
#include <string>
#include <string_view>

namespace chat3::remaining_testing {

struct FatalRaised {
    std::string message;
};

[[noreturn]] inline void throwFatalMessage(std::string_view message) {
    throw FatalRaised{std::string(message)};
}

inline std::string sj(std::string_view utf8) {
    return sjis::fromUtf8(utf8);
}

// The bytes of a screen row.
inline std::string rowText(int row) {
    std::string text;
    for (const services::Cell& cell : services::ScreenMemory[row - 1])
        text += static_cast<char>(cell.ch);
    return text;
}

inline uint8_t attributeAt(int row, int column) {
    return services::ScreenMemory[row - 1][column - 1].attr;
}

// Characters typed into the current line as the editor takes them.
inline void typeText(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        editorKey(sjis::codeAt(text, offset));
        offset += sjis::charLength(text, offset);
    }
}

// Without a terminal the mouse driver asks the terminal type whether a mouse
// can report; the tests that use the mouse set one for their own duration.
class TerminalTypeForMouse {
public:
    TerminalTypeForMouse() {
        if (const char* type = std::getenv("TERM")) saved_ = type;
        ::setenv("TERM", "xterm", 1);
    }
    ~TerminalTypeForMouse() {
        if (saved_.empty())
            ::unsetenv("TERM");
        else
            ::setenv("TERM", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

class RemainingTest : public ::testing::Test {
protected:
    void SetUp() override {
        services::resetScreenMemory();
        services::TypeAheadText.clear();
        services::PendingKey = 0;
        services::LastKey = 0;
        EnvironmentRecord = EnvironmentSettings{};
        KeyFunctionTable.fill(0);
        PrefixKeys.fill(0);
        InputMode = 0;
        ExitRequested = 0;
        viewMode = 0;
        MouseState = MouseStateRecord{};
        labelText.fill({});
        labelFlags.fill(0);
        shiftState = shiftLatch = pressedLabel = 0;
        messageDepth = 0;
        restoreRows();
        reserveScreenSave();
        initInputLines();
        FatalErrorTrap = throwFatalMessage;
        // A fresh back-scroll ring: the display area is redrawn from it.
        if (Backlog.reservedLines != 0) releaseBacklog();
        reserveBacklog();
    }
    void TearDown() override {
        restoreRows();
        FatalErrorTrap = nullptr;
    }
};

} // namespace chat3::remaining_testing
