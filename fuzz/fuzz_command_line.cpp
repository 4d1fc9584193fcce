// The command line: any arguments are either parsed into option values or
// refused with one of the fatal messages of the options.
#include "fuzz_support.h"

#include "app/command_line.h"
#include "app/environment.h"

#include <unistd.h>

#include <string>
#include <vector>

using namespace chat3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    // Relative paths of /E land in the scratch directory.
    if (chdir(fuzzing::scratchDirectory().c_str()) != 0) return 0;
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        // Arguments as the shell passes them (UTF-8), separated by NUL.
        std::vector<std::string> words{"chat3"};
        std::size_t start = 0;
        while (start <= bytes.size()) {
            std::size_t end = bytes.find('\0', start);
            if (end == std::string_view::npos) end = bytes.size();
            words.emplace_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        setCommandLine(static_cast<int>(words.size()), argv.data());
    } else {
        CommandLine.assign(bytes);
    }
    if (usageRequested(CommandLine)) return 0;
    try {
        parseOptions();
        fillEnvironmentDefaults(EnvironmentRecord, 0);
        applyOptionOverrides();
        if (EnvironmentRecord.backlogLines < 25) std::abort();
    } catch (const fuzzing::FatalMessage&) {
    }
    return 0;
}
