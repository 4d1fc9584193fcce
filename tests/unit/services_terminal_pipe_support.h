// A terminal started on a pipe, for the keyboard and wait tests: the test
// types bytes into the pipe as a terminal would deliver them, with the key
// strings the program registers at start-up assigned.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "services/service_layer.h"

namespace chat3::services_testing {

using namespace chat3::services;

// The key strings the program registers at start-up.
inline void registerProgramKeys() {
    std::string list;
    for (int n = 1; n <= 20; ++n) {
        list += "PF" + std::to_string(n) + "-\x88";
        list += static_cast<char>('A' + (n - 1) % 10);
        list += ' ';
    }
    list += "CSUP-\x1e CSDOW-\x1f CSLEF-\x1d CSRIG-\x1c PGUP-\x88U PGDOW-\x88V HOME-\x88X "
            "END-\x88] INS-\x88Z DEL-\x88[";
    assignKeys(list);
}

class TerminalPipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        input_ = fdopen(fds_[0], "r");
        output_ = std::fopen("/dev/null", "w");
        startTerminalOn(input_, output_, "xterm");
        saveKeyAssignments(saved_);
        registerProgramKeys();
    }
    void TearDown() override {
        restoreKeyAssignments(saved_);
        stopTerminal();
        std::fclose(input_);
        std::fclose(output_);
        ::close(fds_[1]);
        TypeAheadText.clear();
        PendingKey = 0;
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    struct Read {
        uint16_t key;
        int shift, ctrl;
        bool operator==(const Read&) const = default;
    };
    std::vector<Read> readAll() {
        std::vector<Read> keys;
        while (pollKey()) keys.push_back({LastKey, shiftHeld(), ctrlHeld()});
        return keys;
    }

    int fds_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    KeyAssignmentTable saved_{};
};

} // namespace chat3::services_testing
