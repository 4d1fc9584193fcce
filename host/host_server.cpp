// The wire side of the demo host: pseudo-terminal, TCP and telnet listeners, the poll loop.
// Everything is non-blocking and single-threaded; the loop sleeps in ppoll() until a byte,
// a writable socket, the next step of the room or a signal wakes it.
#include "host_server.h"

#include "chat_room.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace chat3::host {

namespace {

struct Connection {
    int fd = -1;
    telnet_t* telnet = nullptr;
    std::string wireOut; // bytes ready for the descriptor, telnet-escaped where needed
    bool broken = false;
};

struct Listener {
    int fd = -1;
    ClientKind kind = ClientKind::Tcp;
};

// The pseudo-terminal has one client at a time: whoever has its slave side open.
struct PtyLine {
    int master = -1;
    bool open = false;
    int slot = -1;
    long long hungUpAt = -1; // when its last user hung up
};

Connection Connections[MaxClients];
std::vector<Listener> Listeners;
PtyLine Pty;
volatile std::sig_atomic_t StopSignal = 0;

// While nobody has the slave side open, the master gives no event for an open, so the
// host looks again this often.
constexpr int PtyCheckMs = 200;
// A terminal that closes and reopens its line (to change the speed) is back within this
// time, so the host waits that long before it takes a hang-up as the end of the session.
constexpr long long PtyGraceMs = 1000;
// A stuck reader may hold this much beyond its outbox before it is dropped.
constexpr std::size_t MaxWireOut = 2 * MaxOutbox;

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void onSignal(int) {
    StopSignal = 1;
}

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void onTelnetEvent(telnet_t*, telnet_event_t* event, void* userData) {
    auto slot = static_cast<int>(reinterpret_cast<std::intptr_t>(userData));
    Connection& connection = Connections[slot];
    switch (event->type) {
    case TELNET_EV_DATA:
        if (Room.clients[slot].inUse)
            receiveBytes(slot, std::string_view(event->data.buffer, event->data.size));
        break;
    case TELNET_EV_SEND: connection.wireOut.append(event->data.buffer, event->data.size); break;
    case TELNET_EV_ERROR: connection.broken = true; break;
    default: break;
    }
}

int openListener(int port, ClientKind kind) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 8) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        std::fprintf(stderr, "chat3-host: port %d: %s\n", port, std::strerror(errno));
        close(fd);
        return -1;
    }
    Listeners.push_back({fd, kind});
    std::printf("CHAT3_PORT0=%s:127.0.0.1:%d\n", kind == ClientKind::Telnet ? "telnet" : "tcp",
                ntohs(address.sin_port));
    return 0;
}

int openPty() {
    Pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Pty.master < 0 || grantpt(Pty.master) < 0 || unlockpt(Pty.master) < 0) {
        std::fprintf(stderr, "chat3-host: pseudo-terminal: %s\n", std::strerror(errno));
        return -1;
    }
    const char* path = ptsname(Pty.master);
    // The line is made raw before the client opens it: with the default modes the slave
    // would echo the host's own output back to it and turn CR into LF.
    int slave = path ? open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios modes{};
    if (slave < 0 || tcgetattr(slave, &modes) < 0) {
        std::fprintf(stderr, "chat3-host: pseudo-terminal: %s\n", std::strerror(errno));
        if (slave >= 0) close(slave);
        return -1;
    }
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
    close(slave);
    std::printf("CHAT3_PORT0=%s\n", path);
    return 0;
}

void writePending(int fd, std::string& pending, bool& broken) {
    while (!pending.empty()) {
        ssize_t written = fd == Pty.master ? write(fd, pending.data(), pending.size())
                                           : send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (written > 0) {
            pending.erase(0, static_cast<std::size_t>(written));
        } else {
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) broken = true;
            return;
        }
    }
}

// Moves what the room queued into the wire buffers and writes as much as the descriptors take.
void flushOutput() {
    for (int slot = 0; slot < MaxClients; ++slot) {
        ClientSlot& client = Room.clients[slot];
        Connection& connection = Connections[slot];
        if (!client.inUse || connection.fd < 0) continue;
        if (client.overflowed) connection.broken = true;
        if (!client.outbox.empty()) {
            if (connection.telnet) {
                telnet_send(connection.telnet, client.outbox.data(), client.outbox.size());
            } else {
                connection.wireOut += client.outbox;
            }
            client.outbox.clear();
        }
        writePending(connection.fd, connection.wireOut, connection.broken);
        if (connection.wireOut.size() > MaxWireOut) connection.broken = true;
    }
}

void closeConnection(int slot) {
    Connection& connection = Connections[slot];
    if (connection.telnet) telnet_free(connection.telnet);
    if (connection.fd >= 0 && connection.fd != Pty.master) close(connection.fd);
    connection = Connection{};
    if (slot == Pty.slot) {
        Pty.slot = -1;
        Pty.open = false;
    }
    leaveClient(slot);
}

void acceptClients(const Listener& listener) {
    for (;;) {
        int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int slot = joinClient(listener.kind, "");
        if (slot < 0) {
            std::string full = sjis("*** 満員です。また後でどうぞ ***\r\n");
            if (Room.options.utf8Wire) full = utf8FromSjis(full);
            (void)!send(fd, full.data(), full.size(), MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        Connection& connection = Connections[slot];
        connection.fd = fd;
        if (listener.kind == ClientKind::Telnet) {
            connection.telnet =
                telnet_init(TelnetOptions, onTelnetEvent, 0,
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)));
            if (!connection.telnet) {
                connection.broken = true;
                continue;
            }
            telnet_negotiate(connection.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
            telnet_negotiate(connection.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
            telnet_negotiate(connection.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
            telnet_negotiate(connection.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
        }
    }
}

// Reads what one connection has; false when it has ended.
bool readConnection(int slot) {
    Connection& connection = Connections[slot];
    char buffer[4096];
    // A few reads per turn, so that one flooding client cannot starve the others.
    for (int round = 0; round < 4; ++round) {
        ssize_t count = read(connection.fd, buffer, sizeof buffer);
        if (count > 0) {
            if (connection.telnet) {
                telnet_recv(connection.telnet, buffer, static_cast<std::size_t>(count));
            } else {
                receiveBytes(slot, std::string_view(buffer, static_cast<std::size_t>(count)));
            }
            if (connection.broken || !Room.clients[slot].inUse) return false;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false; // EOF, or EIO when the slave side of the pseudo-terminal was closed
    }
    return true;
}

// True when someone has the slave side of the pseudo-terminal open.
bool ptySlaveOpen() {
    pollfd probe{Pty.master, POLLIN, 0};
    return poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP);
}

void openPtyClient(const ServerOptions& options) {
    int slot = joinClient(ClientKind::Pty, options.ptyHandle);
    if (slot < 0) return;
    Pty.hungUpAt = -1;
    Pty.open = true;
    Pty.slot = slot;
    Connections[slot].fd = Pty.master;
}

void shutDown() {
    broadcastLine(noticeLine(sjis("ホストを終了します")));
    flushOutput();
    for (int slot = 0; slot < MaxClients; ++slot) {
        Connection& connection = Connections[slot];
        if (connection.telnet) telnet_free(connection.telnet);
        if (connection.fd >= 0 && connection.fd != Pty.master) close(connection.fd);
        connection = Connection{};
    }
    for (const Listener& listener : Listeners) close(listener.fd);
    Listeners.clear();
    if (Pty.master >= 0) close(Pty.master);
    Pty = PtyLine{};
}

} // namespace

int runServer(const ServerOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The stop signals are only let through inside ppoll(), so one that arrives while the
    // loop is busy is never lost between the check and the sleep.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    if (options.usePty && openPty() < 0) return 1;
    if (options.tcpPort >= 0 && openListener(options.tcpPort, ClientKind::Tcp) < 0) return 1;
    if (options.telnetPort >= 0 && openListener(options.telnetPort, ClientKind::Telnet) < 0)
        return 1;
    std::fflush(stdout);

    long long nextStep = nowMs() + Room.options.paceMs;
    std::vector<pollfd> fds;
    std::vector<int> fdSlots;
    while (!StopSignal) {
        if (options.usePty && !Pty.open && ptySlaveOpen()) openPtyClient(options);
        flushOutput();
        for (int slot = 0; slot < MaxClients; ++slot)
            if (Connections[slot].fd >= 0 && Connections[slot].broken) {
                if (slot == Pty.slot) Pty.hungUpAt = nowMs();
                closeConnection(slot);
            }
        if (Pty.hungUpAt >= 0 && !Pty.open && !options.stay && nowMs() - Pty.hungUpAt >= PtyGraceMs)
            break;

        fds.clear();
        fdSlots.clear();
        for (const Listener& listener : Listeners) {
            fds.push_back({listener.fd, POLLIN, 0});
            fdSlots.push_back(-1);
        }
        for (int slot = 0; slot < MaxClients; ++slot) {
            const Connection& connection = Connections[slot];
            if (connection.fd < 0) continue;
            short events = POLLIN;
            if (!connection.wireOut.empty()) events |= POLLOUT;
            fds.push_back({connection.fd, events, 0});
            fdSlots.push_back(slot);
        }
        long long wait = nextStep - nowMs();
        if (wait < 0) wait = 0;
        if (options.usePty && !Pty.open && wait > PtyCheckMs) wait = PtyCheckMs;
        timespec timeout{static_cast<time_t>(wait / 1000),
                         static_cast<long>(wait % 1000) * 1000000};
        int ready = ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "chat3-host: poll: %s\n", std::strerror(errno));
            break;
        }
        if (StopSignal) break;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int slot = fdSlots[i];
            if (slot < 0) {
                for (const Listener& listener : Listeners)
                    if (listener.fd == fds[i].fd) acceptClients(listener);
                continue;
            }
            if (Connections[slot].fd != fds[i].fd) continue;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!readConnection(slot)) Connections[slot].broken = true;
            }
        }
        long long now = nowMs();
        if (now >= nextStep) {
            nextStep += tickRoom();
            // After a long stall (a suspended process) the room does not race to catch up.
            if (nextStep < now) nextStep = now + Room.options.paceMs;
        }
    }
    shutDown();
    return 0;
}

} // namespace chat3::host
