// The one kind of pop-up list every choice is made in, the choice menu and
// dialogue box built on it, and the input preparation every pop-up performs.
// The mouse drives a running list through the list operations below.
#pragma once

#include "screen/screen_map.h"
#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

// The list holds up to ListItemsMax items; a list takes ListItemsUsual
// unless its caller raises the limit after beginList.
inline constexpr int ListItemsMax = 100;
inline constexpr int ListItemsUsual = 80;
inline constexpr int ListPageRows = 20;
inline constexpr int ListTextBytes = 78;
inline constexpr int ListInactivitySeconds = 20;

using ListText = SjisText<ListTextBytes>;

inline constexpr uint16_t ListRunning = 0;
inline constexpr uint16_t ListCancelled = 11;
inline constexpr uint16_t ListChosen = 12;

struct PopupListRecord {
    ListText listTitle;
    uint16_t listRow = 0;
    uint16_t listColumn = 0;
    std::array<ListText, ListItemsMax> items{};
    uint16_t itemCount = 0;
    uint16_t itemLimit = ListItemsUsual;
    uint16_t listWidth = 0;
    uint16_t visibleRows = 0;
    uint16_t pageOffset = 0;
    uint16_t listCursor = 0;
    uint16_t listResult = ListRunning;
    uint32_t lastListKeyTime = 0;
};

// The one list; only one is open at a time.
inline constinit PopupListRecord PopupList;

// Clears the list and sets its title and anchor.
void beginList(std::string_view title, int row, int column);
void beginList(std::string_view title, ScreenPosition anchor);
// Appends an item (ignored past itemLimit); the box moves to stay on the screen.
void addItem(std::string_view text);
// Shows and runs the list from item `initial`; true when an item was chosen.
bool runList(int initial);
// The first half of runList: sets the page, saves the rows under the box and
// draws it with the item highlighted, without reading keys.
void openList(int initial);
// The last half of runList: puts the screen back; true when an item was chosen.
bool closeList();
// Draws the box and the items of the current page.
void drawListBox();
// Number of the chosen item (1-based over all pages).
int chosenIndex();
// Text of the chosen item without its selection letter.
ListText chosenText();
// True when the item was chosen with Ctrl held: Ctrl+Enter, or Ctrl with its
// selection letter (which a terminal sends as the bare control code).
bool chosenWithCtrl();
// A list of separator-delimited items ("_" = blank); the chosen number or 0.
int choiceMenu(std::string_view items, std::string_view title, int row, int column, int initial);
int choiceMenu(std::string_view items, std::string_view title, ScreenPosition anchor, int initial);
// choiceMenu starting on item 1.
int choiceMenu1(std::string_view items, std::string_view title, int row, int column);
int choiceMenu1(std::string_view items, std::string_view title, ScreenPosition anchor);
// A menu that stays open: each item chosen runs `act` with its number, and the
// menu opens again on that item, until ESC closes it. Every menu of functions
// runs so; the caller prepares the screen for it first.
void runChoiceMenu(std::string_view items, std::string_view title, ScreenPosition anchor,
                   void (*act)(int item, ScreenPosition anchor));
// The menu that asks before a list is cleared, "クリアしない" then
// "クリア_する", opening on the first: true when the user chose to clear.
bool confirmClear(std::string_view title, ScreenPosition anchor);
// Draws an empty framed box styled like a list; the print position is left
// at the interior's top-left.
void dialogueBox(std::string_view title, int row, int column, int height, int width);

// Discards typed-ahead keys and the mouse's pending events.
void discardPendingInput();
// Hides the pointer and discards pending input; every pop-up starts with it.
void prepareForPopup();

// Operations on the running list, used by the key dispatch in InputMode PopupList
// (functions 1 next page, 2 previous page, 3 up, 4 down, 5 choose,
// 12 cancel) and by the mouse.
void runListFunction(int function);
void listChoose();
void listCancel();
void listUp();
void listDown();
void listNextPage();
void listPreviousPage();
// Highlights the item on a screen row, clamped to the item rows (the mouse).
void listPointAtRow(int row);
// Screen row of the highlighted item (0 when none).
int listCursorRow();

} // namespace chat3
