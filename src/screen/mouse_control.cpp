// The program's side of the mouse. The driver (the terminal's mouse
// reporting) only delivers pointer cells and click codes; everything a click
// means is decided here, by the input mode the program is in.
#include "screen/mouse_control.h"

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "screen/back_scroll.h"
#include "screen/input_line.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/key_codes.h"
#include "services/service_layer.h"

#include "traffic/text_view.h"
#include "windows/window_registry.h"
#include <string>

#include <algorithm>

namespace chat3 {

namespace {

// Row 21 lies above row 23, where pointAtLabel starts looking for labels, so the pointer's first
// position presses none, although column 76 belongs to label 10.
constexpr int StartRow = 21;
constexpr int StartColumn = 76;
// The pointer may enter row 25 only for the labels of the Shift row there.
constexpr int LowestPointerPixel = 399;
constexpr int PointerSpeedRatio = 4;
constexpr int PageLines = 12;

enum class Button { None, Left, Right, Both };

// Click codes come in pairs: 1 and 2 are the left button, 3 and 4 the right, 5 and 6 both. Any
// other code becomes None, which processMouse drops.
Button buttonOf(int click) {
    switch (click) {
    case 1:
    case 2: return Button::Left;
    case 3:
    case 4: return Button::Right;
    case 5:
    case 6: return Button::Both;
    default: return Button::None;
    }
}

// Moves the pressed look from the old label to the one under the pointer and keeps it in
// pressedLabel, which leftClickOnInputLine reads later. Rows above 23 give 0, so leaving the label
// area releases the label.
void pointAtLabel(int row, int column) {
    hidePointer();
    int label = row >= 23 ? labelAtColumn(column) : 0;
    // Labels on the Shift row count as 11..20 so that a click can tell them from 1..10: column 75
    // gives 10, which becomes 20 here. The SHIFT area has no label on this row.
    if (row == ShiftLabelRow && label != ShiftLabel && label != 0) label += 10;
    if (row == ShiftLabelRow && label == ShiftLabel) label = 0;
    if (label == pressedLabel) return;
    if (pressedLabel != 0) clearLabelPressed(pressedLabel);
    pressedLabel = static_cast<uint16_t>(label);
    if (label != 0) setLabelPressed(label);
}

void actOnMovement() {
    const MouseStateRecord& mouse = MouseState;
    switch (InputMode) {
    case InputTarget::MainLine: pointAtLabel(mouse.pointerRow, mouse.pointerColumn); break;
    case InputTarget::PopupList: {
        const PopupListRecord& list = PopupList;
        // With no rows the upper bound of the clamp would lie below the lower one, which
        // std::clamp does not allow.
        if (list.visibleRows == 0) break;
        // A pointer outside the box picks the nearest item: with listRow 5 and three visible rows
        // the items are on rows 6 to 8, and a pointer on row 12 highlights row 8.
        int row = std::clamp(mouse.pointerRow, list.listRow + 1, list.listRow + list.visibleRows);
        if (row != listCursorRow()) listPointAtRow(row);
        break;
    }
    case InputTarget::DialogueField: break;
    }
}

// One page of the open view, or open the back-scroll view when none is open.
void pageView(bool backwards) {
    if (viewMode == OpenView::TextFile) {
        textViewPage(backwards);
    } else if (viewMode == OpenView::BackScroll) {
        if (backwards)
            scrollBack(PageLines);
        else
            scrollForward(PageLines);
    } else {
        openView();
    }
    // Clicks made while the page was being drawn are dropped, so they do not turn further pages.
    settleMouse();
}

// A pressed label takes precedence over the display area. A key label does not run its function
// here: it leaves a key in PendingKey, so the click takes the same way as a typed key. Label 3
// leaves PfBase + 3.
void leftClickOnInputLine() {
    int row = MouseState.pointerRow;
    if (pressedLabel == ShiftLabel) {
        shiftLatch = shiftLatch ? 0 : 1;
        updateShiftState();
    } else if (pressedLabel >= 1 && pressedLabel <= 10) {
        // The shift state turns the key into PF11..PF20 when it is dispatched.
        services::PendingKey = static_cast<uint16_t>(keys::PfBase + pressedLabel);
    } else if (pressedLabel >= 11 && pressedLabel <= 20) {
        // A label of the Shift row is its shifted key whatever the soft shift says.
        services::PendingKey = static_cast<uint16_t>(keys::PfBase + pressedLabel - 10);
        // Label 13 also leaves PfBase + 3. It asks for the shift itself only while the latch is
        // off, because with the latch on the shift state supplies it already.
        services::PendingKeyShifted = shiftLatch == 0;
    } else if (row >= 1 && row <= 7) {
        pageView(true);
    } else if (row >= 8 && row <= 15) {
        pageView(false);
    }
}

// Over the display rows this acts only while a view is open. Lower down it empties the input line
// through clearInputLine, whose snapshot lets undo bring back a line that is not secret.
void rightClickOnInputLine() {
    if (MouseState.pointerRow <= 15) {
        if (viewMode != OpenView::None) runFunction(22);
    } else {
        clearInputLine();
    }
}

void bothButtonsOnInputLine() {
    int row = MouseState.pointerRow;
    if (row <= 7)
        runFunction(16);
    else if (row <= 15)
        runFunction(17);
    else
        toggleLayout();
}

void actOnClick(Button button) {
    switch (InputMode) {
    case InputTarget::MainLine:
        if (button == Button::Left) leftClickOnInputLine();
        if (button == Button::Right) rightClickOnInputLine();
        if (button == Button::Both) bothButtonsOnInputLine();
        break;
    case InputTarget::DialogueField:
        // Editor function 5 is Enter, so a left click accepts the field.
        if (button == Button::Left) runEditorFunction(5);
        // The first right click empties a field that has text, and a click on an empty field ends
        // it as cancelled. Both buttons together do nothing here.
        if (button == Button::Right) cancelInput(false);
        break;
    case InputTarget::PopupList:
        if (button == Button::Left) listChoose();
        if (button == Button::Right) listCancel();
        if (button == Button::Both) listNextPage();
        break;
    }
}

void placePointer(int row, int column) {
    services::PixelPosition pixel = services::cellToPixel(row, column);
    services::setPointer(pixel.y, pixel.x);
}

// Updates the current cell but leaves the last one alone, since processMouse compares the two to
// detect movement.
void readPointerCell() {
    services::PixelPosition pixel = services::pointerPosition();
    services::CellPosition cell = services::pixelToCell(pixel.y, pixel.x);
    MouseState.pointerRow = cell.row;
    MouseState.pointerColumn = cell.column;
}

} // namespace

// SHIFT and label 10 have fixed column ranges at the two ends of the row; labels 1..9 are
// LabelWidth wide from labelColumn(n). A column in a gap between labels gives 0.
int labelAtColumn(int column) {
    if (column >= 1 && column <= 6) return ShiftLabel;
    if (column >= 73 && column <= 80) return 10;
    for (int n = 1; n <= 9; ++n) {
        int first = labelColumn(n);
        if (column >= first && column < first + LabelWidth) return n;
    }
    return 0;
}

// The state is reset before the setting is checked, so with the mouse disabled mouseInUse stays 0
// and the other functions leave the driver alone.
void startMouse() {
    MouseStateRecord& mouse = MouseState;
    mouse.pointerRow = mouse.pointerColumn = 0;
    mouse.lastPointerRow = mouse.lastPointerColumn = 1;
    pressedLabel = 0;
    mouse.mouseInUse = 0;
    mouse.pointerShown = 0;
    if (EnvironmentRecord.mouseEnabled == 0) return;
    mouse.pointerRow = StartRow;
    mouse.pointerColumn = StartColumn;
    // A second call finds the driver ready and does not start it again; it just puts the pointer
    // back and sets the limits anew.
    if (mouse.mouseDriverReady == 0) {
        if (!services::mousePresent()) {
            showAlert(sj("マウスは使えません"));
            return;
        }
        services::startMouse();
        mouse.mouseDriverReady = 1;
    }
    placePointer(StartRow, StartColumn);
    mouse.mouseInUse = 1;
    services::limitPointerRows(0, LowestPointerPixel);
    services::setPointerSpeed(PointerSpeedRatio);
}

void stopMouse() {
    MouseStateRecord& mouse = MouseState;
    if (mouse.mouseDriverReady) {
        mouse.mouseDriverReady = 0;
        services::hidePointer();
        services::stopMouse();
    }
    mouse.mouseInUse = 0;
    mouse.pointerShown = 0;
}

// Called on every idle pass of the input line, so pointerShown keeps the driver from being told
// again when the pointer is already up.
void showPointer() {
    MouseStateRecord& mouse = MouseState;
    if (mouse.pointerShown) return;
    if (mouse.mouseInUse) services::showPointer();
    mouse.pointerShown = 1;
}

// Drawing code may call this before each piece it prints: after the first call the others return
// at once, until showPointer runs again.
void hidePointer() {
    MouseStateRecord& mouse = MouseState;
    if (!mouse.pointerShown) return;
    if (mouse.mouseInUse) services::hidePointer();
    mouse.pointerShown = 0;
}

void processMouse() {
    MouseStateRecord& mouse = MouseState;
    if (!mouse.mouseInUse) return;
    readPointerCell();
    // Movement comes before the click, because a click acts on the pressed label or highlighted
    // item that the movement has just set.
    if (mouse.pointerRow != mouse.lastPointerRow ||
        mouse.pointerColumn != mouse.lastPointerColumn) {
        mouse.lastPointerRow = mouse.pointerRow;
        mouse.lastPointerColumn = mouse.pointerColumn;
        actOnMovement();
    }
    Button button = buttonOf(services::mouseClick());
    if (button != Button::None) actOnClick(button);
}

void settleMouse() {
    MouseStateRecord& mouse = MouseState;
    if (mouse.mouseInUse) services::discardMouseEvents();
    // Forgetting the last cell makes the next pass act on the pointer afresh.
    mouse.lastPointerRow = mouse.lastPointerColumn = 0;
}

void rememberPointerCell() {
    MouseStateRecord& mouse = MouseState;
    if (mouse.mouseInUse) readPointerCell();
    mouse.savedPointerRow = mouse.pointerRow;
    mouse.savedPointerColumn = mouse.pointerColumn;
}

void returnPointerToRememberedCell() {
    const MouseStateRecord& mouse = MouseState;
    // Cells count from 1, so row 0 means that no cell has been remembered.
    if (mouse.savedPointerRow == 0) return;
    movePointerToCell(mouse.savedPointerRow, mouse.savedPointerColumn);
}

void movePointerToCell(int row, int column) {
    MouseStateRecord& mouse = MouseState;
    if (!mouse.mouseInUse) return;
    placePointer(row, column);
    // The last cell is set along with the current one, so the next processMouse does not take the
    // program's own move for one by the user.
    mouse.pointerRow = mouse.lastPointerRow = row;
    mouse.pointerColumn = mouse.lastPointerColumn = column;
}

} // namespace chat3
