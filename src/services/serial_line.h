// The serial line to the host: settings kept across opens, the receive and
// send rings with their flow-control marks, bytes and characters in and out,
// and the end of a line. The line is a device, a TCP or telnet connection, or
// a command on a pseudo-terminal, or a descriptor inherited from a parent
// program (CHAT3_PORT0/1, CHAT3_LINE_FD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace chat3::services {

constexpr std::size_t ReceiveRingSize = 4192;
constexpr std::size_t SendRingSize = 2096;
// Reading from the line stops at the high mark and resumes at the low mark.
constexpr std::size_t ReceiveHighMark = 4142;
constexpr std::size_t ReceiveLowMark = 4092;

struct SerialSettings {
    int portIndex = 0;
    long speed = 300;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0; // 0 none, 1 odd, 2 even
    long receiveTimeout = 55000;
    long sendTimeout = 30000;
    int lineEndMode = 13; // 13 = CR, 0x0D0A = CR LF
    int raiseDtr = 1;
    int polledSend = 0;
};
inline constinit SerialSettings SerialConfig;
inline bool SerialSettingsLoaded = false;

inline int SendAborted = 0;
inline int ReceiveTimedOut = 0;
inline uint8_t LastReceived = 0;
// Bit 0: a byte was lost to a full receive ring.
inline int LineErrorFlags = 0;

// How many programs share the layer: 2 when a parent program handed over its
// line (CHAT3_LINE_FD), else 1.
int serviceUsers();

void loadSerialDefaults();
// Selects port 0 or 1 (fatal for any other index).
void setSerialPort(int index);
// 300..9600 bit/s; any other value sets 1200.
void setSerialSpeed(long bitsPerSecond);
void setLineEnd(int mode);
void setReceiveTimeout(long milliseconds);
void setSendTimeout(long milliseconds);
// Only RTS/CTS exists: asking for XON/XOFF is fatal.
void setXonXoff(int enabled);

// A value for port 0 or 1 that wins over CHAT3_PORT0/1 (a host profile's
// line); an empty one gives the variable its say again.
void setLineValue(int portIndex, std::string_view value);

// Opens the line unless one is open (then nothing changes); a line that
// cannot be opened is fatal, with the line's value and the system's reason.
void openSerialLine();
// The same, leaving the speed and line format as found.
void openSerialLineKeepingFormat();
// Opens the line again after it ended or was closed; false when it cannot
// be opened, the line then stays down and lineOpenFailure() says why.
bool reopenSerialLine(bool keepFormat);
// The line's value and the system's reason for the last failed open.
const std::string& lineOpenFailure();
// Ends the start, with the message, when CHAT3_LINE_FD names a descriptor that
// cannot be the line: none that is open, one not open both ways, or the
// program's own terminal.
void checkInheritedLine();
// True while an ended line is a device path that comes back under the same
// name (an adapter plugged in again), so it is reopened by itself.
bool lineReturnsByItself();
// True when that device path is there again.
bool lineDevicePresent();
// Monotonic milliseconds at which bytes last came from the line.
int64_t lastArrivalTime();
// Closes the line if this program opened it; keepModemSignals keeps DTR/RTS up.
void closeSerialLine(int keepModemSignals);
// Puts back the port state saved at open.
void restoreSerialPort();
bool serialLineOpen();

// 1 when a whole character can be taken from the receive ring.
int receivedCharReady();
// Waits up to the receive time-out for a byte; 0 and ReceiveTimedOut on time-out.
uint8_t receiveByte();
// One byte, or lead * 256 + trail.
uint16_t receiveChar();
// Copies at most `max` bytes from the front of the receive ring without
// waiting and without taking them, so that a caller takes only what it has
// dealt with; returns the count.
std::size_t peekReceived(uint8_t* area, std::size_t max);
// Takes `count` bytes (at most what was peeked) from the front of the ring.
void takeReceived(std::size_t count);
// Changes whenever bytes leave the front of the ring: a peeked copy whose
// value is unchanged still begins where the ring does.
uint64_t receivedFrontChanges();
// Bytes waiting in the receive ring / the send ring.
std::size_t receiveCount();
std::size_t sendCount();

// Each byte waits up to the send time-out for room, then is dropped with SendAborted.
void sendByte(uint8_t byte);
void sendChar(uint16_t code);
void sendText(std::string_view text);
void sendNewline();
void sendTextLine(std::string_view text);
// Waits until the send ring is empty (at most the send time-out).
void flushSend();
// Discards what is waiting in the receive ring.
void flushReceive();

// Moves bytes between the line and the rings without waiting; every layer
// call that waits or polls runs it.
void serviceLine();
// The next serviceLine reads the descriptor even right after a poll found it
// quiet: the send path must see a host line that began a moment ago.
void expectLineInput();
// The descriptor the line is read from, -1 when closed or ended, and whether
// poll() should watch it for input (false while the ring is above its mark).
int lineFd();
bool lineWantsInput();
bool lineWantsOutput();

// True once the line has ended (hang-up, EOF, error); sends are dropped then.
bool lineEnded();

// How the line ended, decided in one place where its end is found.
enum class LineEnd {
    Open,   // it has not ended
    Closed, // the host ended it in order: end of file, a command that exited
            // with status 0, a device or pseudo-terminal that hung up
    Failed, // a fault: reset, timed out, network or host unreachable, a command
            // that exited with another status or was killed, an open that failed
    CutOff, // this program ended it (a host that broke the protocol, a login
            // that the host refused)
};
LineEnd lineEndCause();
// Ends the line from this side: the host sees it end, the line is down as
// after a hang-up (CutOff), a device is not looked for, and no notice follows.
void dropLine();
// True once per ended line: the program shows its notice then.
bool takeLineEndNotice();

} // namespace chat3::services
