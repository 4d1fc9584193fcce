// A host of the test's own on a loopback TCP port, for the network forms of the line: it
// accepts the program's connection, records every byte the program sends and sends what the
// test gives it. Its descriptors are pumped along with the program's terminal, so it is declared
// before that terminal and outlives it.
#pragma once

#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace chat3::e2e {

class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("loopback server: ") + strerror(errno));
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        if (peer_ >= 0) close(peer_);
        close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits for the program's connection; from then on its bytes are recorded.
    testing::AssertionResult accept(Terminal& terminal) {
        auto connected = terminal.waitFor(
            [&] {
                peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                return peer_ >= 0;
            },
            DefaultTimeout, "the program to connect");
        if (!connected) return connected;
        terminal_ = &terminal;
        terminal.watch(peer_, [this](std::string_view bytes) { received_.append(bytes); });
        return connected;
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(peer_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd writable{peer_, POLLOUT, 0};
                poll(&writable, 1, 1000);
                continue;
            }
            if (n <= 0) throw std::runtime_error(std::string("loopback send: ") + strerror(errno));
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Waits until the bytes sent by the program contain bytes.
    testing::AssertionResult waitForReceived(std::string_view bytes) {
        return terminal_->waitFor([&] { return received_.find(bytes) != std::string::npos; },
                                  DefaultTimeout, "the server to receive the expected bytes");
    }

    const std::string& received() const { return received_; }

    // Closes the connection as a host that hangs up.
    void hangUp() {
        terminal_->unwatch(peer_);
        close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    Terminal* terminal_ = nullptr;
    std::string received_;
};

} // namespace chat3::e2e
