// Running chat3 as a user without privileges, for the cases that only such a user meets (a
// directory it may enter but not list, a file it may not write, an installed program whose
// directory it cannot write). Under root the tests make the user chat3-test with useradd and
// start the program through setpriv; any other user already is one and runs it directly.
#pragma once

#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace chat3::e2e {

struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchUser = false; // through setpriv, because the tests run as root
    std::string unavailable; // why there is none: the reason to skip
};

inline constexpr const char* UnprivilegedUserName = "chat3-test";
inline constexpr const char* SetprivProgram = "/usr/bin/setpriv";
inline constexpr const char* UnprivilegedUserLock = "/tmp/chat3-test-user.lock";

inline UnprivilegedUser unprivilegedUser() {
    UnprivilegedUser user;
    if (geteuid() != 0) {
        user.uid = geteuid();
        user.gid = getegid();
        return user;
    }
    if (access(SetprivProgram, X_OK) != 0) {
        user.unavailable = "running as root and setpriv (util-linux) is missing";
        return user;
    }
    // Tests running at the same time must not make the user at once: two useradd side by side
    // can both add it. One lock, which install_user_test.sh takes too, puts them in a row.
    int lock = open(UnprivilegedUserLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (getpwnam(UnprivilegedUserName) == nullptr) {
        std::string command = std::string("useradd --system --no-create-home --shell "
                                          "/usr/sbin/nologin ") +
                              UnprivilegedUserName + " >/dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str());
    }
    if (lock >= 0) close(lock);
    if (const passwd* entry = getpwnam(UnprivilegedUserName)) {
        user.uid = entry->pw_uid;
        user.gid = entry->pw_gid;
        user.switchUser = true;
        return user;
    }
    user.unavailable =
        std::string("running as root and useradd could not make the user ") + UnprivilegedUserName;
    return user;
}

// Gives a tree to the user (everything in it, the top included).
inline void giveTo(const UnprivilegedUser& user, const std::string& top) {
    if (!user.switchUser) return;
    namespace fs = std::filesystem;
    if (lchown(top.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("chown " + top + ": " + strerror(errno));
    if (!fs::is_directory(fs::symlink_status(top))) return;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (lchown(entry.path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("chown " + entry.path().string() + ": " + strerror(errno));
}

// argv to run `program` with `arguments` as the user.
inline std::vector<std::string> commandAs(const UnprivilegedUser& user, const std::string& program,
                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    if (user.switchUser)
        argv = {SetprivProgram, "--reuid=" + std::to_string(user.uid),
                "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The environment Chat3Run gives the program, with HOME and the line named here.
inline std::vector<std::string> programEnvironment(const std::string& home,
                                                   const std::string& line) {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + home,
                                    "PATH=/usr/local/bin:/usr/bin:/bin", "CHAT3_PORT0=" + line};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

} // namespace chat3::e2e
