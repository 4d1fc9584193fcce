// The serial line over a file descriptor: a serial device or pseudo-terminal
// (termios), a TCP connection, a telnet connection (libtelnet) or a descriptor
// inherited from a parent program. The rings are filled and drained here
// whenever a layer call runs; reading stops at the high mark so that the
// kernel's (or TCP's) flow control holds the sender.
#include "services/serial_line.h"

#include <fcntl.h>
#include <iconv.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <libtelnet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/clock.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/sjis_text.h"

namespace chat3::services {

namespace {

enum class LineKind { None, Device, Tcp, Telnet, Inherited };

// The character set spoken on the wire when the line value names one
// (",charset=UTF-8" or ",charset=EUC-JP"); the rings always hold CP932.
enum class WireCharset { Cp932, Utf8, EucJp };

struct Ring {
    uint8_t* bytes;
    std::size_t size;
    std::size_t head = 0;
    std::size_t count = 0;
    void clear() { head = count = 0; }
    std::size_t space() const { return size - count; }
    uint8_t at(std::size_t index) const { return bytes[(head + index) % size]; }
    void push(uint8_t byte) {
        bytes[(head + count) % size] = byte;
        ++count;
    }
    uint8_t pop() {
        uint8_t byte = bytes[head];
        head = (head + 1) % size;
        --count;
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
bool EndNoticePending = false;
bool ReadingStopped = false; // the receive ring reached the high mark
int Fd = -1;
int SavedFdFlags = -1;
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

WireCharset Charset = WireCharset::Cp932;
iconv_t FromWire = reinterpret_cast<iconv_t>(-1);
iconv_t ToWire = reinterpret_cast<iconv_t>(-1);
std::string WireInPending;  // an incomplete multibyte sequence from the wire
std::string SjisOutPending; // a lead byte waiting for its trail

[[noreturn]] void notInitialisedFatal() {
    serviceFatal(sjis::fromUtf8("\"通信初期化\"が行なわれていません。"));
}

[[noreturn]] void cannotOpenFatal() {
    serviceFatal(sjis::fromUtf8("通信回線がオープンできません。"));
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

void markEnded() {
    if (Ended) return;
    Ended = true;
    EndNoticePending = true;
    WireOut.clear();
    SendRing.clear();
}

void storeReceived(const uint8_t* bytes, std::size_t count) {
    // What does not fit is lost and marked so; the rest goes in at most two
    // copies, the ring's end and its start.
    std::size_t kept = std::min(count, ReceiveRing.space());
    if (kept < count) LineErrorFlags |= 1;
    std::size_t tail = (ReceiveRing.head + ReceiveRing.count) % ReceiveRing.size;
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

// Wire bytes in the line's character set become CP932 in the receive ring;
// what CP932 cannot hold arrives as the geta mark.
void receiveFromWire(const uint8_t* bytes, std::size_t count) {
    if (Charset == WireCharset::Cp932 || FromWire == reinterpret_cast<iconv_t>(-1))
        return storeReceived(bytes, count);
    WireInPending.append(reinterpret_cast<const char*>(bytes), count);
    std::string out;
    char* in = WireInPending.data();
    std::size_t inLeft = WireInPending.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t result = iconv(FromWire, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) break; // incomplete: wait for the rest
        // Unmappable or invalid: one character of the wire becomes the mark.
        std::size_t skip = 1;
        auto first = static_cast<uint8_t>(*in);
        if (Charset == WireCharset::Utf8 && first >= 0xC0) {
            skip = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
            skip = std::min(skip, inLeft);
        } else if (Charset == WireCharset::EucJp && first >= 0x80) {
            skip = first == 0x8F ? 3 : 2;
            skip = std::min(skip, inLeft);
        }
        in += skip;
        inLeft -= skip;
        out += "\x81\xAC"; // 〓
    }
    WireInPending.erase(0, WireInPending.size() - inLeft);
    storeReceived(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

std::string encodeForWire(std::string_view sjisBytes) {
    if (Charset == WireCharset::Cp932 || ToWire == reinterpret_cast<iconv_t>(-1))
        return std::string(sjisBytes);
    std::string text = SjisOutPending + std::string(sjisBytes);
    SjisOutPending.clear();
    // Never convert half a character: a lead byte at the end waits.
    std::size_t whole = 0;
    while (whole < text.size()) {
        std::size_t length = isLeadByte(static_cast<uint8_t>(text[whole])) ? 2 : 1;
        if (whole + length > text.size()) break;
        whole += length;
    }
    SjisOutPending = text.substr(whole);
    text.resize(whole);
    std::string out;
    char* in = text.data();
    std::size_t inLeft = text.size();
    char buffer[1024];
    iconv(ToWire, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t result = iconv(ToWire, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        std::size_t skip = isLeadByte(static_cast<uint8_t>(*in)) && inLeft >= 2 ? 2 : 1;
        in += skip;
        inLeft -= skip;
        out += Charset == WireCharset::Utf8 ? "\xE3\x80\x93" : "\xA2\xAE"; // 〓
    }
    return out;
}

void onTelnetEvent(telnet_t*, telnet_event_t* event, void*) {
    switch (event->type) {
    case TELNET_EV_DATA:
        receiveFromWire(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
        break;
    case TELNET_EV_SEND: WireOut.append(event->data.buffer, event->data.size); break;
    case TELNET_EV_ERROR: markEnded(); break;
    default: break;
    }
}

// BINARY both ways so that 8-bit Shift-JIS passes; the host may echo and
// suppress go-ahead; everything else is refused.
constexpr telnet_telopt_t TelnetOptions[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                             {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                             {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                                             {-1, 0, 0}};

void writeWire() {
    while (!WireOut.empty() && Fd >= 0) {
        ssize_t n = ::write(Fd, WireOut.data(), WireOut.size());
        if (n > 0) {
            WireOut.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        markEnded();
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

void fillReceiveRing() {
    if (ReadingStopped || Ended || Fd < 0) return;
    uint8_t block[4096];
    for (;;) {
        // Conversions and telnet only shrink the data, except the mark for a
        // single bad byte, which takes two.
        std::size_t room = ReceiveRing.space();
        if (Charset != WireCharset::Cp932) room /= 2;
        room = std::min(room, sizeof block);
        if (room == 0) return;
        ssize_t n = ::read(Fd, block, room);
        if (n > 0) {
            if (Telnet != nullptr)
                telnet_recv(Telnet, reinterpret_cast<char*>(block), static_cast<std::size_t>(n));
            else
                receiveFromWire(block, static_cast<std::size_t>(n));
            if (ReadingStopped || static_cast<std::size_t>(n) < room) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        markEnded(); // EOF, hang-up (EIO on a terminal), reset connection
        return;
    }
}

void checkInherited() {
    if (LineOpen) return;
    const char* value = std::getenv("CHAT3_LINE_FD");
    if (value == nullptr) return;
    char* end = nullptr;
    long fd = std::strtol(value, &end, 10);
    if (end == value || *end != 0 || fd < 0 || fd > 65535 ||
        ::fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return; // shared layer, but no line: receiving finds nothing, sending is fatal
    Fd = static_cast<int>(fd);
    Kind = LineKind::Inherited;
    LineOpen = true;
    Owner = false;
    SavedFdFlags = ::fcntl(Fd, F_GETFL);
    if (SavedFdFlags >= 0) ::fcntl(Fd, F_SETFL, SavedFdFlags | O_NONBLOCK);
}

void splitCharset(std::string& value) {
    Charset = WireCharset::Cp932;
    std::size_t at = value.rfind(",charset=");
    if (at == std::string::npos) return;
    std::string name = value.substr(at + 9);
    value.resize(at);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "UTF-8" || name == "UTF8")
        Charset = WireCharset::Utf8;
    else if (name == "EUC-JP" || name == "EUCJP")
        Charset = WireCharset::EucJp;
    else if (name == "CP932" || name == "SHIFT_JIS" || name == "SJIS")
        Charset = WireCharset::Cp932;
    else
        cannotOpenFatal();
}

void openConverters() {
    WireInPending.clear();
    SjisOutPending.clear();
    if (Charset == WireCharset::Cp932) return;
    const char* wire = Charset == WireCharset::Utf8 ? "UTF-8" : "EUC-JP";
    if (FromWire != reinterpret_cast<iconv_t>(-1)) iconv_close(FromWire);
    if (ToWire != reinterpret_cast<iconv_t>(-1)) iconv_close(ToWire);
    FromWire = iconv_open("CP932", wire);
    ToWire = iconv_open(wire, "CP932");
    if (FromWire == reinterpret_cast<iconv_t>(-1) || ToWire == reinterpret_cast<iconv_t>(-1))
        cannotOpenFatal();
}

int connectTcp(const std::string& address) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &results) != 0) return -1;
    int fd = -1;
    for (addrinfo* ai = results; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            if (::poll(&p, 1, 10000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                break;
        }
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(results);
    return fd;
}

void programDevice(int fd, bool keepFormat) {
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
    if (tcsetattr(fd, TCSANOW, &modes) != 0) cannotOpenFatal();
    int bits = TIOCM_RTS | (SerialConfig.raiseDtr ? TIOCM_DTR : 0);
    ::ioctl(fd, TIOCMBIS, &bits);
    if (!SerialConfig.raiseDtr) {
        int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIC, &dtr);
    }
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

void openLineNow(bool keepFormat) {
    checkInherited();
    if (LineOpen || serviceUsers() > 1) return;
    if (!SerialSettingsLoaded) loadSerialDefaults();
    releaseDevice(true); // a port closed earlier but never restored
    const char* variable = SerialConfig.portIndex == 0 ? "CHAT3_PORT0" : "CHAT3_PORT1";
    const char* found = std::getenv(variable);
    std::string value =
        found != nullptr && *found != 0
            ? std::string(found)
            : std::string(SerialConfig.portIndex == 0 ? "/dev/ttyS0" : "/dev/ttyS1");
    splitCharset(value);
    int fd = -1;
    if (value.rfind("tcp:", 0) == 0) {
        fd = connectTcp(value.substr(4));
        if (fd < 0) cannotOpenFatal();
        Kind = LineKind::Tcp;
    } else if (value.rfind("telnet:", 0) == 0) {
        fd = connectTcp(value.substr(7));
        if (fd < 0) cannotOpenFatal();
        Kind = LineKind::Telnet;
        Telnet = telnet_init(TelnetOptions, onTelnetEvent, 0, nullptr);
        if (Telnet == nullptr) cannotOpenFatal();
    } else {
        fd = ::open(value.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || tcgetattr(fd, &SavedModes) != 0) {
            if (fd >= 0) ::close(fd);
            cannotOpenFatal();
        }
        DeviceStateSaved = true;
        ModemBitsSaved = ::ioctl(fd, TIOCMGET, &SavedModemBits) == 0;
        DeviceFd = fd;
        Kind = LineKind::Device;
        programDevice(fd, keepFormat);
    }
    openConverters();
    Fd = fd;
    LineOpen = true;
    Owner = true;
    Ended = false;
    EndNoticePending = false;
    ReadingStopped = false;
    ReceiveRing.clear();
    SendRing.clear();
    WireOut.clear();
    LineErrorFlags = 0;
    CallsSinceRead = 0;
    if (Telnet != nullptr) {
        telnet_negotiate(Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
        writeWire();
    }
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
    openLineNow(false);
}
void openSerialLineKeepingFormat() {
    openLineNow(true);
}

void closeSerialLine(int keepModemSignals) {
    checkInherited();
    if (!LineOpen || !Owner) return;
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
    if (Telnet != nullptr) {
        telnet_free(Telnet);
        Telnet = nullptr;
    }
    Fd = -1;
    Kind = LineKind::None;
    LineOpen = false;
    Owner = false;
    Ended = false;
    EndNoticePending = false;
    ReceiveRing.clear();
    SendRing.clear();
    WireOut.clear();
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
        Fd = -1;
        LineOpen = false;
        Owner = false;
    }
    releaseDevice(true);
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

std::size_t receiveAvailable(uint8_t* area, std::size_t max) {
    checkInherited();
    // A run may take what many single calls took: the descriptor is read
    // whenever the ring holds less than a run, so that it never runs dry
    // while the wire has more.
    if (ReceiveRing.count < max) CallsSinceRead = ReadEveryCalls;
    serviceLine();
    std::size_t count = std::min(max, ReceiveRing.count);
    // Copied out first (at most two pieces), then cut back to whole characters.
    std::size_t first = std::min(count, ReceiveRing.size - ReceiveRing.head);
    std::memcpy(area, ReceiveRing.bytes + ReceiveRing.head, first);
    std::memcpy(area + first, ReceiveRing.bytes, count - first);
    std::size_t taken = 0;
    while (taken < count) {
        uint8_t byte = area[taken];
        if (isLeadByte(byte)) {
            if (taken + 2 > count) break; // its trail is not here yet, or does not fit
            taken += 2;
            continue;
        }
        ++taken;
        if (byte == 0x1B || byte == '\n') break;
    }
    if (taken == 0) return 0;
    ReceiveRing.head = (ReceiveRing.head + taken) % ReceiveRing.size;
    ReceiveRing.count -= taken;
    if (ReadingStopped && ReceiveRing.count <= ReceiveLowMark) ReadingStopped = false;
    LastReceived = area[taken - 1];
    return taken;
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

bool takeLineEndNotice() {
    if (!EndNoticePending) return false;
    EndNoticePending = false;
    return true;
}

} // namespace chat3::services
