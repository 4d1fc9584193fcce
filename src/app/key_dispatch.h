// Keys to numbered functions: the key-function table filled from the key
// definition file, the classification of a key code into a table index
// (with two-key prefix sequences), the dispatch by input mode, the table of
// the 49 numbered functions and function 30, which runs a shell command.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace chat3 {

inline constexpr int KeyTableSize = 158;
inline constexpr int FunctionCount = 49;
inline constexpr uint8_t PrefixMark = 0x80;

// Index 1..158 (index 0 unused): bits 0..6 the function number, bit 7 the
// prefix mark of a control key that starts two-key sequences.
inline constinit std::array<uint8_t, KeyTableSize + 1> KeyFunctionTable{};
// Control codes of up to three prefix keys in order of first use; 0 = empty.
inline constinit std::array<uint16_t, 3> PrefixKeys{};
// Table offsets of the sequences of prefix slot 1, 2, 3.
inline constexpr std::array<int, 3> PrefixOffsets{62, 94, 126};

// What the keys go to: the main input line, a field entered inside a
// dialogue (a file or path name, the user-list command), or an open pop-up
// list. The key dispatch lets each only the functions that mean something there.
enum class InputTarget : uint16_t { MainLine, DialogueField, PopupList };
inline InputTarget InputMode = InputTarget::MainLine;

// One numbered function: its number, a short name and the operation, which
// receives the function number (several numbers share one operation).
struct KeyFunction {
    int number;
    const char* name;
    void (*operation)(int function);
};

// The 49 numbered functions, in order of their numbers.
extern const std::array<KeyFunction, FunctionCount> KeyFunctions;

// Classifies the current key (LastKey) and dispatches its function; the key
// is left unchanged when no function applies and cleared after one ran.
void handleKey();
// Runs the function at table index `index` in the current input mode.
void dispatchIndex(int index);
// Runs numbered function f as the main input line does.
void runFunction(int function);
// The lowest PF key index 1..20 that carries function f, or 0.
int keyOfFunction(int function);
// The key names and codes given to the key translation of the service layer.
std::string keyRegistrationList();
// Registers the key names, saving the previous assignment table first.
void registerKeyNames();
// Gives the key translation its previous table back.
void restoreKeyNames();
// Function 30: runs the input line as a shell command and returns to it.
void runDosCommand();

} // namespace chat3
