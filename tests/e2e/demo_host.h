// chat3-host as a child process of a test, ended with SIGTERM afterwards. Its
// first output line names the line it serves: "CHAT3_PORT0=VALUE".
#pragma once

#include "harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Spawns the host with its standard output in a pipe, picks the announced value out of that pipe,
// and on destruction signals the child and waits for its exit. The constructor keeps the read end
// for line(), which consumes what it reads, so call that once and keep the result.
extern char** environ;

namespace chat3::e2e {

class DemoHostProcess {
public:
    explicit DemoHostProcess(std::vector<std::string> arguments) {
        int out[2];
        // Close-on-exec drops both ends in the child; the duplicate on descriptor 1 lacks the flag
        // and stays open.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = std::string(CHAT3_BINARY_DIR) + "/chat3-host";
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        // These pointers lead into the strings of arguments, so the vector must not change before
        // the spawn.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, read() can return 0 once the child exits, which ends
        // the loop in line() early.
        close(out[1]);
        if (failed != 0) throw std::runtime_error("cannot start " + program);
        output_ = out[0];
    }
    ~DemoHostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    DemoHostProcess(const DemoHostProcess&) = delete;
    DemoHostProcess& operator=(const DemoHostProcess&) = delete;

    // The VALUE of the first line it printed, or "" when none came in time.
    std::string line() {
        std::string printed;
        auto deadline = std::chrono::steady_clock::now() + DefaultTimeout;
        while (printed.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd readable{output_, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is checked even while the host is
            // silent.
            if (poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<size_t>(n));
        }
        const std::string prefix = "CHAT3_PORT0=";
        size_t end = printed.find('\n');
        if (end == std::string::npos || !printed.starts_with(prefix)) return "";
        // For "CHAT3_PORT0=abc" the prefix size is 12 and end is 15, which leaves the 3 characters
        // "abc".
        return printed.substr(prefix.size(), end - prefix.size());
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace chat3::e2e
