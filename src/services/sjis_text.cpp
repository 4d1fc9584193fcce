// The shared Shift-JIS text operations; conversion to and from UTF-8 is the
// converter's (cp932_converter).
#include "services/sjis_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/cp932_converter.h"

namespace chat3::sjis {

namespace {

// Full-width digits are 0x824F..0x8258; the full-width minus is 0x817C.
int digitValue(uint16_t code) {
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= 0x824F && code <= 0x8258) return code - 0x824F;
    return -1;
}

} // namespace

std::string encode(uint16_t code) {
    if (code > 0xFF) return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return std::string(1, static_cast<char>(code));
}

std::size_t charCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i)) ++count;
    return count;
}

std::size_t lastCharOffset(std::string_view text) {
    if (text.size() < 2) return 0;
    std::size_t last = text.size() - 1;
    return characterBeginsAt(text, last) ? last : last - 1;
}

std::size_t firstControlByte(std::string_view text) {
    std::size_t at = 0;
#if defined(__SSE2__)
    // Every received run and every fitted piece is looked through: sixteen
    // bytes at a time, a byte being at most 31 where the lesser of it and 31
    // is itself. The rest of a text of sixteen bytes or more is its last
    // sixteen, the bytes already looked at masked off.
    if (text.size() >= 16) {
        const __m128i limit = _mm_set1_epi8(31);
        auto controls = [&](std::size_t from) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, limit), bytes)));
        };
        for (; at + 16 <= text.size(); at += 16)
            if (unsigned mask = controls(at))
                return at + static_cast<std::size_t>(__builtin_ctz(mask));
        if (at == text.size()) return at;
        std::size_t last = text.size() - 16;
        unsigned mask = controls(last) >> (at - last);
        return mask != 0 ? at + static_cast<std::size_t>(__builtin_ctz(mask)) : text.size();
    }
#endif
    // Eight bytes at a time: a byte below 32 borrows in the subtraction while
    // its high bit is clear. Which of the eight it was is then looked for.
    constexpr uint64_t Ones = 0x0101010101010101, HighBits = 0x8080808080808080;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word - Ones * 32) & ~word & HighBits) break;
    }
    while (at < text.size() && static_cast<uint8_t>(text[at]) >= 32) ++at;
    return at;
}

std::string_view prefixWithin(std::string_view text, std::size_t limit) {
    // A text that fits keeps all its bytes, so there is nothing to walk.
    if (text.size() <= limit) return text;
    return text.substr(0, characterBeginsAt(text, limit) ? limit : limit - 1);
}

std::string_view trimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSeparator(codeAt(text, i))) i += charLength(text, i);
    return text.substr(i);
}

std::string_view trimRight(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i))
        if (!isSeparator(codeAt(text, i))) keep = i + charLength(text, i);
    return text.substr(0, keep);
}

std::string_view trim(std::string_view text) {
    return trimRight(trimLeft(text));
}

std::string_view takeWord(std::string_view& source) {
    std::string_view rest = trimLeft(source);
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(codeAt(rest, end))) end += charLength(rest, end);
    std::string_view word = rest.substr(0, end);
    std::size_t after = end;
    if (after < rest.size()) after += charLength(rest, after);
    source = rest.substr(after);
    return word;
}

std::size_t findLongerTextOffset(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) return std::string_view::npos;
    char first = needle.front();
    for (std::size_t i = from; i + needle.size() <= text.size(); i += charLength(text, i))
        if (text[i] == first && text.compare(i, needle.size(), needle) == 0) return i;
    return std::string_view::npos;
}

std::size_t findText(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t position = 1;
    for (std::size_t i = 0; i + needle.size() <= text.size(); i += charLength(text, i), ++position)
        if (text.compare(i, needle.size(), needle) == 0) return position;
    return 0;
}

std::size_t findChar(std::string_view text, uint16_t code) {
    return findText(text, encode(code));
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); i += charLength(out, i))
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out;
}

std::optional<long> parseNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    uint16_t first = codeAt(text, 0);
    if (first == '-' || first == 0x817C) {
        negative = true;
        i += charLength(text, 0);
    }
    if (i >= text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); i += charLength(text, i)) {
        int digit = digitValue(codeAt(text, i));
        if (digit < 0) return std::nullopt;
        if (value < 100000000) value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string formatNumber(long value, bool fullWidth) {
    std::string plain = std::to_string(value);
    if (!fullWidth) return plain;
    std::string out;
    for (char c : plain) {
        if (c == '-')
            out += encode(0x817C);
        else
            out += encode(static_cast<uint16_t>(0x824F + (c - '0')));
    }
    return out;
}

std::string toUtf8(std::string_view sjisText, std::string_view replacement) {
    return cp932::toUtf8(sjisText, replacement);
}

std::string fromUtf8(std::string_view utf8Text, std::string_view replacement) {
    return cp932::fromUtf8(utf8Text, replacement);
}

} // namespace chat3::sjis
