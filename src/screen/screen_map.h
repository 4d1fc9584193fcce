// Where everything lives on the 80 x 25 screen and the small status displays
// every part uses: message line, alert box, function-key label row, elapsed
// time, the monochrome reduction of the colours and the line cutter.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

// Fixed rows of the screen map.
inline constexpr int InputRow = 22;   // first input row, also the message line
inline constexpr int InputRow2 = 23;  // second input row
inline constexpr int LabelRow = 24;   // function-key labels
inline constexpr int ShiftLabel = 21; // the "SHIFT" label
inline constexpr int LabelCount = 21; // labels 1..20 belong to PF1..PF20
inline constexpr int LabelWidth = 6;

// Where the terminal has a 25th row it shows the labels of PF11..PF20 at all
// times: a terminal reports Shift only together with a key, so the Shift layer
// could not be seen otherwise. A click there runs the shifted key.
inline constexpr int ShiftLabelRow = 25;

// A 1-based screen position.
struct ScreenPosition {
    int row = 0;
    int column = 0;
    friend bool operator==(const ScreenPosition&, const ScreenPosition&) = default;
};

using LabelTextValue = SjisText<LabelWidth>;

// Label texts and flags, index 1..21 (index 0 unused). Flag bit 0 = on,
// bit 1 = pointed at by the mouse.
inline constinit std::array<LabelTextValue, LabelCount + 1> labelText{};
inline constinit std::array<uint8_t, LabelCount + 1> labelFlags{};
inline constexpr uint8_t LabelOn = 1;
inline constexpr uint8_t LabelPointed = 2;

// 1 while the labels of PF11..PF20 are shown and the PF keys act as those.
inline uint16_t shiftState = 0;
// Soft shift toggled by a mouse click on the "SHIFT" label.
inline uint16_t shiftLatch = 0;
// Label under the mouse pointer: 1..10 or 21 on the label row (1..10 mean
// 11..20 while the shift state is on), 11..20 on the Shift row; 0 if none.
inline uint16_t pressedLabel = 0;

// Count of message-line requests not yet cleared.
inline uint16_t messageDepth = 0;

// Seconds since midnight at which the elapsed time starts, and at the last
// clock refresh (a value outside 0..86399 forces the next refresh).
inline uint32_t elapsedBase = 0;
inline uint32_t lastClockSecond = 0xFFFFFFFF;

// Shows a text on the message line; only the outermost of nested calls shows.
void showMessage(std::string_view text);
// Ends one showMessage; the row comes back when the outermost ends.
void clearMessage();
// Shows a text on the message line for half a second.
void flashMessage(std::string_view text);
// Confirms that an entry was registered ("登録").
void flashRegistered();
// Confirms that an entry was deleted ("削除").
void flashDeleted();
// Beeps and shows a text in a box over rows 21..23 for one second.
void showAlert(std::string_view text);
// Shows the service layer's last error text in the alert box.
void showLastError();

// Column of label n (1..21) on the label row.
int labelColumn(int n);
// Draws label n at its place on row 24.
void drawLabel(int n);
// Draws the SHIFT label and the visible half of the PF labels.
void drawLabels();
// Marks label n as on (its function's mode is active); n = 0 is ignored.
void setLabelOn(int n);
// Marks label n as off; n = 0 is ignored.
void setLabelOff(int n);
// Marks the label that n (1..10 or 21) denotes in the current shift state as pointed at.
void setLabelPressed(int n);
// Clears the pointed-at mark of the label that n denotes.
void clearLabelPressed(int n);
// Clears the pointed-at mark of all labels without redrawing.
void clearAllPressed();
// Follows the Shift key and the soft shift; swaps the label halves on a change.
void updateShiftState();
// Anchor of pop-ups opened by a function: its first PF label, else (24, 70).
ScreenPosition labelPosition(int function);

// Head of a line cut to fit a display width.
using FittedText = SjisText<256>;
// Cuts from the front of `text` a head of at most `width` columns (TAB
// expanded, other control characters dropped); `text` is left holding the rest.
FittedText fitToWidth(std::string_view& text, int width);
// The same for a text known to hold no control byte, where every byte is a
// column: a caller that looked through a whole line once cuts it here.
FittedText fitPlainToWidth(std::string_view& text, int width);

// Starts the elapsed-time display from the current time of day (the log
// file does so when it opens).
void startElapsedTime();
// Starts it when the chat screen first takes input, unless a log file
// opening already did.
void startElapsedTimeIfUnset();
// Sleeps in the service layer until a key, received data or the next clock
// refresh is due, or sooner when the caller has something due in
// dueMilliseconds; the wait loops for keys use it, all but the input line's.
void idleWait(int dueMilliseconds = -1);
// The same wait at the input line, where nothing but the clock changes while
// nothing arrives: its seconds pass inside the service layer's wait, so an
// idle second costs the clock and its frame and little more.
void idleWaitAtInputLine(int dueMilliseconds);
// Once a second: the five-minute log time stamps and the elapsed-time display.
void refreshClock();
// The clock work for a given second of the day (0..86399).
void refreshClockAt(uint32_t now);
// With monochromeScreen set, reduces the colour attributes to normal and
// emphasis for the rest of the run.
void applyMonochrome();

} // namespace chat3
