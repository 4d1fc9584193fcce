// CHAT3.KEY bytes: any file is read to its end or refused with one of the
// key file's fatal messages; nothing else may happen.
#include "fuzz_support.h"

#include "app/key_definitions.h"
#include "app/key_dispatch.h"

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    fuzzing::writeScratchFile("CHAT3.KEY", data, size);
    try {
        loadKeyDefinitions();
    } catch (const fuzzing::FatalMessage&) {
    }
    return 0;
}
