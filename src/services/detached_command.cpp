// Detached commands through posix_spawn: no copy of the program's memory is
// made, and the child starts with default signal handling, an empty signal
// mask, a session of its own (so neither the terminal's hang-up nor its keys
// reach it) and no descriptor of the program but /dev/null on 0, 1 and 2 (a
// command that outlived the program must not keep the line or the settings
// lock open). A command's slot is free again only once nothing of its
// session is left: a command that puts a child in the background ends at
// once, and counting only the shell would let every remark leave one more
// process behind.
#include "services/detached_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace chat3::services {

namespace {

// The session leader's pid is also the session's process group, which the
// system keeps from being reused while any process of the group is left.
struct Slot {
    pid_t group = 0;
    bool reaped = false; // the shell itself has been collected
};
std::array<Slot, MaxDetachedCommands> Running{};

bool nameOf(const char* entry, std::string_view name) {
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

} // namespace

void reapDetachedCommands() {
    for (Slot& slot : Running) {
        if (slot.group <= 0) continue;
        if (!slot.reaped) {
            int status = 0;
            pid_t done = ::waitpid(slot.group, &status, WNOHANG);
            slot.reaped = done == slot.group || (done < 0 && errno == ECHILD);
        }
        // A process of the group that changed its user still counts.
        if (slot.reaped && ::kill(-slot.group, 0) != 0 && errno == ESRCH) slot = Slot{};
    }
}

int runningDetachedCommands() {
    int count = 0;
    for (const Slot& slot : Running) count += slot.group > 0 ? 1 : 0;
    return count;
}

bool startDetachedCommand(std::string_view command,
                          const std::vector<std::pair<std::string, std::string>>& variables) {
    reapDetachedCommands();
    Slot* slot = nullptr;
    for (Slot& candidate : Running)
        if (candidate.group == 0) slot = &candidate;
    if (slot == nullptr) return false;

    // The values go into the environment, never into the command text, so
    // that nothing a host sends can become shell syntax.
    std::vector<std::string> added;
    for (const auto& [name, value] : variables) added.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& variable : variables)
            replaced = replaced || nameOf(*entry, variable.first);
        if (!replaced) environment.push_back(*entry);
    }
    for (std::string& entry : added) environment.push_back(entry.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string text(command);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* arguments[] = {shell, option, text.data(), nullptr};
    pid_t pid = 0;
    int failed = posix_spawn(&pid, shell, &actions, &attributes, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return false;
    *slot = Slot{pid, false};
    return true;
}

} // namespace chat3::services
