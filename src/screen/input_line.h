// The two-row input line: an always-inserting Shift-JIS editor with one-step
// undo, a second input line, field editing for dialogues, and the idle pass
// that keeps receiving, the mouse and the clock running between keys.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int InputLineBytes = 146;
inline constexpr int InputRowWidth = 73;
inline constexpr int InputOriginRow = 22;
inline constexpr int InputOriginColumn = 7;

using InputText = SjisText<InputLineBytes>;

// The line being edited, split at the cursor, with its undo snapshot.
struct EditLine {
    InputText before;
    InputText after;
    InputText undoBefore;
    InputText undoAfter;
    uint16_t maxBytes = InputLineBytes;
    uint16_t originRow = InputOriginRow;
    uint16_t originColumn = InputOriginColumn;
    uint16_t cursorRow = InputOriginRow;
    uint16_t cursorColumn = InputOriginColumn;
    uint16_t deleteRun = 0;
    uint16_t moveRun = 0;
    uint16_t endCode = 0; // 13 ended by Enter, 27 field edit cancelled
    // 1 while the line answers the host's password prompt: shown as stars,
    // kept in no snapshot.
    uint16_t secret = 0;
    // 1 once a character was typed while the line was a secret: that may be
    // the password, so the line stays hidden after the prompt has gone.
    uint16_t typedWhileSecret = 0;
};

// The record the editor works on, and the records parked meanwhile.
inline constinit EditLine CurrentLine;
inline constinit EditLine parkedLine1;
inline constinit EditLine parkedLine2;
inline constinit EditLine parkedMain;
// 1 while input line 2 is the current one.
inline uint16_t secondLineActive = 0;

// Current and recall value of a dialogue field (editField).
inline constinit ShortText FieldValue;
inline constinit ShortText FieldRecall;

// Sets up both input lines at start-up.
void initInputLines();
// Writes the prompt "入力＞" ("切断＞" while the line is down); emphasised
// while input line 2 is current.
void drawPrompt();
// The next line edited on the input line starts with this text, so that a
// line that could not be sent is not lost.
void keepLineForNextEdit(std::string_view text);
// Edits the current line at (row, column) until Enter; empty when exit was requested.
InputText editLine(int row, int column);
// Edits FieldValue at the print position within maxBytes; false when cancelled.
bool editField(int maxBytes);
// The whole current line, unchanged.
InputText currentInputText();
// True while the current line answers the host's password prompt and shows
// as stars: what would store it, run it, search with it or add to it must not.
bool inputLineSecret();
// Runs editing function 1..13 or 46 on the current line.
void runEditorFunction(int function);

// Replaces the text before the cursor (the cursor follows it), as one step
// that undo takes back; the caller keeps the line within its limit.
void replaceTextBeforeCursor(std::string_view text);
// Acts on a key that no function took: Enter, Backspace, TAB or a character.
void editorKey(uint16_t code);
// Clears the current line as function 11 does (mouse right click).
void clearInputLine();
// Cancels as function 13 does; the mouse keeps typed-ahead keys.
void cancelInput(bool discardTypedAhead);
// Discards keys typed ahead (the key flush of pop-ups and cancel).
void discardTypedAhead();

} // namespace chat3
