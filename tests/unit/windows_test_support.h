// Shared fixture of the chat-window tests: a blank screen memory, an empty
// registry and a way to feed remarks and host notices into the routing.
#pragma once

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "screen/back_scroll.h"
#include "services/screen_services.h"
#include "windows/routing.h"
#include "windows/window_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace chat3::testing {

inline const std::string Marker = "\x81\x9C";      // the remark marker
inline const std::string MarkerBlank = "\x81\x40"; // full-width blank
inline const std::string CatchAll = "\x82\xBB\x82\xCC\x91\xBC\x91\xE5\x90\xA8 "; // catch-all title

inline std::string rowText(int row) {
    std::string text;
    for (const auto& cell : services::ScreenMemory[row - 1]) text += static_cast<char>(cell.ch);
    return text;
}

inline uint8_t attributeAt(int row, int column) {
    return services::ScreenMemory[row - 1][column - 1].attr;
}

// The row's text with its trailing blanks removed.
inline std::string rowTrimmed(int row) {
    std::string text = rowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

inline std::string handle20(std::string_view name) {
    std::string handle(name);
    handle.resize(20, ' ');
    return handle;
}

// A remark as the receive path routes it: the registry lookup, then the
// remark text and the whole host line "name>text".
inline int remark(std::string_view name, std::string_view text) {
    int slot = lookupSlot(handle20(name));
    std::string raw = std::string(name) + ">" + std::string(text);
    routeText(slot, 1, LineText(text), LineText(raw));
    return slot;
}

// A host line without a speaker.
inline void notice(std::string_view line) {
    routeText(0, 0, LineText(line), LineText(line));
}

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        services::resetScreenMemory();
        EnvironmentRecord = {};
        EnvironmentRecord.autoRegister = 1;
        KeyFunctionTable = {};
        viewMode = OpenView::None;
        WindowSlots = {};
        WindowLayout = 1;
        // The single full-width area is redrawn from the back-scroll ring.
        if (Backlog.reservedLines == 0) reserveBacklog();
        startChatWindows();
    }
};

} // namespace chat3::testing
