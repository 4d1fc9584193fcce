// The polled keyboard: pending key, typed-ahead text, the extended-key table
// with its assignment strings and the modifier state. The wait every wait loop
// sleeps in is services/event_wait.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "services/sjis_text.h"

namespace chat3::services {

inline uint16_t LastKey = 0;
inline uint16_t PendingKey = 0;
// Set with PendingKey when the key is to be read with Shift (a click on a label
// of the Shift row); cleared when the key is taken.
inline bool PendingKeyShifted = false;
inline constinit SjisText<80> TypeAheadText;

// The extended-key symbols, in table order; an assignment names them by their
// first five bytes.
constexpr int KeySymbolCount = 31;
constexpr std::array<std::string_view, KeySymbolCount> KeySymbols = {
    "PF1",   "PF2",   "PF3",  "PF4",   "PF5",  "PF6",  "PF7",  "PF8",  "PF9",  "PF10", "PF11",
    "PF12",  "PF13",  "PF14", "PF15",  "PF16", "PF17", "PF18", "PF19", "PF20", "CSUP", "CSDOW",
    "CSLEF", "CSRIG", "PGUP", "PGDOW", "HOME", "END",  "INS",  "DEL",  "EXEC"};
enum KeySymbol : int {
    SymbolPf1 = 0, // PF1..PF20 are SymbolPf1 + 0..19
    SymbolCursorUp = 20,
    SymbolCursorDown,
    SymbolCursorLeft,
    SymbolCursorRight,
    SymbolPageUp,
    SymbolPageDown,
    SymbolHome,
    SymbolEnd,
    SymbolInsert,
    SymbolDelete,
    SymbolExecute,
    NoSymbol = -1
};

using KeyAssignmentTable = std::array<SjisText<16>, KeySymbolCount>;
// Initially empty except EXEC, which gives CR.
inline constinit KeyAssignmentTable KeyAssignments = [] {
    KeyAssignmentTable table{};
    table[SymbolExecute].appendChar('\r');
    return table;
}();

// Assigns strings to extended keys: items separated by blanks or full-width
// blanks, each SYMBOL-VALUE with '_' for a blank (fatal for an unknown symbol).
void assignKeys(std::string_view list);
void saveKeyAssignments(KeyAssignmentTable& buffer);
void restoreKeyAssignments(const KeyAssignmentTable& buffer);

// Returns 1 and sets LastKey when a key is available (PendingKey, then
// TypeAheadText, then the keyboard), else 0; never waits. Finding no key
// resets the modifier state.
int pollKey();
// Called whenever pollKey takes a key the user pressed (not typed-ahead
// text): what waits for the user's attention learns that it has it.
void setUserKeyHandler(void (*handler)());
// Once the keys read last are all taken and the terminal had no more, the
// frame they asked for is drawn: a key's echo need not wait for the idle pass
// and the look for further keys. Keys that still wait get their frame when
// they are taken, one frame for a burst. A terminal not read yet gets its first
// frame so: the working screen stands before its keys are set up.
void drawEchoOfTakenKeys();
// The Shift and Ctrl state of the key read last (a terminal reports modifiers
// only with a key).
int shiftHeld();
int ctrlHeld();
// For loops that repeat while a key is held: true when the same key with the
// same modifiers arrives again within waitMs (the terminal's auto-repeat); that
// press is consumed. False ends the loop and resets the modifiers.
bool takeRepeatedKey(int waitMs);
// Drops every key that is waiting (typed-ahead text, pending key, the queue).
void discardTypedKeys();

// One decoded keyboard event: an extended-key symbol, or a character code.
struct KeyEvent {
    int symbol = NoSymbol;
    uint16_t code = 0;
    bool shift = false;
    bool ctrl = false;
    bool operator==(const KeyEvent&) const = default;
};
// Reads what the terminal has delivered into the key queue (never waits).
void readTerminalInput();
// Takes the next decoded event from the queue (false when empty); pollKey
// uses it, tests look at the decoder through it.
bool takeKeyEvent(KeyEvent& event);

} // namespace chat3::services
