// Routing of every displayed host line into the window histories and the one
// window of the current layout that shows it, with the single remark marker
// "●" in front of the newest remark. The back-scroll buffer, the log and the
// single full-width area are fed by the receive path itself.
#pragma once

#include "screen/screen_map.h"
#include "traffic/receive_path.h"
#include "windows/window_registry.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int WindowPieceColumns = 78; // two columns go to the marker

// Where "●" is shown: window 1..7 and its text row; window 0 = nowhere.
struct RemarkMarkerPlace {
    uint16_t window = 0;
    uint16_t row = 0;
};
inline constinit RemarkMarkerPlace RemarkMarker;

// Routes the line the receive path has just parsed (RemarkText, ReceiveLine);
// `plain` when the line was found to hold no control byte.
void routeLine(int slot, int remarkFlag, bool plain = false);
// The same with the remark text and the raw host line given explicitly.
void routeText(int slot, int remarkFlag, const LineText& remarkText, const LineText& rawLine,
               bool plain = false);
// Draws a stored piece of history h when the current layout shows h.
void showWindowLine(int history, const FittedText& piece, int markerFlag);
// Stores a piece in history h and draws it when the current layout shows h.
// Inline: every host line is stored in up to five histories, and most of the
// time no window shows them.
inline void putWindowLine(int history, const FittedText& piece, int markerFlag) {
    storeHistoryLine(history, piece);
    if (!singleWindowLayout()) showWindowLine(history, piece, markerFlag);
}
// Draws a piece as the next line of window w, scrolling it when full.
void drawWindowLine(int window, std::string_view piece, int markerFlag);
// Forgets the marker without touching the screen (after a redraw).
void forgetRemarkMarker();

} // namespace chat3
