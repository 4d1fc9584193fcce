// HANDLE.TXT: any bytes load as at most the table's address names, each at
// most 20 columns, and the addressing test runs over them.
#include "fuzz_support.h"

#include "logging/member_options.h"
#include "screen/canned_messages.h"
#include "traffic/receive_path.h"

#include <cstdlib>

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    fuzzing::writeScratchFile("HANDLE.TXT", data, size);
    try {
        loadAddressNames();
    } catch (const fuzzing::FatalMessage& fatal) {
        // Only an overlong line ends the program; the file is closed again.
        if (!fuzzing::isOverlongLineMessage(fatal)) std::abort();
        closeLines();
        return 0;
    }
    if (AddressNameCount > AddressNamesMax) std::abort();
    for (int i = 0; i < AddressNameCount; ++i)
        if (AddressNames[i].size() > 20) std::abort();
    EnvironmentRecord.highlightOwnAddressed = 1;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    addressedToUser(text.substr(0, 256));
    return 0;
}
