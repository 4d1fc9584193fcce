// The CP932 converter: two tables (CP932 code to Unicode and back), each
// entry asked of iconv once and kept, and iconv for the other sets, always by
// way of Unicode so that one rule decides what does not convert.
#include "services/cp932_converter.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <vector>

#include "services/sjis_text.h"

namespace chat3::cp932 {

namespace {

const iconv_t NoDescriptor = reinterpret_cast<iconv_t>(-1);

// An iconv descriptor that is closed with its owner.
class Descriptor {
public:
    Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Descriptor() {
        if (cd_ != NoDescriptor) iconv_close(cd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// One character through a descriptor; false when it does not convert.
bool convertOne(iconv_t cd, const char* in, std::size_t inLength, char* out,
                std::size_t& outLength) {
    if (cd == NoDescriptor) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* source = const_cast<char*>(in);
    std::size_t sourceLeft = inLength;
    char* target = out;
    std::size_t targetLeft = outLength;
    if (iconv(cd, &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1) ||
        sourceLeft != 0)
        return false;
    outLength -= targetLeft;
    return true;
}

// A table of 65536 entries held in blocks, each block taken from the pool
// when an entry of it is first asked. Start-up asks a few hundred characters
// spread over dozens of blocks: laid out flat, each of those blocks was a
// page of its own, and a page first touched costs more than the conversion.
template <typename Entry> class BlockedTable {
public:
    Entry& operator[](uint16_t key) {
        uint16_t& block = blockOf_[key / BlockEntries];
        if (block == 0) block = ++blocksUsed_;
        return pool_[block - 1U][key % BlockEntries];
    }

private:
    // A block of 64: the characters asked together (a message, a label)
    // share few blocks, and a block holds few that are never asked; blocks
    // of 256 took some seven page faults more at start-up, of 32 a larger
    // index.
    static constexpr std::size_t BlockEntries = 64;
    static constexpr std::size_t Blocks = 65536 / BlockEntries;
    std::array<uint16_t, Blocks> blockOf_{}; // 0: none yet, else the pool's block + 1
    uint16_t blocksUsed_ = 0;
    std::array<std::array<Entry, BlockEntries>, Blocks> pool_{};
};

// 0 marks an entry not asked yet; code 0 and U+0000 are each other's and
// never looked up.
BlockedTable<char32_t>& unicodeTable() {
    static BlockedTable<char32_t> table;
    return table;
}
BlockedTable<uint16_t>& codeTable() {
    static BlockedTable<uint16_t> table;
    return table;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The UTF-8 sequence at `offset`: its character and length, or NoCharacter
// and 1 for a byte that starts no valid sequence (it counts as one character).
char32_t decodeUtf8(std::string_view text, std::size_t offset, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[offset + i]); };
    uint8_t first = byte(0);
    length = 1;
    if (first < 0x80) return first;
    std::size_t count = first >= 0xF0 && first <= 0xF4  ? 4
                        : first >= 0xE0                 ? 3
                        : first >= 0xC2 && first < 0xE0 ? 2
                                                        : 0;
    if (count == 0 || offset + count > text.size()) return NoCharacter;
    char32_t c = first & (count == 2 ? 0x1F : count == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return NoCharacter;
        c = c << 6 | (byte(i) & 0x3F);
    }
    bool overlong = (count == 3 && c < 0x800) || (count == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return NoCharacter;
    length = count;
    return c;
}

uint16_t codeOf(std::string_view text, std::size_t offset, std::size_t length) {
    auto first = static_cast<uint8_t>(text[offset]);
    if (length == 1) return first;
    return static_cast<uint16_t>(first << 8 | static_cast<uint8_t>(text[offset + 1]));
}

} // namespace

std::size_t conversionLength(std::string_view text, std::size_t offset) {
    if (offset + 1 < text.size() &&
        formsPair(static_cast<uint8_t>(text[offset]), static_cast<uint8_t>(text[offset + 1])))
        return 2;
    return 1;
}

char32_t toUnicode(uint16_t code) {
    if (code < 0x80) return code;
    char32_t& slot = unicodeTable()[code];
    if (slot != 0) return slot;
    static Descriptor decoder("WCHAR_T", "CP932");
    char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    bool twoBytes = code > 0xFF;
    wchar_t wide[2] = {};
    std::size_t outLength = sizeof wide;
    bool ok = (twoBytes ? isLeadByte(static_cast<uint8_t>(bytes[0])) &&
                              isTrailByte(static_cast<uint8_t>(bytes[1]))
                        : !isLeadByte(static_cast<uint8_t>(code))) &&
              convertOne(decoder.get(), twoBytes ? bytes : bytes + 1, twoBytes ? 2 : 1,
                         reinterpret_cast<char*>(wide), outLength) &&
              outLength == sizeof(wchar_t);
    slot = ok ? static_cast<char32_t>(wide[0]) : NoCharacter;
    return slot;
}

uint16_t fromUnicode(char32_t character) {
    if (character < 0x80) return static_cast<uint16_t>(character);
    if (character > 0xFFFF) return NoCode;
    uint16_t& slot = codeTable()[static_cast<uint16_t>(character)];
    if (slot != 0) return slot;
    static Descriptor encoder("CP932", "WCHAR_T");
    auto wide = static_cast<wchar_t>(character);
    char bytes[4] = {};
    std::size_t outLength = sizeof bytes;
    uint16_t code = NoCode;
    if (convertOne(encoder.get(), reinterpret_cast<const char*>(&wide), sizeof wide, bytes,
                   outLength)) {
        if (outLength == 1) code = static_cast<uint8_t>(bytes[0]);
        if (outLength == 2)
            code = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 |
                                         static_cast<uint8_t>(bytes[1]));
    }
    slot = code;
    return code;
}

std::string toUtf8(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = conversionLength(text, i);
        char32_t c = toUnicode(codeOf(text, i, length));
        if (c == NoCharacter)
            out += replacement;
        else
            appendUtf8(out, c);
        i += length;
    }
    return out;
}

std::string fromUtf8(std::string_view utf8, std::string_view replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        char32_t c = decodeUtf8(utf8, i, length);
        uint16_t code = c == NoCharacter ? NoCode : fromUnicode(c);
        if (code == NoCode)
            out += replacement;
        else
            out += sjis::encode(code);
        i += length;
    }
    return out;
}

OtherCharset::OtherCharset(std::string_view name) {
    std::string set(name);
    fromWide_ = iconv_open(set.c_str(), "WCHAR_T");
    toWide_ = iconv_open("WCHAR_T", set.c_str());
}

OtherCharset::~OtherCharset() {
    if (fromWide_ != NoDescriptor) iconv_close(static_cast<iconv_t>(fromWide_));
    if (toWide_ != NoDescriptor) iconv_close(static_cast<iconv_t>(toWide_));
}

bool OtherCharset::valid() const {
    return fromWide_ != NoDescriptor && toWide_ != NoDescriptor;
}

std::string OtherCharset::fromCp932(std::string_view text, char32_t replacement,
                                    std::string* pending) {
    std::string source;
    if (pending != nullptr) {
        source = *pending + std::string(text);
        pending->clear();
        text = source;
        // A lead byte at the very end waits for its trail.
        std::size_t whole = 0;
        while (whole < text.size()) {
            std::size_t length = conversionLength(text, whole);
            if (length == 1 && whole + 1 == text.size() &&
                isLeadByte(static_cast<uint8_t>(text[whole])))
                break;
            whole += length;
        }
        *pending = std::string(text.substr(whole));
        text = text.substr(0, whole);
    }
    std::string out;
    if (!valid()) return out;
    auto cd = static_cast<iconv_t>(fromWide_);
    auto put = [&](char32_t c) {
        auto wide = static_cast<wchar_t>(c);
        char bytes[16];
        std::size_t length = sizeof bytes;
        if (!convertOne(cd, reinterpret_cast<const char*>(&wide), sizeof wide, bytes, length))
            return false;
        out.append(bytes, length);
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = conversionLength(text, i);
        char32_t c = toUnicode(codeOf(text, i, length));
        if (c == NoCharacter || !put(c))
            if (!put(replacement)) out += '?';
        i += length;
    }
    return out;
}

std::string OtherCharset::toCp932(std::string_view bytes, std::string_view replacement,
                                  std::string* pending) {
    std::string source;
    if (pending != nullptr && !pending->empty()) {
        source = *pending + std::string(bytes);
        bytes = source;
    }
    if (pending != nullptr) pending->clear();
    std::string out;
    if (!valid()) return out;
    auto cd = static_cast<iconv_t>(toWide_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::vector<wchar_t> wide(bytes.size() + 1);
    while (inLeft > 0) {
        char* target = reinterpret_cast<char*>(wide.data());
        std::size_t targetLeft = wide.size() * sizeof(wchar_t);
        std::size_t result = iconv(cd, &in, &inLeft, &target, &targetLeft);
        auto produced = static_cast<std::size_t>(target - reinterpret_cast<char*>(wide.data())) /
                        sizeof(wchar_t);
        for (std::size_t k = 0; k < produced; ++k) {
            uint16_t code = fromUnicode(static_cast<char32_t>(wide[k]));
            if (code == NoCode)
                out += replacement;
            else
                out += sjis::encode(code);
        }
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && pending != nullptr) {
            *pending = std::string(in, inLeft); // the rest of it comes later
            break;
        }
        // A byte that starts no character of the set is one character.
        out += replacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

} // namespace chat3::cp932
