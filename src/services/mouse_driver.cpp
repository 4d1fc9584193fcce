// The mouse driver over the terminal's reports: the pointer in pixels, motion
// since the last query, button counters and the click codes with their 500 ms
// window. Reporting is xterm's any-motion mode in SGR form.
#include "services/mouse_driver.h"

#include <algorithm>
#include <utility>

#include "services/clock.h"
#include "services/keyboard.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/terminal.h"

namespace chat3::services {

namespace {

// Turns terminal reports into mouse state that callers poll. mouseReport moves the pointer, adds
// up motion, counts presses and releases, and queues button events. The counters and the queue are
// separate: reading a counter takes nothing from the queue, and mouseClick, which reads the
// terminal itself while it waits, leaves the counters alone. startMouse must come before the
// queries that call requireStarted.
constexpr std::string_view ReportingOn = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view ReportingOff = "\x1b[?1006l\x1b[?1003l";
constexpr int ClickWindowMs = 500;

bool Started = false;
bool Shown = false;
// Pixel y 192, x 320 is the corner of row 13, column 41.
PixelPosition Pointer{192, 320};
PixelPosition Motion{0, 0};
int MinimumY = 0;
int MaximumY = 399;
int Speed = 1;
int LeftDowns = 0, LeftUps = 0, RightDowns = 0, RightUps = 0;

struct ButtonEvent {
    int button;
    bool pressed;
};
constexpr std::size_t ClickQueueSize = 32;
// Entries 0 to ClickCount - 1 are waiting, oldest first.
std::array<ButtonEvent, ClickQueueSize> ClickQueue{};
std::size_t ClickCount = 0;

void requireStarted() {
    if (!Started) serviceFatal(sjis::fromUtf8("\"マウス初期化\"が行われていません。"));
}

void clampPointer() {
    Pointer.x = std::clamp(Pointer.x, 0, 639);
    Pointer.y = std::clamp(Pointer.y, std::max(0, MinimumY), std::min(399, MaximumY));
}

bool takeButtonEvent(ButtonEvent& event) {
    if (ClickCount == 0) return false;
    event = ClickQueue[0];
    // With three waiting, entries 1 and 2 move to 0 and 1.
    std::copy(ClickQueue.begin() + 1, ClickQueue.begin() + static_cast<long>(ClickCount),
              ClickQueue.begin());
    --ClickCount;
    return true;
}

// The next button event within the click window, reading the terminal meanwhile.
bool nextButtonEvent(ButtonEvent& event, int64_t deadline) {
    // The queue is checked before the time, so an event already waiting is returned even after the
    // deadline.
    for (;;) {
        if (takeButtonEvent(event)) return true;
        readTerminalInput();
        if (takeButtonEvent(event)) return true;
        int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0) return false;
        // Sleeps at most 50 ms before looking again, so a release ends the wait early.
        sleepServicingLine(static_cast<int>(std::min<int64_t>(left, 50)));
    }
}

// Both buttons are down: 5 when both come up within the window, else 6.
int bothPressed(int64_t deadline, bool leftUp, bool rightUp) {
    ButtonEvent event;
    // The releases may come in either order; further presses and the middle button are ignored.
    while (!(leftUp && rightUp)) {
        if (!nextButtonEvent(event, deadline)) return 6;
        if (event.pressed) continue;
        if (event.button == MouseLeft) leftUp = true;
        if (event.button == MouseRight) rightUp = true;
    }
    return 5;
}

} // namespace

int mousePresent() {
    return terminalReportsMouse() ? 1 : 0;
}

void startMouse() {
    if (Started) serviceFatal(sjis::fromUtf8("マウスライブラリを二重に初期化しました。"));
    if (!mousePresent()) serviceFatal(sjis::fromUtf8("マウスが装着されていません。"));
    // Set before restoreMouseReporting, which writes nothing while this is false.
    Started = true;
    Shown = false;
    MinimumY = 0;
    MaximumY = 399;
    Pointer = {192, 320};
    discardMouseEvents();
    restoreMouseReporting();
}

void stopMouse() {
    if (!Started) serviceFatal(sjis::fromUtf8("このモジュールではマウス終了できません。"));
    // Must run while Started is still true, or reporting would stay on.
    releaseMouseReporting();
    Started = false;
    Shown = false;
}

bool mouseStarted() {
    return Started;
}

// Leaves Started and the pointer alone, so restoreMouseReporting can resume the same session.
void releaseMouseReporting() {
    if (Started && terminalActive() && !terminalSuspended()) writeTerminalControl(ReportingOff);
}

void restoreMouseReporting() {
    if (Started && terminalActive() && !terminalSuspended()) writeTerminalControl(ReportingOn);
}

void showPointer() {
    requireStarted();
    Shown = true;
}

void hidePointer() {
    requireStarted();
    Shown = false;
}

bool pointerShown() {
    return Started && Shown;
}

void setPointer(int y, int x) {
    requireStarted();
    // Adds nothing to Motion, but the next report measures its movement from here.
    Pointer = {y, x};
    clampPointer();
}

PixelPosition pointerPosition() {
    requireStarted();
    return Pointer;
}

void limitPointerRows(int minY, int maxY) {
    requireStarted();
    // Accepts the limits in either order and moves the pointer inside them at once, without
    // counting that as motion.
    MinimumY = std::min(minY, maxY);
    MaximumY = std::max(minY, maxY);
    clampPointer();
}

void setPointerSpeed(int ratio) {
    requireStarted();
    Speed = ratio; // the terminal moves its own pointer; kept for the caller
}

PixelPosition pointerMotion() {
    requireStarted();
    PixelPosition motion = Motion;
    Motion = {0, 0};
    return motion;
}

int leftDown() {
    requireStarted();
    return std::exchange(LeftDowns, 0);
}

int leftUp() {
    requireStarted();
    return std::exchange(LeftUps, 0);
}

int rightDown() {
    requireStarted();
    return std::exchange(RightDowns, 0);
}

int rightUp() {
    requireStarted();
    return std::exchange(RightUps, 0);
}

PixelPosition cellToPixel(int row, int column) {
    return {(row - 1) * 16, (column - 1) * 8};
}
CellPosition pixelToCell(int y, int x) {
    // Any pixel of a cell gives that cell: y 207 is row 13, y 208 is row 14.
    return {y / 16 + 1, x / 8 + 1};
}

int mouseClick() {
    requireStarted();
    readTerminalInput();
    ButtonEvent event{};
    // Releases left over from an earlier click come first; they start nothing.
    for (;;) {
        if (!takeButtonEvent(event)) return 0;
        if (event.pressed && (event.button == MouseLeft || event.button == MouseRight)) break;
    }
    // The window runs from when the press is taken off the queue, and bothPressed shares this
    // deadline instead of starting a new one.
    int64_t deadline = monotonicMilliseconds() + ClickWindowMs;
    int first = event.button;
    int other = first == MouseLeft ? MouseRight : MouseLeft;
    while (nextButtonEvent(event, deadline)) {
        if (event.button == other && event.pressed) return bothPressed(deadline, false, false);
        // Letting go before the other button goes down settles it as a single click.
        if (event.button == first && !event.pressed) return first == MouseLeft ? 1 : 3;
    }
    // The release that ends a hold stays for a later call, which skips it.
    return first == MouseLeft ? 2 : 4;
}

void discardMouseEvents() {
    ClickCount = 0;
    LeftDowns = LeftUps = RightDowns = RightUps = 0;
    Motion = {0, 0};
}

void mouseReport(int button, int row, int column, bool pressed) {
    if (!Started) return;
    PixelPosition before = Pointer;
    Pointer = cellToPixel(std::clamp(row, 1, ScreenRows), std::clamp(column, 1, ScreenColumns));
    clampPointer();
    // Measured after clamping, so pushing against a limit adds nothing. Going from row 13 to 14
    // within the limits adds 16 to y.
    Motion.y += Pointer.y - before.y;
    Motion.x += Pointer.x - before.x;
    // Plain motion and the middle button move the pointer but are neither counted nor queued.
    if (button != MouseLeft && button != MouseRight) return;
    if (button == MouseLeft)
        ++(pressed ? LeftDowns : LeftUps);
    else
        ++(pressed ? RightDowns : RightUps);
    // With 32 events waiting, a new one is dropped here, though its counter has already gone up.
    if (ClickCount < ClickQueueSize) ClickQueue[ClickCount++] = {button, pressed};
}

} // namespace chat3::services
