// Generated sessions of the whole program against its own screen memory: keys
// of the default key table (every list, dialogue and view among them), typing,
// the mouse, host lines of every kind, the clock, resizes and both widths of
// ambiguous characters. After every frame the terminal must show the memory.
#include "support/session_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace chat3 {
namespace {

using testing_support::SessionChoices;
using testing_support::SessionCoverage;
using testing_support::SessionDriver;

// How many events a session runs, and the seeds make test runs: enough that
// every function of the key table and every layout is reached.
constexpr int SessionEvents = 400;
constexpr unsigned SeedCount = 60;
// Seeds that once failed, each a case for good: the clock written straight
// and left on the terminal under the view's first line (0 8 10 17 18 53 56),
// the older reading curses sent before it read a key (5 14 47), and frames in
// the wide mode before the check knew their one-column forms.
constexpr unsigned FailedSeeds[] = {0,  2,  5,  7,  8,  10, 11, 12, 14, 15, 17, 18,
                                    21, 23, 27, 30, 33, 42, 46, 47, 52, 53, 56, 58};

std::string runSeed(unsigned seed, SessionCoverage& coverage) {
    std::mt19937 random(seed);
    SessionChoices choices;
    choices.random = &random;
    static SessionDriver driver(CHAT3_BUILD_DIRECTORY);
    return driver.run(choices, coverage, SessionEvents);
}

std::string listed(const std::set<int>& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

TEST(DifferentialSession, EveryFrameOfAGeneratedSessionShowsTheScreenMemory) {
    std::vector<unsigned> seeds;
    // CHAT3_SESSION_SEED=N replays that seed alone; CHAT3_SESSION_TRACE=1 with it
    // prints every event and frame.
    if (const char* one = std::getenv("CHAT3_SESSION_SEED")) {
        seeds.push_back(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
    } else {
        std::set<unsigned> all(std::begin(FailedSeeds), std::end(FailedSeeds));
        for (unsigned seed = 1; seed <= SeedCount; ++seed) all.insert(seed);
        seeds.assign(all.begin(), all.end());
    }
    SessionCoverage coverage;
    for (unsigned seed : seeds) {
        std::string failure = runSeed(seed, coverage);
        if (!failure.empty())
            ADD_FAILURE() << "seed " << seed << " (replay it alone with CHAT3_SESSION_SEED=" << seed
                          << "): " << failure;
    }
    std::cout << "functions reached: " << listed(coverage.functions) << "\n"
              << "layouts reached: " << listed(coverage.layouts) << "\n"
              << "views reached: " << listed(coverage.viewModes) << "\n"
              << "frames with a list or field open: " << coverage.popupFrames
              << ", below 80 x 24: " << coverage.narrowSizes
              << ", sessions with wide ambiguous characters: " << coverage.wideSessions << "\n";
    if (seeds.size() == 1) return;
    std::set<int> missed;
    for (int function : testing_support::sessionFunctions())
        if (!coverage.functions.count(function)) missed.insert(function);
    EXPECT_TRUE(missed.empty()) << "functions never reached: " << listed(missed);
    EXPECT_EQ(coverage.layouts, (std::set<int>{1, 2, 3, 5, 7}));
    EXPECT_EQ(coverage.viewModes, (std::set<int>{1, 2}));
}

} // namespace
} // namespace chat3
