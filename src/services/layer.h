// The service layer's own end and its process-wide signals: fatal errors that
// the layer cannot continue from, the hook through which the program joins that
// end, and the termination request that SIGHUP, SIGTERM and SIGINT leave for the program.
#pragma once

#include <string_view>

namespace chat3::services {

// Ends the program at once with exit code 1: the terminal and the serial line
// are put back as found, the Shift-JIS message goes to standard output followed
// by CR LF and BEL, open files are closed (with their notice) and the mouse is
// released.
[[noreturn]] void serviceFatal(std::string_view message);
// The same, for a message that is written in pieces (the input-method variables).
[[noreturn]] void serviceFatal(std::string_view first, std::string_view second,
                               std::string_view third);

// For test and fuzz harnesses: when set, a fatal error of the layer calls
// this with its message first; a trap that throws unwinds instead of ending
// the process. If it returns, the layer's own end runs as usual.
using ServiceFatalTrap = void (*)(std::string_view message);
void setServiceFatalTrap(ServiceFatalTrap trap);

// Called once at the start of the layer's own end, before the terminal is
// restored; it must not return into the program's normal work (it may write its
// files and return to let the layer finish).
using LayerEndHook = void (*)();
void setLayerEndHook(LayerEndHook hook);

// Puts the terminal and the line back as they were found, without writing
// anything; the program's own shutdown and the layer's end both use it. Safe to
// call more than once.
void restoreConsoleAndLine();

// Installs the handlers for SIGHUP, SIGTERM, SIGINT, SIGWINCH and ignores
// SIGPIPE and SIGXFSZ.
// Done by startTerminal; callable on its own.
void installSignalHandlers();
// True once SIGHUP, SIGTERM or SIGINT arrived: the program should run its orderly
// shutdown and exit with 0.
bool terminationRequested();
// The read end of the self-pipe that the signal handlers write; wait loops
// include it in poll().
int signalPipeFd();
// Drains the self-pipe and acts on a resize; returns true if anything arrived.
bool takeSignals();
// True once SIGWINCH arrived since the last call (the renderer redraws).
bool takeResizeRequest();

} // namespace chat3::services
