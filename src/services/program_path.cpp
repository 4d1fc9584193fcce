// The path of the running executable, from which the program finds the files
// that are installed beside it, and the user's own directories that take the
// settings and logs where the program's directory does not.
#include "services/file_services.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace chat3::services {

std::string programPath() {
    std::array<char, 4096> buffer{};
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return sjis::fromUtf8(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {

// $VARIABLE/chat3/, else $HOME/FALLBACK/chat3/; relative values are ignored,
// as the base directory convention asks.
std::string userDirectory(const char* variable, std::string_view fallback) {
    const char* base = std::getenv(variable);
    std::string directory;
    if (base != nullptr && base[0] == '/') {
        directory = base;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        directory = std::string(home) + "/" + std::string(fallback);
    }
    if (directory.back() != '/') directory += '/';
    std::string text = sjis::fromUtf8(directory + "chat3/");
    // A name that Shift-JIS cannot hold could not be opened again.
    return sjis::toUtf8(text) == directory + "chat3/" ? text : std::string();
}

} // namespace

std::string userConfigDirectory() {
    return userDirectory("XDG_CONFIG_HOME", ".config");
}

std::string userDataDirectory() {
    return userDirectory("XDG_DATA_HOME", ".local/share");
}

} // namespace chat3::services
