// Secret files. The checks are made on the descriptor that is read, so that
// a file swapped between a look at its name and the opening is never read.
#include "services/secret_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace chat3::services {

namespace {

// A secret is a short line; more is not read.
constexpr std::size_t SecretLineLimit = 4096;

} // namespace

bool readSecretLine(const std::string& path, std::string& line, std::string& why) {
    line.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link, not the file itself" : std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool usable = false;
    if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        why = "it belongs to another user";
    } else if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        why = std::string("others may read or write it (mode ") + mode +
              "); it must be 0600 or stricter";
    } else {
        usable = true;
    }
    if (!usable) {
        ::close(fd);
        return false;
    }
    // One byte more than a line may hold tells a line that is too long from
    // one that just fits.
    char buffer[SecretLineLimit + 1];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            explicit_bzero(buffer, sizeof buffer);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (memchr(buffer, '\n', size) != nullptr) break;
    }
    ::close(fd);
    std::size_t end = 0;
    while (end < size && buffer[end] != '\n') ++end;
    if (end > SecretLineLimit) {
        // Sending the line cut short would be a wrong password, tried on the host.
        why = "its first line is longer than " + std::to_string(SecretLineLimit) + " bytes";
        explicit_bzero(buffer, sizeof buffer);
        return false;
    }
    if (end > 0 && buffer[end - 1] == '\r') --end;
    line.assign(buffer, end);
    explicit_bzero(buffer, sizeof buffer);
    return true;
}

void wipeSecret(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

} // namespace chat3::services
