// The automatic reopen of a line that ended by a fault: the waits between
// tries, the countdown on the message line while it waits, and the tries.
// Opening itself, and a device line that comes back, belong to the line's
// set-up; a line the host closed in order is left down for the user.
#pragma once

#include <cstdint>

namespace chat3 {

// The seconds to wait before the next try once `triesMade` tries were made
// since the line last stayed open for a minute: 1, 2, 4, 8, 16, 32, then 60.
int reopenWaitSeconds(int triesMade);

// Where the automatic reopen stands, in monotonic milliseconds.
struct ReopenSchedule {
    bool counting = false; // a try is due at tryDue
    int triesMade = 0;     // since the line last stayed open for a minute
    int64_t tryDue = 0;
    int64_t openedAt = -1; // when the line last opened, -1 before that
};

// The line opened at `now` (a try that was due counts as made): nothing more is due.
void scheduleOpened(ReopenSchedule& schedule, int64_t now);
// The line ended by a fault at `now`: the next try is due after the next
// wait, the first wait again once the line had stayed open a minute.
void scheduleAfterFault(ReopenSchedule& schedule, int64_t now);
// A try made at `now` did not open the line: it counts, and the next wait follows.
void scheduleAfterFailedTry(ReopenSchedule& schedule, int64_t now);
// Whole seconds left to the try as the countdown shows them (rounded up).
int countdownSeconds(const ReopenSchedule& schedule, int64_t now);
// When the countdown's number next changes (the try itself at the last).
int64_t countdownChangeDue(const ReopenSchedule& schedule, int64_t now);

// False while the profile in use says `reconnect = off`.
inline bool AutomaticReopen = true;

// Called after the notice of a line that ended has gone: starts counting
// when the line ended by a fault and may be reopened by the program.
void noteLineEnded();
// Called whenever the line was opened or reopened, and when a reopen failed.
void noteLineOpened();
void noteReopenFailed();
// Stops counting and makes no more tries until the user opens the line.
void stopAutomaticReopen();
// At the input line's idle pass: the countdown on the message line, and the
// try once it falls due.
void serviceAutomaticReopen();
// Monotonic milliseconds at which the countdown next has something to do,
// -1 while it is not counting.
int64_t automaticReopenDue();
// Takes the countdown off the message line, so that a key is handled on the
// input line as it stands; the next second shows it again.
void takeDownCountdown();

} // namespace chat3
