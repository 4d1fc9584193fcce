// CHAT.ENV bytes: any image decodes without touching memory it does not own,
// and what the program writes back decodes to the same settings.
#include "app/environment.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    chat3::EnvironmentImage image{};
    if (size > 0) std::memcpy(image.data(), data, size < image.size() ? size : image.size());
    chat3::EnvironmentSettings record = chat3::decodeEnvironment(image);
    chat3::EnvironmentImage written = chat3::encodeEnvironment(record);
    chat3::EnvironmentSettings again = chat3::decodeEnvironment(written);
    if (chat3::encodeEnvironment(again) != written) std::abort();
    return 0;
}
