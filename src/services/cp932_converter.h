// The one converter between CP932 (the program's Shift-JIS) and everything
// else: Unicode characters for the renderer and the keyboard, UTF-8 for file
// names and standard output, and any other set iconv knows (the line's UTF-8
// or EUC-JP-MS, the terminal's EUC-JP). Every conversion follows one rule:
// a lead byte and a byte that can follow it are one character, any other byte
// is one character on its own, and a character that does not convert becomes
// one replacement (or nothing, when the caller gives none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/sjis_text.h"

namespace chat3::cp932 {

constexpr char32_t NoCharacter = 0xFFFFFFFF;
constexpr uint16_t NoCode = 0xFFFF; // 0xFF 0xFF is no CP932 character

// A byte that can follow a lead byte in a CP932 character.
constexpr bool isTrailByte(uint8_t byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}
// Whether two bytes are one character under the rule above: what every
// conversion, and every cell pair the terminal is shown, goes by.
constexpr bool formsPair(uint8_t lead, uint8_t trail) {
    return isLeadByte(lead) && isTrailByte(trail);
}
// Byte length (1 or 2) of the character at `offset` as a conversion reads it.
// The program's own texts are walked by sjis::charLength instead, which pairs
// a lead byte with whatever follows it.
std::size_t conversionLength(std::string_view text, std::size_t offset);

// The Unicode character of a CP932 code (the byte, or lead * 256 + trail);
// NoCharacter when CP932 gives it none. Looked up in a table built once.
char32_t toUnicode(uint16_t code);
// The CP932 code of a Unicode character; NoCode when CP932 has none.
uint16_t fromUnicode(char32_t character);

// UTF-8 of a CP932 text; each character without a counterpart becomes `replacement`.
std::string toUtf8(std::string_view text, std::string_view replacement);
// CP932 of a UTF-8 text; each character CP932 lacks, and each byte that is no
// UTF-8, becomes `replacement` (CP932 bytes; empty drops it).
std::string fromUtf8(std::string_view utf8, std::string_view replacement);

// Conversion between CP932 and another character set named as iconv names it.
// It owns its iconv descriptors; streams keep an unfinished character for the
// next call.
class OtherCharset {
public:
    explicit OtherCharset(std::string_view name);
    ~OtherCharset();
    OtherCharset(const OtherCharset&) = delete;
    OtherCharset& operator=(const OtherCharset&) = delete;

    // False when iconv does not know the set.
    bool valid() const;
    // CP932 to the other set; `replacement` (a Unicode character) stands for
    // what the set lacks. A lead byte at the end waits in `pending` when given.
    std::string fromCp932(std::string_view text, char32_t replacement,
                          std::string* pending = nullptr);
    // The other set to CP932; `replacement` (CP932 bytes) stands for what does
    // not convert. An unfinished character at the end waits in `pending` when
    // given, and is replaced otherwise.
    std::string toCp932(std::string_view bytes, std::string_view replacement,
                        std::string* pending = nullptr);

private:
    void* fromWide_; // iconv_t: wide characters to the set
    void* toWide_;   // iconv_t: the set to wide characters
};

} // namespace chat3::cp932
