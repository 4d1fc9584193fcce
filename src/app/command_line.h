// The command line: the usage request checked before anything is touched,
// the options parsed once the program directory is known, and the option
// values written into the environment record so that they persist.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace chat3 {

// The command line as one Shift-JIS text, the arguments joined by blanks.
inline std::string CommandLine;

// The values of /K, /A, /T and /B plus 1 (0 = not given), and the /I port.
struct OptionSlots {
    uint16_t fepControl = 0;
    uint16_t letterSelection = 0;
    uint16_t timeMode = 0;
    uint16_t backlogLines = 0;
    uint16_t port = 0;
};
inline constinit OptionSlots OptionValues;
// 1 with /F: lines are fed back into the receive path instead of sent.
inline uint16_t OfflineMode = 0;
// The handle-delimiter patterns given after /H.
inline constinit ShortText HandleOptionText;

// Takes the arguments of main() (UTF-8) as the Shift-JIS command line.
void setCommandLine(int argc, char** argv);
// True when the command line asks for the usage text (a trailing "?"), the
// help (--help) or the version (--version) instead of a start.
bool usageRequested(std::string_view commandLine);
// The usage text as written to standard output, in Shift-JIS with CR LF.
std::string usageText();
// Prints what usageRequested asks for and ends the process with code 0.
void checkUsageRequest();
// Parses the options; errors end the program through fatalError.
void parseOptions();
// The validity rule of handle-delimiter lists (the one the pattern list
// itself is parsed with): at most 10 words of at most 10 bytes, the last of
// at least 2 characters.
bool patternListValid(std::string_view text);
// Writes the option values into the environment record.
void applyOptionOverrides();

} // namespace chat3
