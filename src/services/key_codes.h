// The codes keys are read as (LastKey, PendingKey, the registration strings):
// a control key is its control character, the cursor keys are the four
// control codes after Escape, and the function and cursor-block keys are
// two-byte codes that no text holds. Every room that acts on a key by its code
// names it here.
#pragma once

#include <cstdint>

namespace chat3::keys {

inline constexpr uint16_t Backspace = 0x08;
inline constexpr uint16_t Tab = 0x09;
inline constexpr uint16_t LineFeed = 0x0A;
inline constexpr uint16_t Enter = 0x0D;
inline constexpr uint16_t Escape = 0x1B;
inline constexpr uint16_t CursorRight = 0x1C;
inline constexpr uint16_t CursorLeft = 0x1D;
inline constexpr uint16_t CursorUp = 0x1E;
inline constexpr uint16_t CursorDown = 0x1F;

// PF1 to PF10 are PfBase + 1 to PfBase + 10; PF11 to PF20 give the same codes
// and are told apart by the shift state.
inline constexpr uint16_t PfBase = 0x8840;
constexpr uint16_t pf(int n) {
    return static_cast<uint16_t>(PfBase + (n - 1) % 10 + 1);
}

// The cursor block: a code less NamedBase, plus 20, is its place in the key
// table. 0x8857, 0x8859 and 0x885C belong to no key.
inline constexpr uint16_t NamedBase = 0x8854;
inline constexpr uint16_t PageUp = 0x8855;
inline constexpr uint16_t PageDown = 0x8856;
inline constexpr uint16_t Home = 0x8858;
inline constexpr uint16_t Insert = 0x885A;
inline constexpr uint16_t Delete = 0x885B;
inline constexpr uint16_t End = 0x885D;
inline constexpr uint16_t LastNamed = End;

} // namespace chat3::keys
