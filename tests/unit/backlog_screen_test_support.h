// Shared fixture of the view, selector, mouse and settings tests: the screen
// memory and every process-wide state those parts read put back to its start.
#pragma once

#include "screen_test_support.h"

#include <cstdlib>
#include <string>

namespace chat3::backlog_screen_testing {

using chat3::sj;
using screen_testing::attributeAt;
using screen_testing::FatalRaised;
using screen_testing::rowText;
using screen_testing::typeText;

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

class BacklogScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_testing::resetScreenCore();
        // A fresh back-scroll ring: the display area is redrawn from it.
        if (Backlog.reservedLines != 0) releaseBacklog();
        reserveBacklog();
    }
    void TearDown() override {
        restoreRows();
        FatalErrorTrap = nullptr;
    }
};

} // namespace chat3::backlog_screen_testing
