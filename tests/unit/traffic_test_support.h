// Shared fixture of the traffic, back-scroll and log tests: settings as a
// fresh installation has them, a blank screen, an empty back-scroll ring and
// member list, and helpers to feed host bytes and to count bells.
#pragma once

#include "app/command_line.h"
#include "app/environment.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "screen/back_scroll.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "windows/highlighting.h"
#include "windows/window_registry.h"

#include "support/chat_state_reset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace chat3::testing {

inline std::string screenRow(int row) {
    std::string text;
    for (const auto& cell : services::ScreenMemory[row - 1]) text += static_cast<char>(cell.ch);
    return text;
}

inline std::string trimmedRow(int row) {
    std::string text = screenRow(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

inline uint8_t rowAttribute(int row) {
    return services::ScreenMemory[row - 1][0].attr;
}

inline std::string padded(std::string_view text, std::size_t size) {
    std::string result(text);
    result.resize(size, ' ');
    return result;
}

// Hands host bytes to the receive path one character at a time, as the
// ring would deliver them (a lead byte and its trail as one character).
inline void feedHost(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Inside an escape sequence the ring hands over single bytes.
        std::size_t length = SkippingEscape ? 1 : sjis::charLength(bytes, at);
        processReceivedChar(length == 1 ? static_cast<uint8_t>(bytes[at])
                                        : sjis::codeAt(bytes, at));
        at += length;
    }
}

// Counts the BEL bytes written to standard output while it lives.
class BellCounter {
public:
    BellCounter() {
        if (pipe(fds_) != 0) return;
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(fds_[1], STDOUT_FILENO);
    }
    ~BellCounter() { finish(); }
    int bells() {
        finish();
        return bells_;
    }

private:
    void finish() {
        if (saved_ < 0) return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        close(fds_[1]);
        char buffer[256];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i) bells_ += buffer[i] == '\a';
        close(fds_[0]);
    }
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    int bells_ = 0;
};

class TrafficTest : public ::testing::Test {
protected:
    void SetUp() override {
        services::resetScreenMemory();
        services::discardTypedKeys();
        EnvironmentRecord = {};
        EnvironmentRecord.messageRecording = 2;
        EnvironmentRecord.showCommands = 1;
        EnvironmentRecord.receiveBell = 0;
        EnvironmentRecord.autoRegister = 1;
        EnvironmentRecord.echoSetting = 1;
        EnvironmentRecord.timeMode = 0;
        EnvironmentRecord.backlogLines = 25;
        EnvironmentRecord.handlePatternList.assign("(,) [::] \x81\x60<>");
        EnvironmentRecord.handlePatternIndex = 2;
        OfflineMode = 0;
        testing_support::resetChatState();
        AddressNameCount = 0;
        LastSentLine.clear();
        OwnHandle.clear();
        echoTimeout = 5;
        LogOpen = 0;
    }
    void TearDown() override {
        closeLog();
        releaseBacklog();
        OfflineMode = 0;
    }
};

// The texts of the back-scroll ring from its oldest record on.
inline std::vector<std::string> storedLines() {
    std::vector<std::string> lines;
    StoredLine line = firstStoredLine();
    if (!line.found) return lines;
    for (line = nextStoredLine(); line.found; line = nextStoredLine())
        lines.push_back(line.text.str());
    return lines;
}

} // namespace chat3::testing
