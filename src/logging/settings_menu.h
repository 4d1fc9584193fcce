// Function 36, the settings menu "環境変更": nine items through which the
// settings record changes while the program runs, each taking effect at once.
#pragma once

#include <string_view>

namespace chat3 {

// Function 36: runs the menu until it is cancelled.
void settingsMenu();

// What an item does with the value chosen in its own list (chosen >= 1), at
// once: 3 echo, 4 mouse, 7 recording, 8 command display, 9 bell.
void applySettingChoice(int item, int chosen);
// Item 1 confirmed: the log moves to the new directory.
void applyLogDirectory(std::string_view path);
// Item 2 confirmed: the selection file is loaded afresh.
void applySelectionFile(std::string_view path);

} // namespace chat3
