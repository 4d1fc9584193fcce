// The spine of the program: the fixed start-up order, the main loop that
// reads one line at a time and hands it to the send path, the orderly
// shutdown and the fatal-error path that ends the process.
#pragma once

#include "services/program_control.h"
#include "services/sjis_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace chat3 {

// Set once the environment record was read or initialised; the full
// shutdown sequence runs only while it is set.
inline uint16_t EnvironmentLoaded = 0;
// The process exit code: 0 unless a fatal error occurred.
inline uint8_t ExitCode = 0;
// The working directory at start, restored at shutdown.
inline std::string StartDirectory;

// Thrown by restartMainLoop() and caught by the main loop, so that whatever
// was running when a disk error struck is abandoned by unwinding.
struct MainLoopRestart {};

// The whole program; returns the process exit code.
int runProgram(int argc, char** argv);
// The orderly shutdown sequence; safe to call more than once.
void shutdown();
// Abandons whatever is running and enters the main loop afresh.
[[noreturn]] void restartMainLoop();
// Runs input cycles until the exit is requested.
void runMainLoop();
// Runs one piece of the main loop's work; a disk error inside it abandons it,
// and what it left pending (saved rows, messages, a list or field, the error
// text in the alert box) is cleared away.
void runAbandonable(void (*work)());
// True while the main loop runs, so that a disk error has a place to return to.
bool mainLoopRunning();

} // namespace chat3
