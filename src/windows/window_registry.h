// The division of rows 1..21 into 1, 2, 3, 5 or 7 chat windows, the registry
// that gives speakers their windows, the per-slot histories from which every
// layout is redrawn, and the layout functions 37..42. Putting a new line into
// a window (scrolling, the remark marker) belongs to the routing.
#pragma once

#include "screen/screen_map.h"
#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int SpeakerSlots = 20; // slots 1..20 belong to speakers
inline constexpr int SlotCount = 25;    // 21..24 catch-all histories, 25 scratch
inline constexpr int ScratchSlot = 25;
inline constexpr int HistoryLines = 10;
inline constexpr int MaxWindows = 7;
inline constexpr int HandleBytes = 20;
inline constexpr int HistoryLineBytes = 80;

using SlotHandle = SjisText<HandleBytes>;
using HistoryLine = SjisText<HistoryLineBytes>;

// The last 10 display lines of a slot, [0] the oldest and [9] the newest.
// A ring, because every host line is stored in one: the new line takes the
// place of the oldest and nothing moves.
struct HistoryRing {
    std::array<HistoryLine, HistoryLines> lines{};
    int oldest = 0;

    HistoryLine& operator[](int i) {
        return lines[static_cast<std::size_t>((oldest + i) % HistoryLines)];
    }
    const HistoryLine& operator[](int i) const {
        return lines[static_cast<std::size_t>((oldest + i) % HistoryLines)];
    }
    void add(const FittedText& line) {
        lines[static_cast<std::size_t>(oldest)].assignTruncated(line);
        oldest = oldest + 1 == HistoryLines ? 0 : oldest + 1;
    }
    void clear() {
        for (HistoryLine& line : lines) line.clear();
        oldest = 0;
    }
};

// One registry record: a 20-byte blank-filled handle (empty = free) and the
// last 10 display lines.
struct WindowSlot {
    SlotHandle handle;
    HistoryRing history{};
};

// Slots 1..25 (index 0 unused).
inline constinit std::array<WindowSlot, SlotCount + 1> WindowSlots{};

// Window count in force: 1, 2, 3, 5 or 7.
inline uint16_t WindowLayout = 1;
// Whether the single-window layout is in force: the chat has the whole
// display area, and the chat windows are not shown.
inline bool singleWindowLayout() {
    return WindowLayout == 1;
}
// Last multi-window count chosen (1 until one is chosen).
inline uint16_t LastMultiLayout = 1;
// Count of the last layout function used (0 until one is used); the views
// restore it when they close.
inline uint16_t ChosenLayout = 0;
// Next-line position (1-based text row) of windows 1..7 (index 0 unused).
inline constinit std::array<uint16_t, MaxWindows + 1> NextLinePosition{1, 1, 1, 1, 1, 1, 1, 1};

// True for the five window counts the screen can be divided into.
bool validWindowCount(int count);
// Title row of window n in a layout of `count` windows (0 for the single view).
int windowTitleRow(int count, int n);
// Number of text rows of window n in a layout of `count` windows.
int windowTextLines(int count, int n);
// Catch-all history slot of a multi-window count (24, 23, 22, 21), else 0.
int catchAllSlot(int count);
// History slot that window n shows in the current layout (0 when none).
int slotShownInWindow(int n);

// Sets the window count; any other count than 1, 2, 3, 5, 7 is fatal.
void setWindowLayout(int count);
// The speaker slot of a handle, giving a new speaker the first free slot
// while automatic registration is on; 0 when there is none.
int lookupSlot(std::string_view handle);
// Appends a display line to a slot's history, dropping its oldest line.
// Inline: every host line is stored in up to five histories.
inline void storeHistoryLine(int slot, const FittedText& line) {
    WindowSlots[static_cast<std::size_t>(slot)].history.add(line);
}
// Draws the title row of window n of the current layout.
void drawWindowTitle(int n);
// Redraws window n of the current layout from the history it shows.
void redrawWindow(int n);
// Redraws every window of a multi-window layout and forgets the remark marker.
void redrawAllWindows();
// Empties slot k: handle, history and the next-line position of its window.
void clearSlot(int k);
// Frees all speaker slots 1..20; the catch-all histories stay.
void clearSpeakerSlots();
// Empties the four catch-all histories.
void clearCatchAllHistories();

// Chooses a multi-window layout as functions 38..41 do.
void chooseMultiLayout(int count);
// Chooses the single-window layout as function 37 does.
void chooseSingleLayout();
// Switches to the single full-width area for a view, keeping the chosen layout.
void switchToSingleArea();
// Switches between the single area and the last multi-window layout (the mouse).
void toggleLayout();
// Brings back the layout chosen before a view opened.
void restoreChosenLayout();
// Flips automatic registration and its label (function 42).
void toggleAutoRegister();
// Functions 37..42: the layouts and automatic registration.
void layoutFunction(int f);

// Sets up the registry for the chat screen: speaker slots free, single
// layout, its labels and the label of automatic registration.
void startChatWindows();
// Shows which layout is active and whether automatic registration is on.
void showLayoutLabels();

} // namespace chat3
