// Text of the demo host: character rule, wire conversion, line formats, command parsing.
// The formats follow what a chat terminal parses: remarks as [HH:MM:handle]text, command
// output with a bar and a bracketed detail, user lists with the ID as third word.
#include "host_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace chat3::host {

namespace {

// The demo host keeps its own conversion rather than chat3's converter: it plays an
// independent peer in the tests, and a fault shared by both sides would go unseen.
// Converts with one cached descriptor per direction; an unconvertible character becomes "?"
// so that a client's garbage can never stop the conversion of the rest of its line.
std::string convert(std::string_view input, bool fromUtf8) {
    static iconv_t toSjis = iconv_open("CP932", "UTF-8");
    static iconv_t toUtf8 = iconv_open("UTF-8", "CP932");
    iconv_t descriptor = fromUtf8 ? toSjis : toUtf8;
    std::string output;
    if (descriptor == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII can pass unchanged.
        for (unsigned char byte : input) output += byte < 0x80 ? static_cast<char>(byte) : '?';
        return output;
    }
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t result = iconv(descriptor, &in, &inLeft, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip one character of the input.
        std::size_t skip = 1;
        auto lead = static_cast<unsigned char>(*in);
        if (fromUtf8) {
            std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            skip = 1;
            while (skip < length && skip < inLeft &&
                   (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
        } else if (isLeadByte(lead) && lead <= 0xFC && inLeft > 1) {
            // 0xFD..0xFF start no character in CP932, so the byte after them is kept.
            auto trail = static_cast<unsigned char>(in[1]);
            if (trail >= 0x40 && trail != 0x7F && trail <= 0xFC) skip = 2;
        }
        output += '?';
        in += skip;
        inLeft -= skip;
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    }
    return output;
}

bool isBlankAt(std::string_view text, std::size_t i, std::size_t& width) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == ' ' || byte == '\t') {
        width = 1;
        return true;
    }
    if (byte == 0x81 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x40) {
        width = 2;
        return true;
    }
    return false;
}

std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string twoDigits(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value % 100);
    return buffer;
}

} // namespace

bool isLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0;
}

std::string cutToBytes(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t width = isLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        if (i + width > limit || i + width > text.size()) break;
        i += width;
    }
    return std::string(text.substr(0, i));
}

std::size_t findText(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    for (std::size_t i = 0; i + needle.size() <= text.size();) {
        if (text.compare(i, needle.size(), needle) == 0) return i;
        i += isLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    return std::string_view::npos;
}

std::string sjisFromUtf8(std::string_view utf8) {
    return convert(utf8, true);
}

std::string utf8FromSjis(std::string_view sjis) {
    return convert(sjis, false);
}

std::string printableText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (isLeadByte(byte) && i + 1 < text.size()) {
            result += text.substr(i, 2);
            ++i;
        } else if (byte >= 0x20 && byte != 0x7F && !isLeadByte(byte)) {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

std::string remarkLine(int minutesOfDay, std::string_view handle, std::string_view text) {
    std::string line = "[";
    line += twoDigits(minutesOfDay / 60 % 24);
    line += ':';
    line += twoDigits(minutesOfDay % 60);
    line += ':';
    line += handle;
    line += ']';
    line += text;
    return line;
}

std::string noticeLine(std::string_view text) {
    std::string line = "*** ";
    line += text;
    line += " ***";
    return line;
}

std::string commandReply(std::string_view command, std::string_view message,
                         std::string_view detail) {
    // Without its slash: a terminal that waits for the echo of "/SEND ..." would otherwise
    // swallow the start of "/SEND|..." as that echo when the host does not echo.
    if (!command.empty() && command.front() == '/') command.remove_prefix(1);
    std::string line(command);
    line += '|';
    line += message;
    line += " [";
    line += detail;
    line += ']';
    return line;
}

std::string userListHeader() {
    return "NO  CH  ID        HANDLE";
}

std::string userListLine(int number, int room, std::string_view userId, std::string_view handle) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%2d  %2d  ", number % 100, room % 100);
    std::string line = prefix;
    line += userId;
    line += "  ";
    line += handle;
    return line;
}

std::string userListFooter(int count) {
    return "--- " + sjis("以上") + " " + std::to_string(count) + " " + sjis("名") + " ---";
}

std::string noUsersLine() {
    return sjis("◆該当するユーザーはいません◆");
}

bool isValidUserId(std::string_view word) {
    if (word.size() != 8) return false;
    for (char c : word)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x80)
            return false;
    std::string_view number = word.substr(3);
    std::size_t first = number[0] == '-' ? 1 : 0;
    for (std::size_t i = first; i < number.size(); ++i)
        if (number[i] < '0' || number[i] > '9') return false;
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty() && isBlankAt(text, 0, width)) text.remove_prefix(width);
    while (!text.empty()) {
        if (text.back() == ' ' || text.back() == '\t') {
            text.remove_suffix(1);
        } else if (text.size() >= 2 && isBlankAt(text, text.size() - 2, width) && width == 2 &&
                   cutToBytes(text, text.size() - 2).size() == text.size() - 2) {
            text.remove_suffix(2);
        } else {
            break;
        }
    }
    return text;
}

std::string takeWord(std::string_view& text) {
    std::size_t width = 0;
    while (!text.empty() && isBlankAt(text, 0, width)) text.remove_prefix(width);
    std::size_t end = 0;
    while (end < text.size() && !isBlankAt(text, end, width))
        end += isLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    end = std::min(end, text.size());
    std::string word(text.substr(0, end));
    text.remove_prefix(end);
    return word;
}

HostCommand parseCommand(std::string_view line) {
    HostCommand command;
    if (line.empty() || line[0] != '/') return command;
    std::string_view rest = line;
    command.word = upperAscii(takeWord(rest));
    const std::string& word = command.word;
    if (word == "/ECHO_ON") {
        command.kind = CommandKind::EchoOn;
    } else if (word == "/ECHO_OFF") {
        command.kind = CommandKind::EchoOff;
    } else if (word == "/NAME") {
        command.kind = CommandKind::Name;
        command.argument = trimBlanks(rest);
    } else if (word == "/U") {
        command.kind = CommandKind::UserList;
        command.argument = takeWord(rest);
    } else if (word == "/SEND") {
        command.kind = CommandKind::Send;
        command.argument = upperAscii(takeWord(rest));
        command.text = trimBlanks(rest);
    } else if (word == "/PROF") {
        command.kind = CommandKind::Profile;
        command.argument = upperAscii(takeWord(rest));
    } else if (word == "/HELP" || word == "/?") {
        command.kind = CommandKind::Help;
    } else {
        command.kind = CommandKind::Unknown;
    }
    return command;
}

std::string acceptableHandle(std::string_view requested) {
    std::string_view trimmed = trimBlanks(requested);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        auto byte = static_cast<unsigned char>(trimmed[i]);
        if (isLeadByte(byte)) {
            if (i + 1 >= trimmed.size()) return {};
            ++i;
            continue;
        }
        // Brackets and colons would end the handle early in "[HH:MM:handle]", the bar would
        // make a remark look like command output, and commas are separators to the terminal.
        if (byte < 0x20 || byte == 0x7F || byte == '[' || byte == ']' || byte == ':' ||
            byte == '|' || byte == ',' || (byte >= 0x80 && byte < 0xA1))
            return {};
    }
    return std::string(trimBlanks(cutToBytes(trimmed, MaxHandleBytes)));
}

void feedBytes(LineAssembler& assembler, std::string_view bytes, std::vector<std::string>& lines) {
    for (char c : bytes) {
        if (c == '\n' && assembler.afterCr) {
            assembler.afterCr = false;
            continue;
        }
        assembler.afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            lines.push_back(assembler.line);
            assembler.line.clear();
            assembler.overflow = false;
            continue;
        }
        // Telnet clients pad CR with NUL; NUL carries nothing in a chat line.
        if (c == '\0') continue;
        if (assembler.line.size() < MaxInputLine) {
            assembler.line += c;
        } else {
            assembler.overflow = true;
        }
    }
}

} // namespace chat3::host
