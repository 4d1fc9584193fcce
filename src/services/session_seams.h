// Seams through which a harness drives the program's own code in process: a
// clock that only the harness moves, a look at every frame the renderer drew,
// and a turn at every wait of the program just before it sleeps. Left unset,
// the program runs on the system clock and nothing is called.
#pragma once

#include <cstdint>

namespace chat3::services {

// From now on the monotonic clock reads `monotonicMs` and the time of day
// `secondsSinceMidnight`, and both stand still until advanceManualClock moves
// them. The date stays whatever it was.
void useManualClock(int64_t monotonicMs, long secondsSinceMidnight);
// Moves the clock set by hand on; the time of day turns over at midnight.
void advanceManualClock(int64_t milliseconds);
// Back to the system's clocks.
void useSystemClock();

// Called after every render that may have written to the terminal, with the
// terminal's output flushed to it.
using FrameObserver = void (*)();
void setFrameObserver(FrameObserver observer);
void frameDrawn();

// Called by a wait just before it sleeps in poll() with the milliseconds it
// means to sleep; returns the milliseconds it may sleep instead. A harness
// that made input ready, or moved the clock by the whole sleep, returns 0.
using WaitTurn = int (*)(int sleepMilliseconds);
void setWaitTurn(WaitTurn turn);
int takeWaitTurn(int sleepMilliseconds);

} // namespace chat3::services
