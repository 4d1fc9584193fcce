// The program's one wait, which every wait loop of the program sleeps in: it
// draws the frame that is due, services the line and the signals, and sleeps
// until a key, line bytes or a signal come or its time is up.
#pragma once

#include <cstdint>

namespace chat3::services {

// Wake-up reasons of waitForEvent.
constexpr int WokeForKey = 1;
constexpr int WokeForLine = 2;
constexpr int WokeForSignal = 4;
// Renders the screen, then sleeps in poll() on the terminal, the line and the
// signal pipe for at most timeoutMs (never more than 1000), servicing the line;
// returns what woke it (0 for the time-out).
int waitForEvent(int timeoutMs);
// Renders and sleeps as waitForEvent does, with no time-out of its own: until
// a key, line bytes or a signal come, or what wakeNoLaterThan asked for falls
// due. Each new second of the wall clock before then runs eachSecond inside
// the wait (it may write cells and files), and its frame is drawn.
int waitForEventEachSecond(void (*eachSecond)());
// Makes the next wait end no later than the given monotonic time (the clock's
// next second, a timer of the caller); the earliest of several wins, and the
// wait that honours it forgets it.
void wakeNoLaterThan(int64_t monotonicMs);

} // namespace chat3::services
