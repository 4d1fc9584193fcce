// The automatic reopen. The waits grow so that a host that is down for long
// is not knocked on every second, and start again from the shortest once a
// line has stayed open a minute, so that the next fault is mended at once.
// The countdown shares row 22 with the input line: it is taken down before
// a key is handled and shown again at the next second.
#include "logging/line_reopen.h"

#include "app/command_line.h"
#include "logging/serial_setup.h"
#include "screen/screen_map.h"
#include "services/clock.h"
#include "services/serial_line.h"

#include <algorithm>
#include <string>

namespace chat3 {

namespace {

constexpr int WaitSeconds[] = {1, 2, 4, 8, 16, 32};
constexpr int LongestWaitSeconds = 60;
// A line that stayed open this long starts the waits again from the first.
constexpr int64_t SettledMilliseconds = 60'000;

ReopenSchedule Schedule;
bool CountdownShown = false;
int ShownSeconds = 0;

int64_t now() {
    return services::monotonicMilliseconds();
}

void showCountdown(int seconds) {
    std::string text = sj("再接続まで ");
    text += std::to_string(seconds);
    text += sj(" 秒");
    showMessage(text);
    CountdownShown = true;
    ShownSeconds = seconds;
}

} // namespace

int reopenWaitSeconds(int triesMade) {
    if (triesMade < 0) triesMade = 0;
    if (triesMade >= static_cast<int>(std::size(WaitSeconds))) return LongestWaitSeconds;
    return WaitSeconds[triesMade];
}

void scheduleOpened(ReopenSchedule& schedule, int64_t now) {
    // A try is counted whether or not the line then stays open: a command
    // that fails at once is run again after the next wait, not the first.
    if (schedule.counting) ++schedule.triesMade;
    schedule.counting = false;
    schedule.openedAt = now;
}

void scheduleAfterFault(ReopenSchedule& schedule, int64_t now) {
    if (schedule.openedAt >= 0 && now - schedule.openedAt >= SettledMilliseconds)
        schedule.triesMade = 0;
    schedule.counting = true;
    schedule.tryDue = now + int64_t{1000} * reopenWaitSeconds(schedule.triesMade);
}

void scheduleAfterFailedTry(ReopenSchedule& schedule, int64_t now) {
    ++schedule.triesMade;
    schedule.counting = true;
    schedule.tryDue = now + int64_t{1000} * reopenWaitSeconds(schedule.triesMade);
}

int countdownSeconds(const ReopenSchedule& schedule, int64_t now) {
    int64_t left = schedule.tryDue - now;
    if (left <= 0) return 0;
    return static_cast<int>((left + 999) / 1000);
}

int64_t countdownChangeDue(const ReopenSchedule& schedule, int64_t now) {
    int seconds = countdownSeconds(schedule, now);
    if (seconds <= 1) return schedule.tryDue;
    return schedule.tryDue - int64_t{1000} * (seconds - 1);
}

void noteLineEnded() {
    if (!AutomaticReopen || !OutermostUser || OfflineMode) return;
    if (services::lineEndCause() != services::LineEnd::Failed) return;
    scheduleAfterFault(Schedule, now());
}

void noteLineOpened() {
    scheduleOpened(Schedule, now());
}

void noteReopenFailed() {
    if (!Schedule.counting) return;
    scheduleAfterFailedTry(Schedule, now());
}

void stopAutomaticReopen() {
    Schedule.counting = false;
    takeDownCountdown();
}

void serviceAutomaticReopen() {
    if (!Schedule.counting || !lineDown()) {
        Schedule.counting = Schedule.counting && lineDown();
        takeDownCountdown();
        return;
    }
    int seconds = countdownSeconds(Schedule, now());
    if (seconds == 0) {
        takeDownCountdown();
        if (reopenLine()) {
            reportReopen(true);
            return;
        }
        // A try that failed goes on to the next wait without a word; the
        // countdown, shown at once, says what happens next.
        seconds = countdownSeconds(Schedule, now());
        if (seconds == 0) return;
    }
    if (CountdownShown && ShownSeconds == seconds) return;
    takeDownCountdown();
    // Another message on the line (an operation under way) keeps the row.
    if (messageDepth == 0) showCountdown(seconds);
}

int64_t automaticReopenDue() {
    if (!Schedule.counting) return -1;
    return countdownChangeDue(Schedule, now());
}

void takeDownCountdown() {
    if (!CountdownShown) return;
    CountdownShown = false;
    clearMessage();
}

} // namespace chat3
