// Running a command line through the user's shell (COMSPEC, else SHELL, else
// /bin/sh) with the terminal in its normal mode meanwhile.
#pragma once

#include <string_view>

namespace chat3::services {

// Runs "-c TEXT", or an interactive shell for an empty line; returns the exit
// status, or -1 with ServiceErrorText when it could not run. Full-screen mode
// is left while it runs and put back as it was found.
int runCommand(std::string_view commandLine);

} // namespace chat3::services
