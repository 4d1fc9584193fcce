// The automatic reopen's schedule: the waits between tries, the tries that count, the waits
// that start again after a line stayed open a minute, and the countdown's seconds.
#include "logging/line_reopen.h"

#include <gtest/gtest.h>

using namespace chat3;

namespace {

// The wait doubles from one second with each try: 1, 2, 4, 8, 16, 32. The next doubling would give
// 64, so the cap of 60 takes over from tries = 6 onwards.
TEST(ReopenWaits, GrowToAMinuteAndStayThere) {
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int tries = 0; tries < static_cast<int>(std::size(expected)); ++tries)
        EXPECT_EQ(reopenWaitSeconds(tries), expected[tries]) << tries;
    // The count of tries has no upper end while a line stays dead, so the cap must also hold where
    // plain doubling would long since have overflowed an int.
    EXPECT_EQ(reopenWaitSeconds(1000), 60);
}

// What happened to the line, at which millisecond, and when the next try is then due (-1:
// nothing is due).
struct Event {
    enum Kind { Opened, Fault, FailedTry } kind;
    int64_t at;
    // A point in time on the same clock as at, not a length: a fault at 5'000 with a one-second
    // wait gives 6'000.
    int64_t dueAfter;
};

struct Story {
    const char* name;
    std::vector<Event> events;
};

TEST(ReopenSchedule, TriesFollowTheWaits) {
    // Each story runs on one schedule, so every wait depends on the events before it. In the
    // first, the waits of 1, 2, 4 and 8 seconds add up from the fault: 6'000, 8'000, 12'000,
    // 20'000. Opening alone does not restart the waits, so in the second story the fault at 2'100
    // waits two seconds. Only 60'000 ms of open line restarts them: 4'000 to 64'000 does, 2'000 to
    // 61'999 does not.
    const Story stories[] = {
        {"refused tries go on to the next wait",
         {{Event::Opened, 0, -1},
          {Event::Fault, 5'000, 6'000},
          {Event::FailedTry, 6'000, 8'000},
          {Event::FailedTry, 8'000, 12'000},
          {Event::FailedTry, 12'000, 20'000}}},
        {"a line that opens and fails at once waits on from where the waits were",
         {{Event::Opened, 0, -1},
          {Event::Fault, 1'000, 2'000},
          {Event::Opened, 2'000, -1},
          {Event::Fault, 2'100, 4'100},
          {Event::Opened, 4'100, -1},
          {Event::Fault, 4'200, 8'200}}},
        {"a line open for a minute starts again from the first wait",
         {{Event::Opened, 0, -1},
          {Event::Fault, 1'000, 2'000},
          {Event::FailedTry, 2'000, 4'000},
          {Event::Opened, 4'000, -1},
          {Event::Fault, 64'000, 65'000}}},
        {"a minute less a millisecond is not yet settled",
         {{Event::Opened, 0, -1},
          {Event::Fault, 1'000, 2'000},
          {Event::Opened, 2'000, -1},
          {Event::Fault, 61'999, 63'999}}},
        {"a line opened by hand after an orderly end counts no try",
         {{Event::Opened, 0, -1}, {Event::Opened, 10'000, -1}, {Event::Fault, 11'000, 12'000}}},
    };
    for (const Story& story : stories) {
        ReopenSchedule schedule;
        for (const Event& event : story.events) {
            switch (event.kind) {
            case Event::Opened: scheduleOpened(schedule, event.at); break;
            case Event::Fault: scheduleAfterFault(schedule, event.at); break;
            case Event::FailedTry: scheduleAfterFailedTry(schedule, event.at); break;
            }
            // The sign of dueAfter says whether a countdown runs; tryDue is compared only while
            // one does.
            EXPECT_EQ(schedule.counting, event.dueAfter >= 0) << story.name << " at " << event.at;
            if (event.dueAfter >= 0) {
                EXPECT_EQ(schedule.tryDue, event.dueAfter) << story.name << " at " << event.at;
            }
        }
    }
}

TEST(ReopenCountdown, ShowsWholeSecondsRoundedUpAndChangesOnTheirEdges) {
    ReopenSchedule schedule;
    schedule.counting = true;
    schedule.tryDue = 10'000;
    struct Case {
        int64_t now;
        int seconds;
        // When the shown number next drops. At 6'001 there are 3'999 ms left, shown as 4, and 3 is
        // right once 3'000 are left, at 7'000. From the due time on it stays at tryDue.
        int64_t changeDue;
    } cases[] = {
        {6'000, 4, 7'000},  {6'001, 4, 7'000},  {7'000, 3, 8'000},   {8'999, 2, 9'000},
        {9'000, 1, 10'000}, {9'999, 1, 10'000}, {10'000, 0, 10'000}, {12'000, 0, 10'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countdownSeconds(schedule, c.now), c.seconds) << c.now;
        EXPECT_EQ(countdownChangeDue(schedule, c.now), c.changeDue) << c.now;
    }
}

} // namespace
