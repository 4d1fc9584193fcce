// Where the tests and fuzz replays make their scratch directories: under $TMPDIR when it is
// set, as for any program, else /tmp. The test runner points TMPDIR at a directory of the
// run's own, so that whatever a test leaves is found and goes with the run.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace chat3::testing_support {

// A new directory PREFIX-XXXXXX there (mode 0700): its path without a trailing "/", or an
// empty text when it cannot be made.
inline std::string makeTemporaryDirectory(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                          std::string(prefix) + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

} // namespace chat3::testing_support
