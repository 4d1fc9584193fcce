// chat3.conf bytes: any text is parsed whole or refused with "PATH:LINE:"
// and a reason; what is taken keeps the file's rules.
#include "app/config_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ConfigFile config;
    std::string error;
    if (!parseConfigText(text, "f.conf", config, error)) {
        if (!error.starts_with("f.conf:")) std::abort();
        for (char c : error)
            if (static_cast<uint8_t>(c) < 0x20) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < config.profiles.size(); ++i) {
        const HostProfile& profile = config.profiles[i];
        if (profile.name.empty() || profile.lineNumber < 1) std::abort();
        for (std::size_t j = 0; j < i; ++j)
            if (config.profiles[j].name == profile.name) std::abort();
    }
    return 0;
}
