// The terminal's character set. ncursesw converts wide characters to the
// locale's bytes, so a terminal in EUC-JP or Shift_JIS gets the wide character
// that the locale turns into the right bytes: the bytes are found with the
// Microsoft variant of the set (which holds CP932's own repertoire and maps
// ～ － ￠ the way CP932 does), then read back as the locale reads them.
#include "services/terminal_charset.h"

#include <langinfo.h>

#include <array>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <memory>

#include "services/cp932_converter.h"
#include "services/sjis_text.h"

namespace chat3::services {

namespace {

enum class Charset { Utf8, EucJp, ShiftJis };

Charset decideCharset() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    std::string_view name = codeset != nullptr ? codeset : "";
    if (name == "UTF-8") return Charset::Utf8;
    if (name == "EUC-JP") return Charset::EucJp;
    if (name == "SHIFT_JIS" || name == "SJIS" || name == "CP932" || name == "WINDOWS-31J")
        return Charset::ShiftJis;
    // The wide-character functions need a UTF-8 character type for a UTF-8 terminal.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
    return Charset::Utf8;
}

Charset terminalCharset() {
    static const Charset charset = decideCharset();
    return charset;
}

// The converter for a terminal that does not speak UTF-8.
cp932::OtherCharset* otherSet() {
    static std::unique_ptr<cp932::OtherCharset> set = [] {
        auto made = std::make_unique<cp932::OtherCharset>(
            terminalCharset() == Charset::EucJp ? "EUC-JP-MS" : "CP932");
        return made->valid() ? std::move(made) : nullptr;
    }();
    return set.get();
}

std::string terminalBytes(std::string_view sjisText) {
    switch (terminalCharset()) {
    case Charset::Utf8: return cp932::toUtf8(sjisText, "\xEF\xBF\xBD");
    case Charset::ShiftJis: return std::string(sjisText);
    case Charset::EucJp: return otherSet() != nullptr ? otherSet()->fromCp932(sjisText, U'?') : "";
    }
    return {};
}

} // namespace

bool terminalSpeaksUtf8() {
    return terminalCharset() == Charset::Utf8;
}

std::string toTerminalText(std::string_view sjisText) {
    // Character by character, so that dropping a control byte never makes a
    // new pair of the bytes around it.
    std::string out;
    out.reserve(sjisText.size() * 3 / 2);
    for (std::size_t i = 0; i < sjisText.size();) {
        std::size_t length = cp932::conversionLength(sjisText, i);
        auto byte = static_cast<uint8_t>(sjisText[i]);
        bool control = length == 1 && (byte < 0x20 || byte == 0x7F) && byte != '\r' && byte != '\n';
        if (!control) out += terminalBytes(sjisText.substr(i, length));
        i += length;
    }
    return out;
}

wchar_t terminalGlyph(uint16_t code) {
    if (code < 0x80) return static_cast<wchar_t>(code);
    if (terminalCharset() == Charset::Utf8) {
        char32_t c = cp932::toUnicode(code);
        return c == cp932::NoCharacter ? 0 : static_cast<wchar_t>(c);
    }
    static std::array<wchar_t, 65536> glyphs{}; // 0: not asked yet
    static std::array<bool, 65536> asked{};
    if (asked[code]) return glyphs[code];
    asked[code] = true;
    std::string bytes = terminalBytes(sjis::encode(code));
    wchar_t glyph = 0;
    std::mbstate_t state{};
    if (!bytes.empty() && bytes != "?" &&
        std::mbrtowc(&glyph, bytes.data(), bytes.size(), &state) != bytes.size())
        glyph = 0;
    glyphs[code] = glyph;
    return glyph;
}

uint16_t codeOfTerminalCharacter(wchar_t character) {
    if (terminalCharset() == Charset::Utf8)
        return cp932::fromUnicode(static_cast<char32_t>(character));
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    std::size_t length = std::wcrtomb(bytes, character, &state);
    if (length == static_cast<std::size_t>(-1) || otherSet() == nullptr) return cp932::NoCode;
    std::string sjisBytes = otherSet()->toCp932(std::string_view(bytes, length), "");
    if (sjisBytes.size() == 1) return static_cast<uint8_t>(sjisBytes[0]);
    if (sjisBytes.size() == 2) return sjis::codeAt(sjisBytes, 0);
    return cp932::NoCode;
}

} // namespace chat3::services
