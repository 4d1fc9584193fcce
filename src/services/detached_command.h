// Commands the program starts and never waits for (the notify command): each
// runs with /bin/sh -c in a session of its own, away from the terminal and the
// line, and only a few run at once, so a command that hangs or a flood of
// them never holds up the chat or fills the process table.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chat3::services {

// How many may run at once, each counted until the last process it started
// has ended; a command started beyond that is dropped.
constexpr int MaxDetachedCommands = 4;

// Starts `command` (UTF-8) with the program's environment plus `variables`
// (NAME, value; a name already there is replaced). Standard input, output and
// error are /dev/null. False when it was dropped or could not be started.
bool startDetachedCommand(std::string_view command,
                          const std::vector<std::pair<std::string, std::string>>& variables);
// Collects the commands that have ended; cheap when none runs.
void reapDetachedCommands();
// How many are running (as far as the last reap knows).
int runningDetachedCommands();

} // namespace chat3::services
