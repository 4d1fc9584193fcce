// The renderer: copies the screen memory to the terminal through ncursesw,
// owns full-screen mode (alternate screen, raw keyboard), centring, the notice
// for a small terminal, resizing, and the terminal's input descriptor.
#pragma once

#include <cstdio>
#include <string>

#include "services/screen_services.h"

namespace chat3::services {

// Enters full-screen mode on the controlling terminal (stdin/stdout); a
// terminal that cannot address its cursor is refused with a fatal message.
void startTerminal();
// The same on given streams and terminal type (tests feed a pipe).
void startTerminalOn(FILE* input, FILE* output, const char* terminalType);
// Leaves full-screen mode and restores the terminal; safe to call twice.
void stopTerminal();
// Leaves full-screen mode for the normal screen while the keyboard stays raw
// and readable (a command, console output); renderScreen does nothing then.
void suspendTerminal();
// Returns to full-screen mode and redraws everything.
void resumeTerminal();
bool terminalActive();    // started and not stopped
bool terminalSuspended(); // started but showing the normal screen
bool terminalHasColours();
// Whether the terminal draws characters of ambiguous width (● ① → α) two
// columns wide: CHAT3_AMBIGUOUS=wide or narrow says so, otherwise the terminal
// is asked at start-up. The answer is known from the first frame and the
// first read of the keyboard on.
bool ambiguousCharactersWide();
// The descriptor keys arrive on, -1 without a terminal.
int terminalInputFd();
// Writes raw control bytes to the terminal (mouse reporting modes).
void writeTerminalControl(std::string_view bytes);

// The screen cell under a terminal cell (both 1-based), following the centring;
// a row or column of 0 or below, or past 25 / 80, is outside the screen.
CellPosition screenCellOf(int terminalRow, int terminalColumn);

// Copies changed rows and the cursor to the terminal and refreshes once.
void renderScreen();
// Renders when the last render is at least `milliseconds` old: a flood that
// never lets the program wait still shows on the screen as it goes.
void renderScreenIfDue(int milliseconds);
// Forgets what the terminal shows so the next render redraws everything.
void invalidateTerminal();
// Frame pacing for the waits: renders at once when the user acted since the
// last frame (drawNextFrameAtOnce) or the last frame is a frame time old;
// otherwise, while only host output changed the screen, holds the frame back
// and returns the milliseconds until it is due (-1 when nothing waits). While
// host lines keep coming, the frame time after each frame is waited out too.
int renderPacedScreen();
// The next frame shows something the user did (a key, the mouse): no pacing.
void drawNextFrameAtOnce();
// Draws that frame now if one is owed; nothing else.
void renderUserFrameIfDue();
// How many rows the last render drew: what a frame cost the renderer.
int rowsDrawnByLastRender();

// What a cell shows: the Unicode text of the character that starts there
// (empty for the second cell of a two-byte character, which the first covers).
// Used by the renderer and by checks that compare a terminal with the memory.
std::u32string cellGlyph(const RowImage& row, int column);

} // namespace chat3::services
