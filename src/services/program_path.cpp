// The path of the running executable, from which the program finds the files
// that are installed beside it.
#include "services/file_services.h"

#include <unistd.h>

#include <array>

namespace chat3::services {

std::string programPath() {
    std::array<char, 4096> buffer{};
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return sjis::fromUtf8(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

} // namespace chat3::services
