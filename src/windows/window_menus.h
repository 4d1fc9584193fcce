// The user's hand on the window registry: function 43 moves a speaker to the
// first window, function 44 registers, deletes and clears window members.
#pragma once

#include <string_view>

namespace chat3 {

// Function 43 ("先頭ウインド").
void moveSlotToFront();
// Function 44, the menu "ウインド".
void windowMenu();
// Lets the user pick a registered speaker slot; 0 when none or cancelled.
int pickRegisteredSlot(std::string_view title, int function);

// Moves slot k (2..20) with its history to slot 1, the ones before it down.
void moveSlotRecordToFront(int k);
// Removes slot k; the later speakers move up one place and slot 20 is freed.
void removeSlot(int k);

} // namespace chat3
