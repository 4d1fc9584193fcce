// The character set the terminal and standard output speak, as the locale
// says: UTF-8, EUC-JP or Shift_JIS; under C, POSIX and any other locale UTF-8.
// The screen memory and every text of the program stay CP932; these calls
// convert at the terminal's edge through the one converter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chat3::services {

// Sets the locale's character type once (switching to UTF-8 where the locale
// names another set) and returns true when the terminal speaks UTF-8.
bool terminalSpeaksUtf8();
// A Shift-JIS text in the terminal's encoding, with every control byte except
// CR and LF dropped: texts from files never steer the terminal.
std::string toTerminalText(std::string_view sjisText);
// The wide character that makes the terminal show a CP932 character (in the
// locale's wide characters), or 0 when the terminal's set lacks it.
wchar_t terminalGlyph(uint16_t code);
// The CP932 code of a wide character read from the terminal; 0xFFFF when CP932
// has no such character.
uint16_t codeOfTerminalCharacter(wchar_t character);

} // namespace chat3::services
