// The host's user list: function 31 sends "/U" and arms the capture that
// rebuilds the member list with IDs from the answer; function 32 types a host
// command addressed to a listed member's ID into the input line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr uint16_t CaptureOff = 0;
inline constexpr uint16_t CaptureArmed = 1;   // waiting for the header line
inline constexpr uint16_t CaptureReading = 2; // reading user lines

inline constexpr int IdItemsMax = 80;

struct UserListStateRecord {
    uint16_t captureState = CaptureOff;
    // Item of the ID list picked last; 1 again after every /U command.
    uint16_t lastChosenIdItem = 1;
    // Member index (1-based) of each item of the ID list.
    std::array<uint8_t, IdItemsMax> idItemMap{};
};

inline constinit UserListStateRecord UserListState;

// Function 31: the "/U" menu (or an edited command), sent with the capture armed.
void userListCommand();
// Offered every complete host line before anything else happens to it.
void captureUserList(std::string_view line);
// Function 32: prefix menu, then "ＩＤ選択"; the command goes to TypeAheadText.
void idCommand();

// Types prefix, the member's ID and a blank into the input line; the user
// completes and sends it.
void typeIdCommand(std::string_view prefix, int member);

// A word of exactly 8 one-byte characters whose last five read as a decimal
// number (five digits, or "-" and four digits).
bool isValidId(std::string_view word);

} // namespace chat3
