// Function 36, the settings menu "環境変更": nine items through which the
// settings record changes while the program runs, each taking effect at once.
#pragma once

namespace chat3 {

// Function 36: runs the menu until it is cancelled.
void settingsMenu();

} // namespace chat3
