// The small functions around addressing: the member options menu, handing a
// member selection, a selection-file line or a canned message to the input
// line, storing the input line as a canned message, and the extra names of
// HANDLE.TXT that mark a remark as addressed to the user.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int AddressNamesMax = 10;

// Names from HANDLE.TXT, each cut to 20 columns, in file order.
inline constinit std::array<SjisText<20>, AddressNamesMax> AddressNames{};
inline uint16_t AddressNameCount = 0;

// Function 25, the menu "メンバ".
void memberOptionsMenu();
// Function 24: the address tag of a chosen member typed (and maybe sent).
void selectMemberIntoLine();
// What function 24 types for a chosen handle: its address tag, followed by
// CR when the line is to be sent at once (empty for an empty handle).
ShortText memberTypeAhead(std::string_view handle, bool ctrlHeld);
// Function 26: a selection-file line typed into the input line.
void chooseSelectionLine();
// Function 27: the input line stored as a canned message.
void storeCannedMessage();
// Function 28: a canned message typed into the input line.
void chooseCannedMessage();
// Reads HANDLE.TXT from the program directory at start-up.
void loadAddressNames();
// 2 when the text names the user (own handle or a HANDLE.TXT name), else 0.
int addressedToUser(std::string_view text);

} // namespace chat3
