// Text of the demo host: the Shift-JIS character rule, the conversion to and from a UTF-8
// wire, the line formats the host writes and the parsing of the lines clients send.
// Everything here is pure, so the formats can be checked without a connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chat3::host {

// Longest line kept from a client; the rest of a longer line is dropped up to its end.
inline constexpr std::size_t MaxInputLine = 1024;
// Handles are stored by chat3 in 20 bytes, so longer ones would never match its member list.
inline constexpr std::size_t MaxHandleBytes = 20;

// True for a byte that starts a two-byte Shift-JIS character.
bool isLeadByte(unsigned char byte);

// The longest prefix of text of at most limit bytes that does not split a two-byte character.
std::string cutToBytes(std::string_view text, std::size_t limit);

// Position of the first occurrence of needle in text that starts on a character boundary,
// or npos; a match that begins on a trail byte is no match in Shift-JIS.
std::size_t findText(std::string_view text, std::string_view needle);

// CP932 text from UTF-8; bytes that do not convert become "?".
std::string sjisFromUtf8(std::string_view utf8);

// UTF-8 text from CP932; bytes that do not convert become "?".
std::string utf8FromSjis(std::string_view sjis);

// Shorthand for the host's own texts, which the source keeps as UTF-8.
inline std::string sjis(std::string_view utf8) {
    return sjisFromUtf8(utf8);
}

// The text without control bytes, which would disturb the clients' screens.
std::string printableText(std::string_view text);

// "[HH:MM:handle]text": one remark as every client receives it.
std::string remarkLine(int minutesOfDay, std::string_view handle, std::string_view text);

// "*** text ***": a host notice, which carries no handle.
std::string noticeLine(std::string_view text);

// "COMMAND|message [detail]", the command named without its slash: the answer to a command;
// the bar and the bracketed detail are what tells a terminal that the line is command output.
std::string commandReply(std::string_view command, std::string_view message,
                         std::string_view detail);

// The header of a user list; its fourth word is HANDLE.
std::string userListHeader();

// One user of a user list: number, room, the 8-byte ID as third word, then the handle.
std::string userListLine(int number, int room, std::string_view userId, std::string_view handle);

// The closing line of a user list, whose third word is no ID.
std::string userListFooter(int count);

// The answer to a user list of a room without users.
std::string noUsersLine();

// True for an ID of 8 one-byte characters whose last five read as a decimal number
// (five digits, or a minus sign and four digits).
bool isValidUserId(std::string_view word);

// Takes the first word (up to a blank, tab or full-width space) off the front of text.
std::string takeWord(std::string_view& text);

// Removes blanks, tabs and full-width spaces from both ends.
std::string_view trimBlanks(std::string_view text);

enum class CommandKind { Remark, EchoOn, EchoOff, Name, UserList, Send, Profile, Help, Unknown };

// A line from a client, read as a command or as a remark.
struct HostCommand {
    CommandKind kind = CommandKind::Remark;
    std::string word;     // the command word as typed ("/U"), empty for a remark
    std::string argument; // the first argument (room number, ID, new handle)
    std::string text;     // the rest after the ID for /SEND
};

// Reads a line: a leading "/" makes it a command, anything else is a remark.
HostCommand parseCommand(std::string_view line);

// The handle a "/NAME" argument asks for, trimmed and cut to 20 bytes; empty when it cannot
// be used (nothing left, control bytes, or characters that would break the remark format).
std::string acceptableHandle(std::string_view requested);

// Splits a client's byte stream into lines. CR, LF and CR LF all end a line.
struct LineAssembler {
    std::string line;
    bool afterCr = false;
    bool overflow = false;
};

// Feeds received bytes; every completed line is appended to lines.
void feedBytes(LineAssembler& assembler, std::string_view bytes, std::vector<std::string>& lines);

} // namespace chat3::host
