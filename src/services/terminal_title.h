// The terminal's window title: whether the terminal takes one, the title the
// program wants shown, written with the next frame, and the user's own title,
// kept on the terminal's title stack while the program runs and given back
// when it leaves full-screen mode.
#pragma once

#include <string_view>

namespace chat3::services {

// Whether the terminal's terminfo entry says it takes a title (tsl or XT).
bool terminalTakesTitle();
// Starts managing the title: the terminal's own is pushed and `title` shown.
// Does nothing where the terminal takes no title.
void startTerminalTitle(std::string_view title);
// The title to show (ASCII); written with the next frame, once however often
// it is set meanwhile.
void setTerminalTitle(std::string_view title);
// Writes the wanted title when it differs from the one shown.
void writePendingTitle();
// Gives the terminal its own title back (pops the stack); the program's is
// shown again after resumeTerminalTitle.
void suspendTerminalTitle();
void resumeTerminalTitle();

} // namespace chat3::services
