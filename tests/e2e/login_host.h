// A host of the test's own on a loopback TCP port that asks for a login as a BBS does: it sends
// "login: ", waits for the name and CR, sends "Password: ", waits for the password and CR, then
// "Welcome" or its refusal. It can stop listening (tries are refused), listen again on the same
// port, reset a connection (RST) or close it in order (FIN). Its descriptors are pumped with the
// program's terminal, so it answers while the test waits on the screen.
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

class LoginHost {
public:
    LoginHost(std::string name, std::string password) : name_(name), password_(password) {
        listen();
    }
    // The program's terminal is gone by now: the descriptors are only closed.
    ~LoginHost() {
        if (peer_ >= 0) close(peer_);
        stopListening();
    }
    LoginHost(const LoginHost&) = delete;
    LoginHost& operator=(const LoginHost&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // What the host answers a wrong password with.
    std::string refusal = "Login incorrect";

    // Listens on the port of the first listen, so that the program finds it again.
    void listen() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("login host: ") + strerror(errno));
        port_ = ntohs(address.sin_port);
    }
    // From now on the program's tries are refused.
    void stopListening() {
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

    // Waits for the program's connection and greets it with the login prompt.
    testing::AssertionResult accept(Terminal& terminal, Milliseconds timeout = DefaultTimeout) {
        auto connected = terminal.waitFor(
            [&] {
                peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                return peer_ >= 0;
            },
            timeout, "the program to connect");
        if (!connected) return connected;
        terminal_ = &terminal;
        state_ = State::Name;
        pending_.clear();
        ++connections_;
        terminal.watch(peer_, [this](std::string_view bytes) { onBytes(bytes); });
        send("login: ");
        return connected;
    }
    // Waits until the program has logged in (the host said "Welcome").
    testing::AssertionResult loggedIn(Milliseconds timeout = DefaultTimeout) {
        return terminal_->waitFor([&] { return state_ == State::In; }, timeout,
                                  "the program to log in");
    }
    testing::AssertionResult refused(Milliseconds timeout = DefaultTimeout) {
        return terminal_->waitFor([&] { return state_ == State::Refused; }, timeout,
                                  "the host to refuse the login");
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
            if (n <= 0)
                throw std::runtime_error(std::string("login host send: ") + strerror(errno));
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    // Ends the connection with a reset, as a host that crashed or a network that failed.
    void reset() {
        if (peer_ < 0) return;
        linger abort{1, 0};
        setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closePeer();
    }
    // Ends the connection in order, as a host that says goodbye.
    void closeInOrder() {
        if (peer_ < 0) return;
        ::shutdown(peer_, SHUT_WR);
        closePeer();
    }
    // True once the program closed its end of the current connection.
    bool peerClosed() {
        if (peer_ < 0) return true;
        char byte;
        ssize_t n = ::recv(peer_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0;
    }

    const std::string& received() const { return received_; }
    int connections() const { return connections_; }

private:
    enum class State { None, Name, Password, In, Refused };

    void onBytes(std::string_view bytes) {
        received_.append(bytes);
        pending_.append(bytes);
        for (std::size_t end; (end = pending_.find('\r')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!pending_.empty() && pending_.front() == '\n') pending_.erase(0, 1);
            if (state_ == State::Name) {
                send(line + "\r\nPassword: ");
                state_ = line == name_ ? State::Password : State::Refused;
            } else if (state_ == State::Password) {
                // The password is not echoed, as every host does.
                if (line == password_) {
                    send("\r\nWelcome\r\n");
                    state_ = State::In;
                } else {
                    send("\r\n" + refusal + "\r\n");
                    state_ = State::Refused;
                }
            }
        }
    }
    void closePeer() {
        if (peer_ < 0) return;
        if (terminal_ != nullptr) terminal_->unwatch(peer_);
        close(peer_);
        peer_ = -1;
    }

    std::string name_;
    std::string password_;
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    int connections_ = 0;
    State state_ = State::None;
    Terminal* terminal_ = nullptr;
    std::string received_;
    std::string pending_;
};

} // namespace chat3::e2e

#include <filesystem>
#include <fstream>

namespace chat3::e2e {

// The user's chat3.conf (UTF-8, as the user writes it) in the run's home directory.
inline void writeConfigFile(Chat3Run& chat, const std::string& text) {
    std::filesystem::path folder = std::filesystem::path(chat.directory()) / "home/.config/chat3";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "chat3.conf", std::ios::binary) << text;
}

inline std::string configFilePath(Chat3Run& chat) {
    return chat.directory() + "/home/.config/chat3/chat3.conf";
}

// A file the user keeps a password in, with the mode given.
inline std::string writeSecretFile(Chat3Run& chat, const std::string& password, int mode) {
    std::string path = chat.directory() + "/home/bbs.pass";
    std::ofstream(path, std::ios::binary) << password << "\n";
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
    return path;
}

// The profile of the BBS host: its line, the login with the password from `passwordFile`,
// and the text with which it refuses a login.
inline std::string bbsProfile(const LoginHost& host, const std::string& passwordFile) {
    return "# the BBS\n"
           "[bbs]\n"
           "line = tcp:" +
           host.address() +
           "\n"
           "login = \"login:\" \"guest\" \"Password:\" \"<file:" +
           passwordFile +
           ">\"\n"
           "fail = \"Login incorrect\"\n";
}

} // namespace chat3::e2e
