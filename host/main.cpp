// Entry point of chat3-host, the demo chat-room host: reads the options, sets up the room
// and runs the server until it is stopped.
#include "chat_room.h"
#include "host_server.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Turns the command line into a RoomOptions and a ServerOptions, hands the first to resetRoom and
// the second to runServer, and exits with what runServer returns. Options are read from left to
// right, so a repeated option replaces its earlier value, and the first bad one ends the run with
// status 2 before the room is set up. Choices that depend on several options together, such as
// falling back to the pseudo-terminal, wait until the loop is over.
const char* const Usage =
    "Usage: chat3-host [options]\n"
    "A demo chat-room host for chat3. It serves a pseudo-terminal and/or loopback TCP\n"
    "ports (127.0.0.1 only) and prints the value to give chat3 in CHAT3_PORT0 on stdout,\n"
    "one line per line served, e.g. CHAT3_PORT0=/dev/pts/7 or CHAT3_PORT0=tcp:127.0.0.1:4000.\n"
    "\n"
    "  --pty            serve a pseudo-terminal (the default when no port is given)\n"
    "  --tcp PORT       serve plain TCP on PORT (0: any free port, printed)\n"
    "  --telnet PORT    serve telnet on PORT (BINARY both ways, WILL ECHO, WILL SGA)\n"
    "  --handle NAME    handle of the pseudo-terminal's user (default guestN)\n"
    "  --members N      number of simulated members, 0..10 (default 5)\n"
    "  --quiet          no simulated members\n"
    "  --pace MS        the members speak about every MS milliseconds (default 2000)\n"
    "  --seed N         deterministic run: fixed random numbers and a simulated clock\n"
    "                   that starts at 21:00 and advances with the pace\n"
    "  --charset CS     CP932 (default, also SHIFT_JIS) or UTF-8 on the wire\n"
    "  --stay           keep running when the pseudo-terminal's user hangs up\n"
    "  --help           show this text\n"
    "\n"
    "Every client starts as guestN; \"/NAME handle\" changes the handle. Remarks are\n"
    "broadcast as [HH:MM:handle]text (handle pattern \"[::]\"). Commands: /ECHO_ON and\n"
    "/ECHO_OFF (echo of the client's own lines, off at first), /U, /U 1, /U 2 (user lists\n"
    "of this room, the lobby and an empty room), /SEND ID text, /PROF ID, /HELP.\n"
    "The host exits on SIGINT or SIGTERM, and when the pseudo-terminal's user hangs up\n"
    "and has not opened it again within a second.\n";

// Accepts text only if strtol consumes all of it: "5x" fails at the x. An empty string needs its
// own test, since strtol stops at its end and yields 0 for it. The caller must rule out null
// first, and must ignore value after a false result, as it is written either way.
bool readNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number fail.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return text[0] != '\0' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// Returns the exit status, so that main can report and leave in one statement. A null argument
// drops the separator too: "bad port" with "70000" prints "bad port: 70000", with null just "bad
// port".
int usageError(const char* message, const char* argument) {
    std::fprintf(stderr, "chat3-host: %s%s%s\n\n%s", message, argument ? ": " : "",
                 argument ? argument : "", Usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace chat3::host;
    RoomOptions room;
    ServerOptions server;
    std::string handle;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Advances the loop's own i, so the value is not read again as an option; call it once per
        // option. At the end of argv it gives null and leaves i alone.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long number = 0;
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (option == "--pty") {
            server.usePty = true;
        } else if (option == "--stay") {
            server.stay = true;
        } else if (option == "--quiet") {
            quiet = true;
        } else if (option == "--tcp" || option == "--telnet") {
            const char* text = value();
            if (!text || !readNumber(text, 0, 65535, number)) return usageError("bad port", text);
            (option == "--tcp" ? server.tcpPort : server.telnetPort) = static_cast<int>(number);
        } else if (option == "--seed") {
            const char* text = value();
            // The upper limit is the largest 32-bit signed number, so it fits a long of any width.
            if (!text || !readNumber(text, 0, 0x7FFFFFFFL, number))
                return usageError("bad seed", text);
            room.seeded = true;
            room.seed = static_cast<std::uint64_t>(number);
        } else if (option == "--pace") {
            const char* text = value();
            if (!text || !readNumber(text, 10, 3600000, number))
                return usageError("bad pace (10..3600000 ms)", text);
            room.paceMs = static_cast<int>(number);
        } else if (option == "--members") {
            const char* text = value();
            if (!text || !readNumber(text, 0, 10, number))
                return usageError("bad member count (0..10)", text);
            room.members = static_cast<int>(number);
        } else if (option == "--handle") {
            const char* text = value();
            if (!text) return usageError("missing handle", nullptr);
            handle = acceptableHandle(sjis(text));
            if (handle.empty()) return usageError("unusable handle", text);
        } else if (option == "--charset") {
            const char* text = value();
            std::string name = text ? text : "";
            // toupper is undefined for negative values, which a plain char can hold for non-ASCII
            // bytes, hence the cast to unsigned char.
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name == "UTF-8" || name == "UTF8") {
                room.utf8Wire = true;
            } else if (name == "CP932" || name == "SHIFT_JIS" || name == "SJIS") {
                room.utf8Wire = false;
            } else {
                return usageError("bad charset (CP932 or UTF-8)", text);
            }
        } else {
            return usageError("unknown option", argv[i]);
        }
    }
    // Done after the loop, so that --quiet wins over --members in either order.
    if (quiet) room.members = 0;
    // A negative port means not requested; 0 is a real request for any free port, so "--tcp 0"
    // alone opens no pseudo-terminal.
    if (!server.usePty && server.tcpPort < 0 && server.telnetPort < 0) server.usePty = true;
    server.ptyHandle = handle;
    if (!room.seeded) {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        // The process ID goes into the upper half, so two hosts started at the same clock tick
        // still get different seeds.
        room.seed = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    }
    resetRoom(room);
    return runServer(server);
}
