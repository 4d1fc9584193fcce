// Calls between the files of the service layer that the program above has no
// business with: key decoding set-up, console bytes, mouse reporting around
// full-screen changes, terminal modes around a command, the line's exit path.
#pragma once

#include <cstddef>
#include <string_view>
#include <termios.h>

namespace chat3::services {

// layer.cpp: writes all of the bytes to a descriptor, retrying after signals;
// what a closed terminal refuses is dropped.
void writeAllTo(int fd, std::string_view bytes);

// keyboard.cpp: a terminal just started has its key sequences found before
// its input is first read, not before its first frame: the screen stands
// sooner, and binding some four hundred sequences is the costliest part of
// starting it.
void setUpKeyDecodingBeforeInput();
// keyboard.cpp: forgets bytes read while the normal screen was shown.
void discardConsoleBytes();
// keyboard.cpp, for the wait: keys that pollKey would take without reading
// the terminal (a key the program gave itself, a click on a label, included).
bool keysWaiting();
// keyboard.cpp: reads the terminal before the wait sleeps, unless the key
// queue is full or the last read took all there was.
void readTerminalBeforeWait();
// keyboard.cpp: whether the wait watches the terminal: not once it is gone,
// nor while the key queue is full.
bool terminalWatched();
// keyboard.cpp: the wait's poll saw nothing on the terminal, so a read right
// after would find nothing either.
void terminalFoundQuiet();
// keyboard.cpp: reads what the wait's poll saw on the terminal (its revents).
// A terminal hung up or at its end is marked gone, the program is asked to
// end as after SIGHUP, and the answer is false.
bool readTerminalAfterWait(short revents);
// mouse_driver.cpp: turns the terminal's reporting off / back on around a
// change of screen, keeping the driver's state.
void releaseMouseReporting();
void restoreMouseReporting();
// terminal.cpp: whether the keyboard's input is a terminal (not a pipe or a
// file), as found when the terminal was started.
bool terminalInputIsTerminal();
// terminal.cpp: whether a frame was drawn on this screen at the size curses
// now has.
bool screenDrawnAtCurrentSize();
// terminal.cpp: takes the terminal's answer about the width of ambiguous
// characters, if it was asked and the answer is not taken yet (waiting for it
// up to 200 ms from the question). Every frame and every read of the keyboard
// runs it first.
void settleAmbiguousWidth();
// terminal.cpp: the shell's terminal modes while a command runs, and back.
void terminalModesForCommand(termios& saved);
void restoreTerminalAfterCommand(const termios& saved);
// serial_line.cpp: puts the line back as found without dropping DTR or RTS.
void restoreLineForExit();
// serial_line.cpp, for test and fuzz harnesses: makes a connected descriptor
// the line, of the kind and character set a value names ("telnet:",
// "tcp:", ",charset=..."), as if it had been opened from that value.
void openLineOnDescriptor(int fd, std::string_view value);
// serial_line.cpp: bytes the layer holds outside its rings (answers owed to
// the host, parts of characters), which must stay bounded.
std::size_t lineHeldBytes();
// file_services.cpp: reports a device failure to the program's handler.
void reportDiskError(int errnoValue, bool writing);

} // namespace chat3::services

namespace chat3::services {

// layer.cpp: the terminal went away without a signal (its descriptor hung up);
// treated like SIGHUP.
void requestTermination();
// layer.cpp: counts what the layer takes in from outside: terminal input,
// line bytes or the line's end, signals. A wait that passes quiet seconds by
// itself sleeps so only while nothing came in since it last returned: what
// came in while its caller was busy may have come after the caller looked.
void noteTakenIn();
unsigned takenInCount();
// layer.cpp: counts the times the terminal's or the line's descriptor was
// replaced or closed. The wait keeps what it watches registered with the
// kernel between calls, and a new descriptor may reuse an old one's number.
void noteDescriptorReplaced();
unsigned descriptorGeneration();

} // namespace chat3::services

namespace chat3::services {

// event_wait.cpp: sleeps in poll() like waitForEvent, but keys already queued
// do not end the sleep (a plain wait leaves them for later).
void sleepServicingLine(int timeoutMs);

} // namespace chat3::services

namespace chat3::services {

// terminal.cpp: whether the terminal can report the mouse (terminfo kmous, or
// an xterm-like terminal type).
bool terminalReportsMouse();

} // namespace chat3::services

namespace chat3::services {

// serial_line.cpp: a poll has just seen nothing to read on the line, or a
// read took all there was, so a read right after it would only return EAGAIN.
// What arrives meanwhile wakes the next poll, which lifts the quiet; a caller
// that reads without waiting gets it once QuietMilliseconds have passed (the
// terminal is read the same way).
void lineFoundQuiet();
constexpr int QuietMilliseconds = 10;

} // namespace chat3::services

namespace chat3::services {

// layer.cpp: a stop request (SIGTSTP, as `kill -TSTP` sends it; the raw
// keyboard sends none) is announced like the other signals. Installed before
// curses starts, so that curses leaves SIGTSTP alone instead of swapping its
// handler around every refresh.
void installStopHandler();
bool takeStopRequest();
// While full-screen mode is on, a stop request waits for the main loop (which
// gives the terminal back first); otherwise it stops the program at once.
void stopRequestsWaitForTheLoop(bool wait);
// terminal.cpp: stops the process with the terminal given back to the shell,
// and redraws when it continues.
void stopForJobControl();

} // namespace chat3::services
