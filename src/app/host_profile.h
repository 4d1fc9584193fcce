// Host profiles of chat3.conf in use: `chat3 NAME` starts with the profile
// of that section (its line, login steps, refusal text and reopen setting),
// and `chat3 --list` prints the profiles. The file itself is read elsewhere.
#pragma once

#include "app/config_file.h"

#include <string>

namespace chat3 {

// The profile the program was started with; none when the first argument
// named no section.
inline const HostProfile* SelectedProfile = nullptr;

// True when an argument is "--list".
bool listRequested(int argc, char** argv);
// Prints each profile's name, a TAB and its line, one a line in the file's
// order, and ends the process with code 0 when asked for; a file that
// cannot be read ends it with the reason and code 1.
void listProfilesIfAsked(int argc, char** argv);
// The first argument, when it names a section of the file read at start,
// selects that profile and leaves the rest of the command line for the
// options; then the profile takes effect.
void selectProfile(int argc, char** argv);
// Where a reply file `<file:PATH>` is: PATH with "~/" for the home
// directory, or relative to the directory of chat3.conf; empty for a reply
// that names no file.
std::string replyFilePath(const std::string& reply, const std::string& configPath);
// The profile's line, login and reopen setting become the program's.
void applyProfile(const HostProfile& profile);

} // namespace chat3
