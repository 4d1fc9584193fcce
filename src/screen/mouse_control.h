// The program's side of the mouse: the pointer state, starting and stopping
// the driver, and what pointing and clicking do on the label row, the display
// area, in a running pop-up list and in a dialogue field.
#pragma once

#include <cstdint>

namespace chat3 {

// Pointer and driver state. Cells are 1-based; (0, 0) means "not read yet".
struct MouseStateRecord {
    uint16_t mouseInUse = 0;
    uint16_t mouseDriverReady = 0;
    uint16_t pointerShown = 0;
    int pointerRow = 0;
    int pointerColumn = 0;
    int lastPointerRow = 1;
    int lastPointerColumn = 1;
    int savedPointerRow = 0;
    int savedPointerColumn = 0;
};

inline constinit MouseStateRecord MouseState;

// Starts the mouse when mouseEnabled is set; "マウスは使えません" without a driver.
void startMouse();
// Releases the driver; afterwards no mouse call does anything until startMouse.
void stopMouse();
// Shows the pointer (only remembered when the mouse is not in use).
void showPointer();
// Hides the pointer before the program draws.
void hidePointer();
// Acts on pointer movement and clicks according to InputMode; called by every
// idle pass of the editor and of a running list.
void processMouse();
// Discards pending motion and button events and forgets the last pointer cell.
void settleMouse();

// Remembers the pointer cell (before a list opens, or a line reopen).
void rememberPointerCell();
// Puts the pointer back on the remembered cell when the mouse is in use.
void returnPointerToRememberedCell();
// Moves the pointer onto a cell when the mouse is in use (a list's highlighted item).
void movePointerToCell(int row, int column);

// Label (1..10, 21 for "SHIFT", 0 for none) under a column of the label row.
int labelAtColumn(int column);

} // namespace chat3
