// The serial line over a file descriptor: a serial device or pseudo-terminal
// (termios), a TCP connection, a telnet connection (libtelnet) or a descriptor
// inherited from a parent program. The rings are filled and drained here
// whenever a layer call runs; reading stops at the high mark so that the
// kernel's (or TCP's) flow control holds the sender.
#include "services/serial_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <libtelnet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "services/clock.h"
#include "services/cp932_converter.h"
#include "services/file_services.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/sjis_text.h"

namespace chat3::services {

namespace {

enum class LineKind { None, Device, Tcp, Telnet, Exec, Inherited };

// The character set spoken on the wire when the line value names one
// (",charset=UTF-8" or ",charset=EUC-JP"); the rings always hold CP932.
enum class WireCharset { Cp932, Utf8, EucJp };

struct Ring {
    uint8_t* bytes;
    std::size_t size;
    std::size_t head = 0;
    std::size_t count = 0;
    // Counts every change at the front (a take, a clear), so that a copy of
    // the front is known to be current.
    uint64_t frontChanges = 0;
    void clear() {
        head = count = 0;
        ++frontChanges;
    }
    std::size_t space() const { return size - count; }
    // A position less than twice the size, as every head plus count or index
    // is, back inside the ring: a division per byte was a good part of taking
    // bytes from it.
    std::size_t wrap(std::size_t position) const {
        return position >= size ? position - size : position;
    }
    uint8_t at(std::size_t index) const { return bytes[wrap(head + index)]; }
    void push(uint8_t byte) {
        bytes[wrap(head + count)] = byte;
        ++count;
    }
    uint8_t pop() {
        uint8_t byte = bytes[head];
        head = wrap(head + 1);
        --count;
        ++frontChanges;
        return byte;
    }
};

// Both rings in one block, as the line has always had them.
std::array<uint8_t, ReceiveRingSize + SendRingSize> RingBlock{};
Ring ReceiveRing{RingBlock.data(), ReceiveRingSize};
Ring SendRing{RingBlock.data() + ReceiveRingSize, SendRingSize};

LineKind Kind = LineKind::None;
bool LineOpen = false; // open in the layer (by us or by the parent program)
bool Owner = false;    // opened by this program
bool Ended = false;
LineEnd EndCause = LineEnd::Open;
bool EndNoticePending = false;
bool ReadingStopped = false; // the receive ring reached the high mark
int Fd = -1;
int SavedFdFlags = -1;

// Every change of the descriptor goes through here: the wait must learn that
// a number it watches may now stand for another file.
void setLineDescriptor(int fd) {
    Fd = fd;
    noteDescriptorReplaced();
}

// Calls of serviceLine since the descriptor was last read while the ring held data.
int CallsSinceRead = 0;
constexpr int ReadEveryCalls = 256;
// When a poll last saw nothing to read, -1 once the line was read since.
int64_t QuietSince = -1;

// Device state found at open, put back by restoreSerialPort.
bool DeviceStateSaved = false;
termios SavedModes{};
int SavedModemBits = 0;
bool ModemBitsSaved = false;
bool KeepSignalsOnClose = false;
int DeviceFd = -1; // stays open after closeSerialLine until the port is restored

telnet_t* Telnet = nullptr;
std::string WireOut; // bytes for the wire that the descriptor did not take yet
// What the layer may owe the host before it reads: a host that keeps asking
// and never reads is cut off here rather than buffered without end.
constexpr std::size_t WireOutLimit = 64 * 1024;

// The telnet stream is scanned before libtelnet sees it, so that the content
// of an over-long subnegotiation is dropped instead of ending up as data once
// libtelnet's own buffer is full.
enum class TelnetScan { Data, Iac, Option, SubOption, Sub, SubIac };
TelnetScan Scan = TelnetScan::Data;
std::size_t SubnegotiationLength = 0;
bool SubnegotiationTooLong = false;
constexpr std::size_t SubnegotiationLimit = 4096;
constexpr uint8_t TelnetIac = 255, TelnetSb = 250, TelnetSe = 240, TelnetWill = 251;
constexpr uint8_t TelnetCompress = 85;

// An exec: line: the command on the far side of the pseudo-terminal.
pid_t CommandPid = -1;
constexpr int CommandWaitMilliseconds = 2000;
// How long a command whose terminal closed is given to exit by itself.
constexpr int CommandExitMilliseconds = 1000;

// When a byte last came from the line, for the receive path's quiet timer.
int64_t LastArrival = 0;
// A device path that the system gives back under the same name when the
// device returns (not a /dev/pts/N pseudo-terminal, whose number the next
// program gets); empty otherwise.
std::string ReturningDevicePath;

WireCharset Charset = WireCharset::Cp932;
std::unique_ptr<cp932::OtherCharset> Wire;
// ",eol=CR": the host ends its lines with a bare CR. Each CR then reaches the
// rings as CR LF, the line end the receive path and the echo of a sent line
// know, and an LF or NUL right after a CR is part of that one end.
bool CrEndsLine = false;
bool AfterCr = false;
std::string WireInPending;  // an incomplete multibyte sequence from the wire
std::string SjisOutPending; // a lead byte waiting for its trail

void endCommand();

[[noreturn]] void notInitialisedFatal() {
    serviceFatal(sjis::fromUtf8("\"通信初期化\"が行なわれていません。"));
}

// The line's value and the system's reason, for the message of a line that
// cannot be opened.
std::string OpenFailure;

[[noreturn]] void cannotOpenFatal() {
    // The value and the reason stand on the line after the message.
    serviceFatal(sjis::fromUtf8("通信回線がオープンできません。"), "\r\n",
                 sjis::fromUtf8(OpenFailure));
}

bool openFailed(std::string_view value, std::string_view reason) {
    OpenFailure = std::string(value) + ": " + std::string(reason);
    return false;
}

speed_t speedConstant(long bitsPerSecond) {
    switch (bitsPerSecond) {
    case 300: return B300;
    case 600: return B600;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B1200;
    }
}

bool ownConnection() {
    return Fd >= 0 && (Kind == LineKind::Tcp || Kind == LineKind::Telnet);
}

// A connection that ended is closed at once: kept until a reopen or the
// program's end, it sat half closed, and a host that waits for its peer's
// close before it lets the session go waited that long.
void markEnded(LineEnd cause) {
    if (Ended) return;
    noteTakenIn();
    Ended = true;
    EndCause = cause;
    EndNoticePending = true;
    WireOut.clear();
    SendRing.clear();
    if (!ownConnection()) return;
    ::close(Fd);
    setLineDescriptor(-1);
}

// The layer ends a connection itself (a peer that broke the protocol or
// floods it): the peer learns it at once. The socket is closed with a reset:
// a close alone would leave the kernel trying to deliver what the peer never
// reads, the end queued behind it, for as long as the peer keeps its window shut.
void cutOff() {
    if (Ended) return;
    if (ownConnection()) {
        linger reset{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    markEnded(LineEnd::CutOff);
}

void storeReceived(const uint8_t* bytes, std::size_t count) {
    // What does not fit is lost and marked so; the rest goes in at most two
    // copies, the ring's end and its start.
    std::size_t kept = std::min(count, ReceiveRing.space());
    if (kept < count) LineErrorFlags |= 1;
    std::size_t tail = ReceiveRing.wrap(ReceiveRing.head + ReceiveRing.count);
    std::size_t first = std::min(kept, ReceiveRing.size - tail);
    std::memcpy(ReceiveRing.bytes + tail, bytes, first);
    std::memcpy(ReceiveRing.bytes, bytes + first, kept - first);
    if (SerialConfig.dataBits == 7) {
        for (std::size_t i = 0; i < first; ++i) ReceiveRing.bytes[tail + i] &= 0x7F;
        for (std::size_t i = 0; i < kept - first; ++i) ReceiveRing.bytes[i] &= 0x7F;
    }
    ReceiveRing.count += kept;
    if (ReceiveRing.count >= ReceiveHighMark) ReadingStopped = true;
}

// CR, LF and NUL are never the second byte of a CP932 character, so the line
// ends are found byte by byte.
void storeWithLineEnds(const uint8_t* bytes, std::size_t count) {
    if (!CrEndsLine) return storeReceived(bytes, count);
    uint8_t out[2 * 4096];
    while (count > 0) {
        std::size_t part = std::min(count, sizeof out / 2);
        std::size_t length = 0;
        for (std::size_t i = 0; i < part; ++i) {
            uint8_t byte = bytes[i];
            bool endContinues = AfterCr && (byte == '\n' || byte == 0);
            AfterCr = byte == '\r';
            if (endContinues) continue;
            out[length++] = byte;
            if (byte == '\r') out[length++] = '\n';
        }
        storeReceived(out, length);
        bytes += part;
        count -= part;
    }
}

// Wire bytes in the line's character set become CP932 in the receive ring;
// what CP932 cannot hold arrives as the geta mark.
void receiveFromWire(const uint8_t* bytes, std::size_t count) {
    if (Charset == WireCharset::Cp932 || Wire == nullptr) return storeWithLineEnds(bytes, count);
    std::string out = Wire->toCp932(std::string_view(reinterpret_cast<const char*>(bytes), count),
                                    "\x81\xAC", &WireInPending); // 〓
    storeWithLineEnds(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

std::string encodeForWire(std::string_view sjisBytes) {
    if (Charset == WireCharset::Cp932 || Wire == nullptr) return std::string(sjisBytes);
    return Wire->fromCp932(sjisBytes, U'〓', &SjisOutPending);
}

void writeWire();

void onTelnetEvent(telnet_t*, telnet_event_t* event, void*) {
    switch (event->type) {
    case TELNET_EV_DATA:
        // Once the line ended nothing more is taken, above all not the
        // inflated stream of a compression that nobody agreed to.
        if (!Ended)
            receiveFromWire(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
        break;
    case TELNET_EV_SEND:
        if (Ended) break;
        WireOut.append(event->data.buffer, event->data.size);
        if (WireOut.size() > WireOutLimit) {
            // A host that reads gets its answers even in the middle of a burst.
            writeWire();
            if (WireOut.size() > WireOutLimit) cutOff();
        }
        break;
    case TELNET_EV_SUBNEGOTIATION:
        // Compression is never asked for; a host that starts it anyway
        // sends what can no longer be read as text.
        if (event->sub.telopt == TelnetCompress || event->sub.telopt == TELNET_TELOPT_COMPRESS2)
            cutOff();
        break;
    case TELNET_EV_COMPRESS:
        if (event->compress.state != 0) cutOff();
        break;
    case TELNET_EV_ERROR: cutOff(); break;
    default: break;
    }
}

// Hands received bytes to libtelnet, all but the content of a subnegotiation
// beyond its limit; an IAC inside such a one is held back until the next byte
// tells whether it ends the subnegotiation or is a doubled data byte.
void telnetReceive(const uint8_t* bytes, std::size_t count) {
    std::size_t start = 0;
    auto pass = [&](std::size_t end) {
        if (end > start && Telnet != nullptr && !Ended)
            telnet_recv(Telnet, reinterpret_cast<const char*>(bytes + start), end - start);
    };
    auto passHeldIac = [] {
        const char iac = static_cast<char>(TelnetIac);
        if (Telnet != nullptr && !Ended) telnet_recv(Telnet, &iac, 1);
    };
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        switch (Scan) {
        case TelnetScan::Data:
            if (byte == TelnetIac) Scan = TelnetScan::Iac;
            break;
        case TelnetScan::Iac:
            if (byte == TelnetSb)
                Scan = TelnetScan::SubOption;
            else if (byte >= TelnetWill && byte < TelnetIac)
                Scan = TelnetScan::Option;
            else
                Scan = TelnetScan::Data;
            break;
        case TelnetScan::Option: Scan = TelnetScan::Data; break;
        case TelnetScan::SubOption:
            Scan = TelnetScan::Sub;
            SubnegotiationLength = 0;
            SubnegotiationTooLong = false;
            break;
        case TelnetScan::Sub:
            if (byte == TelnetIac) {
                Scan = TelnetScan::SubIac;
                if (SubnegotiationTooLong) {
                    pass(i);
                    start = i + 1;
                }
            } else if (SubnegotiationTooLong || ++SubnegotiationLength > SubnegotiationLimit) {
                if (!SubnegotiationTooLong) {
                    SubnegotiationTooLong = true;
                    pass(i);
                }
                start = i + 1;
            }
            break;
        case TelnetScan::SubIac:
            if (byte == TelnetIac) {
                Scan = TelnetScan::Sub;
                if (SubnegotiationTooLong) start = i + 1; // a doubled 0xFF of the content
                break;
            }
            if (SubnegotiationTooLong) {
                // The held IAC goes on with what follows it.
                start = i;
                passHeldIac();
            }
            if (byte == TelnetSe) {
                Scan = TelnetScan::Data;
            } else if (byte == TelnetSb) {
                Scan = TelnetScan::SubOption;
            } else {
                Scan = byte >= TelnetWill ? TelnetScan::Option : TelnetScan::Data;
            }
            break;
        }
    }
    pass(count);
}

// BINARY both ways so that 8-bit Shift-JIS passes; the host may echo and
// suppress go-ahead; everything else is refused.
constexpr telnet_telopt_t TelnetOptions[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                             {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                             {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                                             {-1, 0, 0}};

LineEnd endFound(int error);

void writeWire() {
    while (!WireOut.empty() && Fd >= 0) {
        ssize_t n = ::write(Fd, WireOut.data(), WireOut.size());
        if (n > 0) {
            WireOut.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        markEnded(endFound(errno));
        return;
    }
}

void drainSendRing() {
    while (!Ended && Fd >= 0) {
        writeWire();
        if (!WireOut.empty() || SendRing.count == 0) return;
        char chunk[512];
        std::size_t count = std::min(SendRing.count, sizeof chunk);
        for (std::size_t i = 0; i < count; ++i) chunk[i] = static_cast<char>(SendRing.pop());
        std::string wire = encodeForWire(std::string_view(chunk, count));
        if (Telnet != nullptr)
            telnet_send(Telnet, wire.data(), wire.size());
        else
            WireOut += wire;
    }
}

// A command whose terminal was closed has ended, or is about to: it exits
// as it closes its last descriptor. Its status tells an orderly end from a
// failure; one that keeps running without its terminal is hung up and
// counts as failed.
LineEnd commandEnd() {
    if (CommandPid <= 0) return LineEnd::Closed;
    int status = 0;
    int64_t deadline = monotonicMilliseconds() + CommandExitMilliseconds;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(CommandPid, &status, WNOHANG)) == 0 &&
           monotonicMilliseconds() < deadline)
        ::poll(nullptr, 0, 5);
    if (reaped == 0) {
        endCommand();
        return LineEnd::Failed;
    }
    CommandPid = -1;
    if (reaped < 0) return LineEnd::Failed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? LineEnd::Closed : LineEnd::Failed;
}

// What the line's end, found by a read or a write, says about it: `error` is
// the call's errno, 0 for an end of file.
LineEnd endFound(int error) {
    switch (Kind) {
    case LineKind::Exec: return commandEnd(); // the pty reports EIO either way
    case LineKind::Tcp:
    case LineKind::Telnet: return error == 0 ? LineEnd::Closed : LineEnd::Failed;
    default: return LineEnd::Closed; // a device hung up; its own reopen looks for it
    }
}

void fillReceiveRing() {
    if (ReadingStopped || Ended || Fd < 0) return;
    // As much as the ring takes, in one read: a frame's worth of a stream
    // of host lines comes in one call, not in a block and the ring's rest.
    uint8_t block[ReceiveRingSize];
    for (;;) {
        // Conversions and telnet only shrink the data, except the mark for a
        // single bad byte and a CR that ends a line, which take two.
        std::size_t room = ReceiveRing.space();
        if (Charset != WireCharset::Cp932 || CrEndsLine) room /= 2;
        room = std::min(room, sizeof block);
        if (room == 0) return;
        ssize_t n = ::read(Fd, block, room);
        if (n > 0) {
            noteTakenIn();
            LastArrival = monotonicMilliseconds();
            if (Telnet != nullptr)
                telnetReceive(block, static_cast<std::size_t>(n));
            else
                receiveFromWire(block, static_cast<std::size_t>(n));
            if (Ended || ReadingStopped) return;
            // A read that got less than it asked for took all there was: one
            // right after it would only return EAGAIN, which cost a host line
            // that came alone four more system calls. The next poll tells
            // when more has come.
            if (static_cast<std::size_t>(n) < room) return lineFoundQuiet();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return lineFoundQuiet();
        markEnded(endFound(n < 0 ? errno : 0));
        return;
    }
}

// Whether the descriptor is the terminal the program itself runs in, under
// any number: its keys would be taken for host text.
bool programsOwnTerminal(int fd) {
    struct stat line {};
    if (::fstat(fd, &line) != 0 || !S_ISCHR(line.st_mode)) return false;
    // Opened through /dev/tty the terminal has a device number of its own;
    // it is told by the session it belongs to.
    pid_t session = ::tcgetsid(fd);
    for (int standard : {0, 1, 2}) {
        struct stat terminal {};
        if (::fstat(standard, &terminal) == 0 && S_ISCHR(terminal.st_mode) &&
            terminal.st_rdev == line.st_rdev)
            return true;
        if (session >= 0 && ::tcgetsid(standard) == session) return true;
    }
    return false;
}

// Why the descriptor that CHAT3_LINE_FD names cannot be the line, empty when
// it can; `fd` is set once the value is a number.
std::string inheritedLineProblem(const char* value, int& fd) {
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    if (end == value || *end != 0 || number < 0 || number > 65535) return "not a descriptor number";
    fd = static_cast<int>(number);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::strerror(errno);
    if (fd <= 2 || programsOwnTerminal(fd)) return "the program's own terminal";
    // A line read but never written (a pipe's read end) swallows every line sent.
    if ((flags & O_ACCMODE) != O_RDWR) return "not open for reading and writing";
    return {};
}

void checkInherited() {
    if (LineOpen) return;
    const char* value = std::getenv("CHAT3_LINE_FD");
    if (value == nullptr) return;
    int fd = -1;
    // Shared layer, but no line: receiving finds nothing, sending is fatal,
    // and the start has ended with the reason before either.
    if (!inheritedLineProblem(value, fd).empty()) return;
    setLineDescriptor(fd);
    Kind = LineKind::Inherited;
    LineOpen = true;
    Owner = false;
    SavedFdFlags = ::fcntl(Fd, F_GETFL);
    if (SavedFdFlags >= 0) ::fcntl(Fd, F_SETFL, SavedFdFlags | O_NONBLOCK);
}

bool takeCharset(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "UTF-8" || name == "UTF8")
        Charset = WireCharset::Utf8;
    else if (name == "EUC-JP" || name == "EUCJP")
        Charset = WireCharset::EucJp;
    else if (name == "CP932" || name == "SHIFT_JIS" || name == "SJIS")
        Charset = WireCharset::Cp932;
    else
        return false;
    return true;
}

// Takes the options at the end of a line value (",charset=NAME", ",eol=CR",
// in either order) off it; false with the reason for one it cannot use. Only
// those names count as options: the value before them may hold commas of its
// own (a command's arguments).
bool splitLineOptions(std::string& value, std::string& reason) {
    Charset = WireCharset::Cp932;
    CrEndsLine = false;
    bool charsetGiven = false, eolGiven = false;
    for (;;) {
        std::size_t comma = value.rfind(',');
        if (comma == std::string::npos) return true;
        std::string option = value.substr(comma + 1);
        if (option.rfind("charset=", 0) == 0 && !charsetGiven) {
            charsetGiven = true;
            if (!takeCharset(option.substr(8))) {
                reason = "unknown character set";
                return false;
            }
        } else if (option.rfind("eol=", 0) == 0 && !eolGiven) {
            eolGiven = true;
            std::string end = option.substr(4);
            if (end != "CR" && end != "cr") {
                reason = "unknown line end";
                return false;
            }
            CrEndsLine = true;
        } else {
            return true;
        }
        value.resize(comma);
    }
}

bool openConverters() {
    WireInPending.clear();
    SjisOutPending.clear();
    if (Charset == WireCharset::Cp932) return true;
    // Japanese hosts speak EUC-JP as Microsoft's code page does: ～ －∥￢ and the
    // NEC and IBM characters map as they do in CP932, not to JIS X 0212 or 〓.
    const char* wire = Charset == WireCharset::Utf8 ? "UTF-8" : "EUC-JP-MS";
    Wire = std::make_unique<cp932::OtherCharset>(wire);
    return Wire->valid();
}

// A host that stops answering (its network gone, the machine off) sends no
// reset: without probes an idle connection would look open for ever, and
// bytes sent into it would wait a quarter of an hour before the system gave
// up. The kernel probes an idle connection and gives up on one whose bytes
// go unanswered, so that the line ends as timed out and is reopened.
constexpr int ProbeIdleSeconds = 10;
constexpr int ProbeIntervalSeconds = 5;
constexpr int ProbesUnanswered = 2;
constexpr unsigned UnansweredMilliseconds =
    1000u * (ProbeIdleSeconds + ProbeIntervalSeconds * ProbesUnanswered);

void probeIdleConnection(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ProbeIdleSeconds, sizeof ProbeIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &ProbeIntervalSeconds,
                 sizeof ProbeIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &ProbesUnanswered, sizeof ProbesUnanswered);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &UnansweredMilliseconds,
                 sizeof UnansweredMilliseconds);
}

// A TCP connection to HOST:PORT; -1 with the reason when there is none.
int connectTcp(const std::string& address, std::string& reason) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        reason = "no port given";
        return -1;
    }
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &results); error != 0) {
        reason = gai_strerror(error);
        return -1;
    }
    int fd = -1;
    reason = "no address";
    for (addrinfo* ai = results; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      ai->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        int error = errno;
        if (error == EINPROGRESS) {
            // Lines that wait for a frame are not held up by a slow host.
            flushAllFiles();
            pollfd p{fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            int ready = ::poll(&p, 1, 10000);
            if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0)
                break;
            if (ready == 0) error = ETIMEDOUT;
        }
        reason = std::strerror(error);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(results);
    if (fd >= 0) probeIdleConnection(fd);
    return fd;
}

// Runs the command with /bin/sh on a new pseudo-terminal whose master side is
// the line, set up as a terminal emulator sets one up: the system's default
// modes (line editing, echo, CR to NL in, NL to CR NL out), 80 x 24, a dumb
// terminal type, and a session of its own with the pseudo-terminal as its
// controlling terminal. ssh hands those modes to the far side, whose shell
// then echoes; a command that wants raw bytes says so, as in a terminal.
// -1 with the reason when it cannot start.
int startCommand(const std::string& command, std::string& reason) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // The program's own signal settings are not the command's.
        for (int number : {SIGPIPE, SIGXFSZ, SIGHUP, SIGTERM, SIGINT, SIGWINCH, SIGCHLD})
            ::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setenv("TERM", "dumb", 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    CommandPid = pid;
    return master;
}

// The command's terminal is hung up by closing the master side; the command
// is waited for, and made to end if it does not within a short while.
void endCommand() {
    if (CommandPid <= 0) return;
    ::kill(-CommandPid, SIGHUP);
    int64_t deadline = monotonicMilliseconds() + CommandWaitMilliseconds;
    int status = 0;
    while (::waitpid(CommandPid, &status, WNOHANG) == 0) {
        if (monotonicMilliseconds() >= deadline) {
            ::kill(-CommandPid, SIGKILL);
            ::waitpid(CommandPid, &status, 0);
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    CommandPid = -1;
}

bool programDevice(int fd, bool keepFormat) {
    termios modes = SavedModes;
    // Raw bytes in both directions whatever the format.
    modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | IXANY);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag |= CREAD | CRTSCTS;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (!keepFormat) {
        modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
        modes.c_cflag |= SerialConfig.dataBits == 7 ? CS7 : CS8;
        if (SerialConfig.stopBits == 2) modes.c_cflag |= CSTOPB;
        if (SerialConfig.parity != 0) modes.c_cflag |= PARENB;
        if (SerialConfig.parity == 1) modes.c_cflag |= PARODD;
        cfsetispeed(&modes, speedConstant(SerialConfig.speed));
        cfsetospeed(&modes, speedConstant(SerialConfig.speed));
    }
    if (tcsetattr(fd, TCSANOW, &modes) != 0) return false;
    int bits = TIOCM_RTS | (SerialConfig.raiseDtr ? TIOCM_DTR : 0);
    ::ioctl(fd, TIOCMBIS, &bits);
    if (!SerialConfig.raiseDtr) {
        int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIC, &dtr);
    }
    return true;
}

void releaseDevice(bool keepSignals) {
    if (DeviceFd < 0) return;
    if (DeviceStateSaved) {
        termios modes = SavedModes;
        // Closing with HUPCL set would drop DTR and with it the modem connection.
        if (keepSignals) modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(DeviceFd, TCSANOW, &modes);
    }
    if (ModemBitsSaved) ::ioctl(DeviceFd, TIOCMSET, &SavedModemBits);
    ::close(DeviceFd);
    DeviceFd = -1;
    DeviceStateSaved = false;
    ModemBitsSaved = false;
}

std::string LineValues[2];

const char* portVariable() {
    return SerialConfig.portIndex == 0 ? "CHAT3_PORT0" : "CHAT3_PORT1";
}

std::string portValue() {
    const std::string& given = LineValues[SerialConfig.portIndex == 0 ? 0 : 1];
    if (!given.empty()) return given;
    const char* found = std::getenv(portVariable());
    return found != nullptr && *found != 0
               ? std::string(found)
               : std::string(SerialConfig.portIndex == 0 ? "/dev/ttyS0" : "/dev/ttyS1");
}

// The line is there, with its descriptor, ready for traffic.
void lineIsUp(int fd, LineKind kind) {
    setLineDescriptor(fd);
    Kind = kind;
    LineOpen = true;
    Owner = true;
    Ended = false;
    EndCause = LineEnd::Open;
    EndNoticePending = false;
    ReadingStopped = false;
    ReceiveRing.clear();
    SendRing.clear();
    WireOut.clear();
    LineErrorFlags = 0;
    CallsSinceRead = 0;
    Scan = TelnetScan::Data;
    AfterCr = false;
    if (Telnet != nullptr) {
        telnet_negotiate(Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
        writeWire();
    }
}

// Opens the line named by the port's variable; false with OpenFailure set
// when it cannot be opened. Nothing happens while a line is open.
bool openLineNow(bool keepFormat) {
    checkInherited();
    if (LineOpen || serviceUsers() > 1) return true;
    if (!SerialSettingsLoaded) loadSerialDefaults();
    releaseDevice(true); // a port closed earlier but never restored
    // The failure names the value where the user wrote it.
    bool given = !LineValues[SerialConfig.portIndex == 0 ? 0 : 1].empty();
    std::string named =
        (given ? std::string("line = ") : std::string(portVariable()) + "=") + portValue();
    std::string value = portValue();
    ReturningDevicePath.clear();
    std::string reason;
    if (!splitLineOptions(value, reason)) return openFailed(named, reason);
    if (!openConverters()) return openFailed(named, std::strerror(errno));
    if (value.rfind("tcp:", 0) == 0) {
        int fd = connectTcp(value.substr(4), reason);
        if (fd < 0) return openFailed(named, reason);
        lineIsUp(fd, LineKind::Tcp);
    } else if (value.rfind("telnet:", 0) == 0) {
        int fd = connectTcp(value.substr(7), reason);
        if (fd < 0) return openFailed(named, reason);
        Telnet = telnet_init(TelnetOptions, onTelnetEvent, 0, nullptr);
        if (Telnet == nullptr) {
            ::close(fd);
            return openFailed(named, "telnet: out of memory");
        }
        lineIsUp(fd, LineKind::Telnet);
    } else if (value.rfind("exec:", 0) == 0) {
        int fd = startCommand(value.substr(5), reason);
        if (fd < 0) return openFailed(named, reason);
        lineIsUp(fd, LineKind::Exec);
    } else {
        if (value.rfind("/dev/pts/", 0) != 0) ReturningDevicePath = value;
        int fd = ::open(value.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || tcgetattr(fd, &SavedModes) != 0) {
            reason = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return openFailed(named, reason);
        }
        DeviceStateSaved = true;
        ModemBitsSaved = ::ioctl(fd, TIOCMGET, &SavedModemBits) == 0;
        DeviceFd = fd;
        if (!programDevice(fd, keepFormat)) {
            reason = std::strerror(errno);
            releaseDevice(true);
            return openFailed(named, reason);
        }
        lineIsUp(fd, LineKind::Device);
    }
    return true;
}

void requireLine() {
    checkInherited();
    if (!LineOpen) notInitialisedFatal();
}

void waitOnLine(int64_t deadline) {
    int64_t left = deadline - monotonicMilliseconds();
    if (left > 0) sleepServicingLine(static_cast<int>(std::min<int64_t>(left, 1000)));
}

} // namespace

int serviceUsers() {
    return std::getenv("CHAT3_LINE_FD") != nullptr ? 2 : 1;
}

void loadSerialDefaults() {
    SerialConfig = SerialSettings{};
    SerialSettingsLoaded = true;
}

void setLineValue(int portIndex, std::string_view value) {
    LineValues[portIndex == 0 ? 0 : 1] = value;
}

void setSerialPort(int index) {
    if (index != 0 && index != 1) serviceFatal(sjis::fromUtf8("ポート番号が異常です。"));
    if (!SerialSettingsLoaded) loadSerialDefaults();
    SerialConfig.portIndex = index;
}

void setSerialSpeed(long bitsPerSecond) {
    if (!SerialSettingsLoaded) loadSerialDefaults();
    switch (bitsPerSecond) {
    case 300:
    case 600:
    case 1200:
    case 2400:
    case 4800:
    case 9600: SerialConfig.speed = bitsPerSecond; break;
    default: SerialConfig.speed = 1200; break;
    }
}

void setLineEnd(int mode) {
    if (!SerialSettingsLoaded) loadSerialDefaults();
    SerialConfig.lineEndMode = mode;
}

void setReceiveTimeout(long milliseconds) {
    if (!SerialSettingsLoaded) loadSerialDefaults();
    SerialConfig.receiveTimeout = milliseconds;
}

void setSendTimeout(long milliseconds) {
    if (!SerialSettingsLoaded) loadSerialDefaults();
    SerialConfig.sendTimeout = milliseconds;
}

void setXonXoff(int enabled) {
    if (enabled) serviceFatal(sjis::fromUtf8("Ｘコントロールは設定できません。"));
}

void openSerialLine() {
    if (!openLineNow(false)) cannotOpenFatal();
}
void openSerialLineKeepingFormat() {
    if (!openLineNow(true)) cannotOpenFatal();
}

bool reopenSerialLine(bool keepFormat) {
    if (openLineNow(keepFormat)) return true;
    // Still down: sends are dropped as on a line that ended, and the next
    // attempt starts from here.
    setLineDescriptor(-1);
    LineOpen = true;
    Owner = true;
    Ended = true;
    EndCause = LineEnd::Failed;
    EndNoticePending = false;
    return false;
}

const std::string& lineOpenFailure() {
    return OpenFailure;
}

void checkInheritedLine() {
    const char* value = std::getenv("CHAT3_LINE_FD");
    if (value == nullptr) return;
    checkInherited();
    if (LineOpen) return;
    int fd = -1;
    openFailed(std::string("CHAT3_LINE_FD=") + value, inheritedLineProblem(value, fd));
    cannotOpenFatal();
}

bool lineReturnsByItself() {
    return Ended && Owner && !ReturningDevicePath.empty();
}

bool lineDevicePresent() {
    return !ReturningDevicePath.empty() && ::access(ReturningDevicePath.c_str(), F_OK) == 0;
}

int64_t lastArrivalTime() {
    return LastArrival;
}

void closeSerialLine(int keepModemSignals) {
    checkInherited();
    if (!LineOpen || !Owner) return;
    // The wait for the last bytes to go out may be long: logged lines first.
    flushAllFiles();
    // What the user sent last still goes out, unless the line holds it back.
    int64_t deadline = monotonicMilliseconds() + std::min(SerialConfig.sendTimeout, 2000L);
    while (!Ended && (SendRing.count > 0 || !WireOut.empty()) &&
           monotonicMilliseconds() < deadline) {
        drainSendRing();
        if (SendRing.count == 0 && WireOut.empty()) break;
        pollfd p{Fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    KeepSignalsOnClose = keepModemSignals != 0;
    if (Kind == LineKind::Device) {
        if (!KeepSignalsOnClose) {
            int rts = TIOCM_RTS;
            ::ioctl(Fd, TIOCMBIC, &rts);
            int dtr = TIOCM_DTR;
            ::ioctl(Fd, TIOCMBIC, &dtr);
        } else {
            termios modes{};
            if (tcgetattr(Fd, &modes) == 0) {
                modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
                tcsetattr(Fd, TCSANOW, &modes);
            }
        }
        // The descriptor stays with DeviceFd until restoreSerialPort.
    } else if (Fd >= 0) {
        ::close(Fd);
    }
    endCommand();
    if (Telnet != nullptr) {
        telnet_free(Telnet);
        Telnet = nullptr;
    }
    setLineDescriptor(-1);
    Kind = LineKind::None;
    LineOpen = false;
    Owner = false;
    Ended = false;
    EndCause = LineEnd::Open;
    EndNoticePending = false;
    ReceiveRing.clear();
    SendRing.clear();
    WireOut.clear();
}

void dropLine() {
    checkInherited();
    if (!LineOpen || !Owner) return;
    closeSerialLine(1);
    restoreSerialPort();
    // Down as a line that ended, so that the user can still reopen it, but
    // not looked for by itself.
    ReturningDevicePath.clear();
    LineOpen = true;
    Owner = true;
    Ended = true;
    EndCause = LineEnd::CutOff;
    EndNoticePending = false;
}

void restoreSerialPort() {
    if (LineOpen) return; // still in use: the state is put back when it closes
    releaseDevice(KeepSignalsOnClose);
}

void restoreLineForExit() {
    if (Kind == LineKind::Inherited) {
        if (SavedFdFlags >= 0) ::fcntl(Fd, F_SETFL, SavedFdFlags);
        return;
    }
    if (LineOpen && Owner) {
        if (Kind != LineKind::Device && Fd >= 0) ::close(Fd);
        endCommand();
        setLineDescriptor(-1);
        LineOpen = false;
        Owner = false;
    }
    releaseDevice(true);
}

void openLineOnDescriptor(int fd, std::string_view value) {
    std::string text(value);
    std::string reason;
    if (!splitLineOptions(text, reason) || !openConverters()) cannotOpenFatal();
    LineKind kind = LineKind::Tcp;
    if (text.rfind("telnet:", 0) == 0) {
        kind = LineKind::Telnet;
        Telnet = telnet_init(TelnetOptions, onTelnetEvent, 0, nullptr);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    lineIsUp(fd, kind);
}

std::size_t lineHeldBytes() {
    return WireOut.size() + WireInPending.size() + SjisOutPending.size();
}

bool serialLineOpen() {
    checkInherited();
    return LineOpen;
}

void serviceLine() {
    if (!LineOpen || Ended || Fd < 0) return;
    if (SendRing.count > 0 || !WireOut.empty()) drainSendRing();
    // Called once per received character by the idle pass: the descriptor is
    // read when the ring runs dry, and otherwise once every so many calls.
    // Counting calls instead of reading the clock keeps the per-byte cost to
    // a few instructions; the clock was most of the time spent on a flood.
    if (ReceiveRing.count == 0 || ++CallsSinceRead >= ReadEveryCalls) {
        // Right after a poll found the line quiet a read finds nothing.
        if (QuietSince >= 0 && monotonicMilliseconds() - QuietSince < QuietMilliseconds) return;
        QuietSince = -1;
        CallsSinceRead = 0;
        fillReceiveRing();
    }
}

void expectLineInput() {
    QuietSince = -1;
    CallsSinceRead = ReadEveryCalls;
}

void lineFoundQuiet() {
    QuietSince = monotonicMilliseconds();
}

int lineFd() {
    return LineOpen && !Ended ? Fd : -1;
}
bool lineWantsInput() {
    return LineOpen && !Ended && !ReadingStopped;
}
bool lineWantsOutput() {
    return LineOpen && !Ended && (SendRing.count > 0 || !WireOut.empty());
}

int receivedCharReady() {
    checkInherited();
    serviceLine();
    if (ReceiveRing.count == 0) return 0;
    if (!isLeadByte(ReceiveRing.at(0))) return 1;
    return ReceiveRing.count >= 2 ? 1 : 0;
}

std::size_t receiveCount() {
    return ReceiveRing.count;
}
std::size_t sendCount() {
    return SendRing.count;
}

uint8_t receiveByte() {
    checkInherited();
    ReceiveTimedOut = 0;
    // The clock is read only when there is something to wait for.
    int64_t deadline = -1;
    for (;;) {
        serviceLine();
        if (ReceiveRing.count > 0) break;
        if (deadline < 0) deadline = monotonicMilliseconds() + SerialConfig.receiveTimeout;
        if (!LineOpen || Ended || monotonicMilliseconds() >= deadline) {
            ReceiveTimedOut = 1;
            return 0;
        }
        waitOnLine(deadline);
    }
    uint8_t byte = ReceiveRing.pop();
    if (ReadingStopped && ReceiveRing.count <= ReceiveLowMark) ReadingStopped = false;
    LastReceived = byte;
    return byte;
}

uint16_t receiveChar() {
    uint8_t first = receiveByte();
    if (ReceiveTimedOut || !isLeadByte(first)) return first;
    uint8_t trail = receiveByte();
    return static_cast<uint16_t>(first << 8 | trail);
}

std::size_t peekReceived(uint8_t* area, std::size_t max) {
    checkInherited();
    // A peek may want what many single calls took: the descriptor is read
    // whenever the ring holds less, so that it never runs dry while the wire
    // has more.
    if (ReceiveRing.count < max) CallsSinceRead = ReadEveryCalls;
    serviceLine();
    std::size_t count = std::min(max, ReceiveRing.count);
    // At most two pieces: the ring's end and its start.
    std::size_t first = std::min(count, ReceiveRing.size - ReceiveRing.head);
    std::memcpy(area, ReceiveRing.bytes + ReceiveRing.head, first);
    std::memcpy(area + first, ReceiveRing.bytes, count - first);
    return count;
}

uint64_t receivedFrontChanges() {
    return ReceiveRing.frontChanges;
}

void takeReceived(std::size_t count) {
    count = std::min(count, ReceiveRing.count);
    if (count == 0) return;
    LastReceived = ReceiveRing.at(count - 1);
    ReceiveRing.head = ReceiveRing.wrap(ReceiveRing.head + count);
    ReceiveRing.count -= count;
    ++ReceiveRing.frontChanges;
    if (ReadingStopped && ReceiveRing.count <= ReceiveLowMark) ReadingStopped = false;
}

namespace {

// Puts a byte into the send ring, waiting for room at most the send time-out;
// the callers drain the ring once per byte or text they were given.
void queueByte(uint8_t byte) {
    SendAborted = 0;
    requireLine();
    if (Ended) return; // the line is gone: what is sent now is dropped
    if (SendRing.space() == 0) {
        int64_t deadline = monotonicMilliseconds() + SerialConfig.sendTimeout;
        for (;;) {
            serviceLine();
            if (Ended) return;
            if (SendRing.space() > 0) break;
            if (monotonicMilliseconds() >= deadline) {
                SendAborted = 1;
                return;
            }
            waitOnLine(deadline);
        }
    }
    SendRing.push(byte);
}

} // namespace

void sendByte(uint8_t byte) {
    queueByte(byte);
    serviceLine();
}

void sendChar(uint16_t code) {
    if (code > 0xFF) {
        queueByte(static_cast<uint8_t>(code >> 8));
        if (SendAborted) return serviceLine();
    }
    queueByte(static_cast<uint8_t>(code & 0xFF));
    serviceLine();
}

void sendText(std::string_view text) {
    for (char c : text) {
        queueByte(static_cast<uint8_t>(c));
        if (SendAborted) break;
    }
    serviceLine();
}

void sendNewline() {
    queueByte('\r');
    if (!SendAborted && SerialConfig.lineEndMode == 0x0D0A) queueByte('\n');
    serviceLine();
}

void sendTextLine(std::string_view text) {
    sendText(text);
    if (!SendAborted) sendNewline();
}

void flushSend() {
    int64_t deadline = monotonicMilliseconds() + SerialConfig.sendTimeout;
    for (;;) {
        serviceLine();
        if (!LineOpen || Ended || (SendRing.count == 0 && WireOut.empty())) return;
        if (monotonicMilliseconds() >= deadline) return;
        waitOnLine(deadline);
    }
}

void flushReceive() {
    ReceiveRing.clear();
    ReadingStopped = false;
}

bool lineEnded() {
    return Ended;
}

LineEnd lineEndCause() {
    return Ended ? EndCause : LineEnd::Open;
}

bool takeLineEndNotice() {
    if (!EndNoticePending) return false;
    EndNoticePending = false;
    return true;
}

} // namespace chat3::services
