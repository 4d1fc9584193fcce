// The highlight list of speakers whose remarks are emphasised, its test, and
// the menu of function 23 that keeps it and the "自分宛発言" setting.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <string_view>

namespace chat3 {

inline constexpr int HighlightEntries = 10;

// Entries are empty or 20-byte blank-filled handles; not saved.
inline constinit std::array<SjisText<20>, HighlightEntries> HighlightList{};

// 1 when the handle is not empty and stands in the highlight list.
int isHighlightedSpeaker(std::string_view handle);
// Function 23, the menu "強調表示".
void highlightMenu();

} // namespace chat3
