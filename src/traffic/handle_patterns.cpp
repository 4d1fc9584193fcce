// The handle-delimiter pattern list: parsing and validating it, choosing the
// pattern in use, and the sample form shown in menus and echoed offline.
#include "traffic/handle_patterns.h"

#include "app/environment.h"

namespace chat3 {

namespace {

constexpr uint16_t FullWidthBlank = 0x8140;
constexpr uint16_t NoOpening = 0x96B3; // "無": the pattern has no opening part

bool isBlank(uint16_t code) {
    return code == ' ' || code == FullWidthBlank;
}

// Pattern numbers outside the table can only come from a damaged settings
// file; they mean the first pattern.
int patternSlot(int index) {
    return (index < 1 || index > MaxDelimiterPatterns) ? 0 : index - 1;
}

} // namespace

bool parseDelimiterList(std::string_view text) {
    patternCount = 0;
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && isBlank(sjis::codeAt(text, at)))
            at += sjis::charLength(text, at);
        if (at >= text.size()) return true;
        if (patternCount == MaxDelimiterPatterns) return false;
        PatternText& pattern = delimiterPatterns[static_cast<std::size_t>(patternCount)];
        ++patternCount;
        pattern.clear();
        for (;;) {
            std::size_t length = sjis::charLength(text, at);
            if (!pattern.append(text.substr(at, length))) return false;
            at += length;
            if (at >= text.size()) return pattern.charCount() >= 2;
            if (isBlank(sjis::codeAt(text, at))) break;
            if (pattern.size() >= PatternCapacity) return false;
        }
    }
}

void choosePattern(int index) {
    EnvironmentRecord.handlePatternIndex = static_cast<uint16_t>(index);
    HandlePattern.assign(delimiterPatterns[static_cast<std::size_t>(patternSlot(index))]);
    EnvironmentRecord.HandlePattern = HandlePattern;
}

void selectCurrentPattern() {
    parseDelimiterList(EnvironmentRecord.handlePatternList);
    choosePattern(EnvironmentRecord.handlePatternIndex);
}

ShortText patternSample(std::string_view pattern) {
    SjisText<20> rest(sjis::prefixWithin(pattern, 20));
    uint16_t close = rest.takeLastChar();
    if (rest.firstChar() == NoOpening) {
        rest.takeFirstChar();
        SjisText<20> opened(" ");
        opened.append(rest);
        rest = opened;
    }
    ShortText sample(rest);
    sample.append("handle");
    if (close != 0) sample.appendChar(close);
    return sample;
}

ShortText currentPatternSample() {
    return patternSample(HandlePattern);
}

} // namespace chat3
