// The back-scroll ring: every displayed host line kept as an 80-column row with
// its attribute, the view over rows 1 to 14 with scrolling and search, the
// redraw of the full-width area, and the reader that copies the ring into the log.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

struct BacklogRecord {
    uint16_t attribute;
    std::array<uint8_t, 80> text; // blank-padded
};
static_assert(sizeof(BacklogRecord) == 82, "records are stored back to back");

constexpr int MinimumBacklogLines = 25;
constexpr int MaximumBacklogLines = 799;
constexpr int ViewRows = 14;        // rows 1..14 while a view is open
constexpr int SeparatorRow = 15;    // the yellow dashes under the view
constexpr int DisplayAreaRows = 21; // the full-width area, rows 1..21
constexpr int LiveAreaTop = 16;     // rows 16..21 scroll while a view is open

struct BacklogState {
    BacklogRecord* records = nullptr;
    uint16_t reservedLines = 0;
    uint16_t writeSlot = 0; // receives the next line; holds the end marker
    uint16_t viewTop = 0;   // record in row 1 of the view
    uint16_t viewEnd = 0;   // record after the one in row 14
    uint16_t foundSlot = 0; // last search hit
    uint16_t readSlot = 0;  // cursor of the recording reader
};
inline constinit BacklogState Backlog;

// What rows 1 to 14 show above the live chat rows: no view (the chat has the
// whole display area), the back-scroll view, or the text-file view.
enum class OpenView : uint16_t { None, BackScroll, TextFile };
inline OpenView viewMode = OpenView::None;

// Takes the ring from memory at start-up: `backlogLines` records, at least 25.
void reserveBacklog();
// Gives the ring back at shutdown.
void releaseBacklog();
// Number of records actually reserved, for the start-up notice.
inline uint16_t reservedLines() {
    return Backlog.reservedLines;
}

// Stores one displayed line and moves the end marker behind it.
void addBacklogLine(uint8_t attribute, std::string_view text);
// Redraws rows 1..21 with the 21 newest lines and leaves any view.
void redrawDisplayArea();

// Opens the view on what the full-width area showed in rows 1..14.
void openView();
// Closes the view (back-scroll or text file) and restores the chosen layout.
void closeView();
void scrollBack(int lines);
void scrollForward(int lines);
void viewOldest();
void viewNewest();
// Searches backwards from the view's top line (or the newest line) for the
// text; on a hit the view opens on it.
bool searchBacklog(std::string_view text);
void showFound();
// How many lines were stored since start-up; the next line stored is
// number backlogLinesAdded().
uint64_t backlogLinesAdded();
// Opens the view with line `number` in its first row; false (nothing
// changes) when that line has left the ring.
bool showBacklogLine(uint64_t number);
// The line in row 1 of the view (row 1 of the full-width area when closed),
// without trailing separators.
ShortText viewTopLine();
// Types the view's top line into the input line; a command reply is refused.
void quoteViewTopLine();

struct StoredLine {
    bool found = false;
    ShortText text;
};
// The oldest non-empty stored line; the reader stays on it.
StoredLine firstStoredLine();
// The line at the reader, then the next one, up to the newest.
StoredLine nextStoredLine();

// Functions 16..22 while no text-file view is open.
void backScrollFunction(int function);

} // namespace chat3
