// What the rooms below the application ask of the main loop: the fatal path,
// the exit request and the background work every wait loop runs. The main
// loop (app/main_loop.cpp) provides them; declared here so that no room below
// it reaches up into app/.
#pragma once

#include <cstdint>
#include <string_view>

namespace chat3 {

// Set by the confirmed exit function; the editor then returns an empty line
// and the main loop stops after that cycle.
inline uint16_t ExitRequested = 0;

// Tests replace the end of the process with a routine that throws, so that
// fatal paths can be checked without forking. It receives the message and
// must not return.
using FatalErrorTrapRoutine = void (*)(std::string_view message);
inline FatalErrorTrapRoutine FatalErrorTrap = nullptr;

// Ends the program after the orderly shutdown with the message on the
// restored screen and exit code 1.
[[noreturn]] void fatalError(std::string_view message);
// Asks the current line input and then the main loop to end.
void requestExit();
// Background work for every idle pass and wait loop: the orderly end after
// SIGHUP, SIGTERM or SIGINT, the notice of a line that ended, the prompt that shows
// whether the line is down, and a device line that came back.
void serviceBackground();
// Milliseconds until the background has something due (an unfinished host
// line to show, a look for a device line that may be back), -1 for nothing.
int backgroundDueMilliseconds();

} // namespace chat3
