// Whole sessions of the program chosen by the fuzzer's bytes: the same
// generator as the seeded sessions, each byte a choice (which key, which host
// line, how far the clock moves, which size the terminal takes). A frame that
// does not show the screen memory, or a fatal end, is a finding.
#include "support/session_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static testing_support::SessionDriver driver(CHAT3_BUILD_DIRECTORY);
    testing_support::SessionChoices choices;
    choices.data = data;
    choices.size = size;
    testing_support::SessionCoverage coverage;
    // A byte or two an event: a long input is a long session, within bounds.
    std::string failure = driver.run(choices, coverage, 600);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
