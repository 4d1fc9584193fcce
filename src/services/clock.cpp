// Local time and date, the countdown of 55 ms ticks measured on the monotonic
// clock, and the plain wait.
#include "services/clock.h"

#include <algorithm>
#include <ctime>

#include "services/layer_internal.h"
#include "services/session_seams.h"

namespace chat3::services {

namespace {

int64_t CountdownEnd = 0;

// The clock a harness moves by hand: the monotonic milliseconds and the
// milliseconds since midnight of the wall clock.
struct ManualClock {
    bool used = false;
    int64_t monotonic = 0;
    int64_t wall = 0;
};
ManualClock Manual;
constexpr int64_t DayMilliseconds = 86400000;

std::tm localNow() {
    if (Manual.used) {
        // The date and zone of now; the time of day the harness's.
        std::time_t today = std::time(nullptr);
        std::tm parts{};
        localtime_r(&today, &parts);
        auto seconds = static_cast<int>(Manual.wall / 1000);
        parts.tm_hour = seconds / 3600;
        parts.tm_min = seconds / 60 % 60;
        parts.tm_sec = seconds % 60;
        return parts;
    }
    // Not time(), which reads a clock that turns to the next second a few
    // milliseconds late: a wake-up timed for the new second would find the old.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // The idle pass asks on every wake-up, and the clock wakes it every
    // second. The time zone's rules are looked up once a minute: the world's
    // offsets are whole minutes and change on the minute, so within a minute
    // of the wall clock only the seconds move, in step with it. A zone that
    // counts leap seconds keeps its seconds out of step and is asked every
    // time. The program never changes its zone while it runs.
    static std::time_t convertedMinute = -1;
    static std::tm parts{};
    std::time_t now = wall.tv_sec;
    if (now >= 0 && now / 60 == convertedMinute) {
        parts.tm_sec = static_cast<int>(now % 60);
        return parts;
    }
    localtime_r(&now, &parts);
    bool inStep = now >= 0 && parts.tm_gmtoff % 60 == 0 && parts.tm_sec == now % 60;
    convertedMinute = inStep ? now / 60 : -1;
    return parts;
}

} // namespace

void useManualClock(int64_t monotonicMs, long secondsSinceMidnight) {
    Manual = {true, monotonicMs, (secondsSinceMidnight % 86400) * 1000};
}

void advanceManualClock(int64_t milliseconds) {
    Manual.monotonic += milliseconds;
    Manual.wall = (Manual.wall + milliseconds) % DayMilliseconds;
}

void useSystemClock() {
    Manual.used = false;
}

int64_t monotonicMilliseconds() {
    if (Manual.used) return Manual.monotonic;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t nextSecondDue() {
    if (Manual.used) return Manual.monotonic + 1000 - Manual.wall % 1000 + 2;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // Two milliseconds late, so that a wake-up never finds the old second
    // still showing and has to sleep again for the rest.
    int64_t left = 1000 - wall.tv_nsec / 1000000 + 2;
    return monotonicMilliseconds() + left;
}

TimeOfDay timeOfDay() {
    std::tm parts = localNow();
    return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}

long secondsSinceMidnight() {
    TimeOfDay now = timeOfDay();
    return now.hours * 3600L + now.minutes * 60L + now.seconds;
}

Date today() {
    std::tm parts = localNow();
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday + 1};
}

int countdownTicks(long milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    long ticks = milliseconds / TickMilliseconds;
    if (milliseconds % TickMilliseconds > 27) ++ticks;
    if (ticks < 1) ticks = 1;
    if (ticks > 0xFFFF) ticks = 0xFFFF; // the count is 16 bits wide
    return static_cast<int>(ticks);
}

void startCountdown(long milliseconds) {
    CountdownEnd =
        monotonicMilliseconds() + int64_t{countdownTicks(milliseconds)} * TickMilliseconds;
}

int countdownExpired() {
    return monotonicMilliseconds() >= CountdownEnd ? 1 : 0;
}

long countdownLeft() {
    return static_cast<long>(std::max<int64_t>(CountdownEnd - monotonicMilliseconds(), 0));
}

void wait(long milliseconds) {
    int64_t end = monotonicMilliseconds() + milliseconds;
    for (;;) {
        int64_t left = end - monotonicMilliseconds();
        if (left <= 0) return;
        sleepServicingLine(static_cast<int>(left));
    }
}

} // namespace chat3::services
