// Local time and date, the one countdown of 55 ms ticks on a monotonic clock,
// and the plain wait that keeps the line serviced.
#pragma once

#include <cstdint>

namespace chat3::services {

struct TimeOfDay {
    int hours = 0, minutes = 0, seconds = 0;
    bool operator==(const TimeOfDay&) const = default;
};
struct Date {
    int year = 0, month = 0, day = 0;
    int weekday = 1; // 1 = Sunday .. 7 = Saturday
    bool operator==(const Date&) const = default;
};

TimeOfDay timeOfDay();
// Seconds since midnight, 0..86399.
long secondsSinceMidnight();
Date today();

constexpr int TickMilliseconds = 55;
// The ticks a countdown of ms lasts: ms / 55, one more when the remainder
// exceeds 27, at least 1.
int countdownTicks(long milliseconds);
// Starts the countdown, replacing a running one.
void startCountdown(long milliseconds);
// 1 once the countdown has run down.
int countdownExpired();
// The milliseconds the countdown has still to run, 0 once it has run down.
long countdownLeft();
// Waits ms, rendering first and servicing the line meanwhile.
void wait(long milliseconds);

// Milliseconds of a monotonic clock.
int64_t monotonicMilliseconds();
// The monotonic time just after the local time of day turns to its next
// second: an idle program that shows a clock sleeps until then.
int64_t nextSecondDue();

} // namespace chat3::services
