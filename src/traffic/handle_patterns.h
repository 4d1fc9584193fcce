// The handle-delimiter patterns: the list parsed from the settings, the one in
// use for reading incoming lines, and the display form of a pattern. How a
// pattern reads a line is the receive path's (parseRemark).
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

constexpr int MaxDelimiterPatterns = 10;
constexpr std::size_t PatternCapacity = 10;

using PatternText = SjisText<PatternCapacity>;

// Patterns parsed from `handlePatternList`; entries past `patternCount` keep
// what an earlier parse left there.
inline constinit std::array<PatternText, MaxDelimiterPatterns> delimiterPatterns{};
inline int patternCount = 0;
// The pattern every incoming line is read with.
inline constinit SjisText<20> HandlePattern;

// Fills `delimiterPatterns` from a blank-separated list; false when the list is
// malformed (the patterns parsed before the fault stay).
bool parseDelimiterList(std::string_view text);
// Rebuilds the patterns from the settings and makes pattern
// `handlePatternIndex` the one in use (an index outside 1..10 means pattern 1).
void selectCurrentPattern();
// Makes pattern `index` (1-based) the one in use and remembers the choice.
void choosePattern(int index);
// The pattern shown as a sample remark: "[::]" reads "[::handle]".
ShortText patternSample(std::string_view pattern);
// The sample of the pattern in use; offline mode echoes lines behind it.
ShortText currentPatternSample();

} // namespace chat3
