// The key definition file CHAT3.KEY: its grammar, the mapping of key names to
// table indices, the allocation of prefix keys and the function-key labels.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

// Code 1..31 of a character in a control key name, 0 when invalid.
int controlCode(uint16_t character);
// Table index named by a key name, allocating a prefix slot for a two-key
// name; 0 when the name is invalid or clashes with earlier lines.
int resolveKeyName(std::string_view keyName);
// A label centred in six bytes, never splitting a two-byte character.
SjisText<6> centreLabel(std::string_view field);
// Applies one line of the key file; false when the line is in error.
bool applyKeyDefinitionLine(std::string_view line);
// Empties the key table and prefix slots before the file is read.
void clearKeyDefinitions();
// Reads ProgramDirectory + CHAT3.KEY once at start-up; errors are fatal.
void loadKeyDefinitions();

} // namespace chat3
