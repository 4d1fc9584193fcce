// Shift-JIS text with a fixed capacity in bytes, and the text operations that
// every part of the program shares: words, trims, character access, searches
// and numbers. This is the one place where byte limits of texts live: a text
// never grows past its capacity, and where a text is cut to fit (the
// truncating stores, prefixWithin) the cut never falls inside a two-byte
// character. assign and append store the bytes they are given as they are, so
// a text ends in a lone lead byte when its source did, and every walk takes
// that byte as a character of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace chat3 {

// A lead byte forms one character with the byte after it: 0x81..0x9F and
// 0xE0..0xFF. Flipping bit 5 puts the two ranges side by side (0xA1..0xDF),
// so one comparison tells; every walk over a text asks this per character.
constexpr bool isLeadByte(uint8_t byte) {
    return static_cast<uint8_t>((byte ^ 0x20) - 0xA1) < 0x3F;
}

// Separators of every trim and word operation: control bytes and the blank,
// the comma, the half-width ideographic comma, and the full-width blank,
// ideographic comma and full-width comma.
constexpr bool isSeparator(uint16_t code) {
    return code <= 0x20 || code == ',' || code == 0xA4 || code == 0x8140 || code == 0x8141 ||
           code == 0x8143;
}

namespace sjis {

// Byte length of the character that starts at `offset` (1 or 2; a lead byte
// at the very end counts as 1 so that nothing reads past the text). This is
// how the program's own texts are walked: a lead byte takes the byte after it
// whatever that byte is, as the host's lines are cut, stored, matched and
// logged, so no walk finds a character begin where another walk found a
// trail. Conversions and the terminal's cells go by cp932::conversionLength.
// Inline, as every walk over a received line takes it once per character.
inline std::size_t charLength(std::string_view text, std::size_t offset) {
    if (offset + 1 < text.size() && isLeadByte(static_cast<uint8_t>(text[offset]))) return 2;
    return 1;
}
// The 16-bit code of the character at `offset`: the byte, or lead * 256 + trail.
inline uint16_t codeAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return 0;
    auto first = static_cast<uint8_t>(text[offset]);
    if (offset + 1 < text.size() && isLeadByte(first))
        return static_cast<uint16_t>(first << 8 | static_cast<uint8_t>(text[offset + 1]));
    return first;
}
// Whether a character begins at `offset` as a walk from the text's start
// finds it, each lead byte pairing with the byte after it. A character begins
// right after any byte that is no lead byte (it stood alone or ended a pair),
// and the lead bytes from there on pair up: the parity of that run decides,
// and nothing before it is looked at.
inline bool characterBeginsAt(std::string_view text, std::size_t offset) {
    std::size_t start = offset;
    while (start > 0 && isLeadByte(static_cast<uint8_t>(text[start - 1]))) --start;
    return (offset - start) % 2 == 0;
}
// Offset of the first byte below 32, or the text's size.
std::size_t firstControlByte(std::string_view text);
// The bytes of a character code: one byte up to 255, else high byte first.
std::string encode(uint16_t code);
// Number of characters.
std::size_t charCount(std::string_view text);
// Offset of the last character (text must not be empty).
std::size_t lastCharOffset(std::string_view text);
// Longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view prefixWithin(std::string_view text, std::size_t limit);

std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);
std::string_view trim(std::string_view text);
// Skips leading separators, takes the characters up to the next separator and
// removes both from `source`.
std::string_view takeWord(std::string_view& source);

// The 1-based position in characters of `needle` in `text`, 0 when absent; a
// match never starts on a trail byte.
std::size_t findText(std::string_view text, std::string_view needle);
std::size_t findChar(std::string_view text, uint16_t code);
// findTextOffset for a needle of two bytes or more, or none.
std::size_t findLongerTextOffset(std::string_view text, std::string_view needle, std::size_t from);
// Byte offset of the first match, or npos; matches start on character boundaries.
// A one-byte needle (most of the handle patterns) is looked for here, as every
// remark looks for several: a call cost more than the few bytes it walks.
inline std::size_t findTextOffset(std::string_view text, std::string_view needle,
                                  std::size_t from = 0) {
    if (needle.size() != 1) return findLongerTextOffset(text, needle, from);
    // A step of two from a lead byte at the very end leaves the text as a
    // step of one would: no bound is needed for the second byte.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto wanted = static_cast<uint8_t>(needle.front());
    for (std::size_t i = from; i < text.size();) {
        uint8_t byte = bytes[i];
        if (byte == wanted) return i;
        i += isLeadByte(byte) ? 2 : 1;
    }
    return std::string_view::npos;
}

std::string upperAscii(std::string_view text);

// A number with an optional "-" or full-width minus and ASCII or full-width
// digits; nullopt for anything else (an empty text included).
std::optional<long> parseNumber(std::string_view text);
// Decimal digits, ASCII or full-width.
std::string formatNumber(long value, bool fullWidth = false);

// Converts between Shift-JIS (CP932) and UTF-8. Bytes or characters that have
// no counterpart become `replacement` (UTF-8 side) or are dropped (CP932 side)
// unless a CP932 replacement is given.
std::string toUtf8(std::string_view sjisText, std::string_view replacement = "\xEF\xBF\xBD");
std::string fromUtf8(std::string_view utf8Text, std::string_view replacement = "");

} // namespace sjis

// The program's own texts are written in the sources in UTF-8 and shown in
// Shift-JIS; this converts one of them.
inline std::string sj(std::string_view utf8) {
    return sjis::fromUtf8(utf8);
}

// Shift-JIS text with a capacity of `Capacity` bytes. Storing or appending
// what does not fit completely leaves the text unchanged and reports false.
template <std::size_t Capacity> class SjisText {
public:
    static constexpr std::size_t capacity = Capacity;

    // A text made at run time leaves its bytes as they are (see bytes_); one
    // the compiler makes, a global declared constinit, is all zeros: globals
    // holding texts need no code at start-up, and their pages are not touched
    // until the program uses them.
    constexpr SjisText() {
        if (std::is_constant_evaluated()) bytes_.fill(0);
    }
    SjisText(std::string_view text) { assign(text); } // NOLINT: texts convert freely

    bool assign(std::string_view text) {
        if (text.size() > Capacity) return false;
        text.copy(reinterpret_cast<char*>(bytes_.data()), text.size());
        length_ = static_cast<uint16_t>(text.size());
        return true;
    }
    // Keeps as much of `text` as fits, never half a character.
    void assignTruncated(std::string_view text) { assign(sjis::prefixWithin(text, Capacity)); }
    // The same from a text at least as large, copied as one block of this
    // capacity with whatever lies past the other's length: a copy of a size
    // known here is a few moves, one of the exact length a call. Every host
    // line is stored so in several window histories.
    template <std::size_t Other>
    requires(Other >= Capacity) void assignTruncated(const SjisText<Other>& text) {
        if (static_cast<const void*>(&text) == this) return;
        std::memcpy(bytes_.data(), text.view().data(), Capacity);
        length_ = static_cast<uint16_t>(text.size() <= Capacity
                                            ? text.size()
                                            : sjis::prefixWithin(text.view(), Capacity).size());
    }
    bool append(std::string_view text) {
        if (length_ + text.size() > Capacity) return false;
        text.copy(reinterpret_cast<char*>(bytes_.data()) + length_, text.size());
        length_ = static_cast<uint16_t>(length_ + text.size());
        return true;
    }
    // As append(sjis::encode(code)), without building a string for each
    // received character.
    constexpr bool appendChar(uint16_t code) {
        std::size_t length = code > 0xFF ? 2 : 1;
        if (length_ + length > Capacity) return false;
        if (length == 2) bytes_[length_++] = static_cast<uint8_t>(code >> 8);
        bytes_[length_++] = static_cast<uint8_t>(code & 0xFF);
        return true;
    }
    void clear() { length_ = 0; }

    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), length_};
    }
    operator std::string_view() const { return view(); } // NOLINT
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    uint8_t operator[](std::size_t index) const { return bytes_[index]; }

    std::size_t charCount() const { return sjis::charCount(view()); }
    uint16_t firstChar() const { return empty() ? 0 : sjis::codeAt(view(), 0); }
    uint16_t lastChar() const {
        return empty() ? 0 : sjis::codeAt(view(), sjis::lastCharOffset(view()));
    }
    uint16_t takeFirstChar() {
        if (empty()) return 0;
        uint16_t code = firstChar();
        dropFront(sjis::charLength(view(), 0));
        return code;
    }
    uint16_t takeLastChar() {
        if (empty()) return 0;
        uint16_t code = lastChar();
        length_ = static_cast<uint16_t>(sjis::lastCharOffset(view()));
        return code;
    }
    void dropFront(std::size_t count) {
        if (count >= length_) {
            length_ = 0;
            return;
        }
        std::copy(bytes_.begin() + count, bytes_.begin() + length_, bytes_.begin());
        length_ = static_cast<uint16_t>(length_ - count);
    }
    // Takes the first word and removes it with its leading separators.
    SjisText takeWord() {
        std::string_view rest = view();
        SjisText word(sjis::takeWord(rest));
        SjisText remaining(rest);
        *this = remaining;
        return word;
    }
    void trim() { *this = SjisText(sjis::trim(view())); }
    void trimLeft() { *this = SjisText(sjis::trimLeft(view())); }
    void trimRight() { *this = SjisText(sjis::trimRight(view())); }

    friend bool operator==(const SjisText& a, const SjisText& b) { return a.view() == b.view(); }
    friend bool operator==(const SjisText& a, std::string_view b) { return a.view() == b; }

private:
    uint16_t length_ = 0;
    // Only the first length_ bytes mean anything; the rest is left as it is,
    // as texts are made for every received line and clearing them cost more
    // than the rest of the work on a short line.
    std::array<uint8_t, Capacity> bytes_;
};

// A quick hash of the first and the last eight bytes of a text of eight bytes
// or more, 0 to 255: registries remember under it where a handle was found.
inline std::size_t quickHash(std::string_view text) {
    uint64_t head, tail;
    std::memcpy(&head, text.data(), sizeof head);
    std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
    uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15)) * 0xFF51AFD7ED558CCD;
    return static_cast<std::size_t>(mixed >> 56);
}

// Whether two handles of 20 bytes, the form every registry keeps, hold the
// same bytes: compared in three pieces, without a call for each remark.
inline bool sameTwentyBytes(const char* a, const char* b) {
    uint64_t a0, a1, b0, b1;
    uint32_t a2, b2;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b1, b + 8, 8);
    std::memcpy(&a2, a + 16, 4);
    std::memcpy(&b2, b + 16, 4);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
}

// Joined temporary texts are at most 80 bytes long.
using ShortText = SjisText<80>;

// Joins two texts into at most 80 bytes; when the second does not fit the
// result is the first alone.
inline ShortText joinTexts(std::string_view first, std::string_view second) {
    ShortText result(first);
    result.append(second);
    return result;
}

} // namespace chat3
