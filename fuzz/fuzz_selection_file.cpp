// The selection file: any bytes load into at most the list's entries, each
// cut to its columns, and every entry translates without overflowing.
#include "fuzz_support.h"

#include "screen/canned_messages.h"

#include <cstdlib>

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    std::string path = fuzzing::writeScratchFile("CHAT.SEL", data, size);
    EnvironmentRecord.selectionFile.assign(path);
    SelectionList.selectionStamp = 0; // every input is a changed file
    try {
        loadSelectionFile();
    } catch (const fuzzing::FatalMessage& fatal) {
        // Only an overlong line ends the program; the file is closed again.
        if (!fuzzing::isOverlongLineMessage(fatal)) std::abort();
        closeLines();
        return 0;
    }
    if (SelectionList.selectionCount > SelectionEntries) std::abort();
    for (int i = 0; i < SelectionList.selectionCount; ++i)
        translateSelection(SelectionList.entries[i]);
    return 0;
}
