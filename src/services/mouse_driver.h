// The mouse over the terminal's xterm SGR reporting: pointer state in pixels
// (8 x 16 per cell), motion, button counters and the click codes. The terminal
// draws its own pointer, so showing and hiding only keep state.
#pragma once

#include "services/screen_services.h"

namespace chat3::services {

struct PixelPosition {
    int y = 0, x = 0;
    bool operator==(const PixelPosition&) const = default;
};

// 1 when the terminal can report the mouse.
int mousePresent();
// Turns reporting on (fatal without a mouse or when already started).
void startMouse();
// Turns reporting off (fatal when this program did not start it).
void stopMouse();
bool mouseStarted();
void showPointer();
void hidePointer();
bool pointerShown();
void setPointer(int y, int x);
PixelPosition pointerPosition();
void limitPointerRows(int minY, int maxY);
void setPointerSpeed(int ratio);
// Signed pixel counts moved since the last call.
PixelPosition pointerMotion();
// Presses and releases counted since the last call of each.
int leftDown();
int leftUp();
int rightDown();
int rightUp();
PixelPosition cellToPixel(int row, int column);
CellPosition pixelToCell(int y, int x);

// 0 no press; 1 left click, 2 left held; 3 right click, 4 right held;
// 5 both clicked, 6 both held. Waits up to 500 ms after a press.
int mouseClick();
// Drops counted presses and releases (pop-ups start clean).
void discardMouseEvents();

// Buttons of a report from the terminal.
constexpr int MouseLeft = 0;
constexpr int MouseMiddle = 1;
constexpr int MouseRight = 2;
constexpr int MouseMotionOnly = 3;
// One report from the terminal: button, 1-based cell, pressed or released.
void mouseReport(int button, int row, int column, bool pressed);

} // namespace chat3::services
