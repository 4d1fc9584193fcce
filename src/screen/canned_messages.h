// Prepared texts that save typing: the selection file of up to 40 lines
// (with "%" for Enter, "^" for Escape and "\" for a literal) and the up to 60
// canned messages kept in CHAT.MES; also the one shared line-file reader
// through which the program reads and writes its small text files.
#pragma once

#include "screen/screen_map.h"
#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int SelectionEntries = 40;
inline constexpr int CannedMessagesMax = 60;
inline constexpr int PreparedColumns = 73;
inline constexpr int LineFileBytes = 1024;

using PreparedText = SjisText<PreparedColumns>;

struct SelectionListRecord {
    std::array<PreparedText, SelectionEntries> entries{};
    uint16_t selectionCount = 0;
    uint16_t lastChosenSelection = 1;
    uint64_t selectionStamp = 0; // 0 forces the next load
};
inline constinit SelectionListRecord SelectionList;

struct CannedMessagesRecord {
    std::array<PreparedText, CannedMessagesMax> messages{};
    uint16_t messageCount = 0;
    uint16_t lastChosenMessage = 1;
    uint64_t messagesStamp = 0;
};
inline constinit CannedMessagesRecord CannedMessages;

// The shared line buffer that readLine fills.
inline constinit SjisText<LineFileBytes> LineFileText;

// Closes whatever the shared handle held and opens a file for reading.
bool openLines(std::string_view path);
// Reads the next line into LineFileText; false at the end of the file.
bool readLine();
// Closes the shared handle.
void closeLines();
// Closes the shared handle and creates or truncates a file for writing.
bool createLines(std::string_view path);
// Writes one line with CR LF; false after a write error.
bool writeLines(std::string_view text);
// The modification stamp of the open file; only equality means anything.
uint64_t fileStamp();

// Loads the selection file when its stamp changed; alerts when it cannot.
void loadSelectionFile();
// The list "メッセージ選択" over the selection entries, escapes translated.
ShortText chooseSelection(ScreenPosition anchor);
// Turns "%" into CR, "^" into ESC and "\x" into x; at most 80 bytes.
ShortText translateSelection(std::string_view entry);
// Loads CHAT.MES when its stamp changed.
void loadMessages();
// Writes CHAT.MES when there is at least one message.
void saveMessages();
// Adds a canned message (the oldest goes when 60 are held) and flashes "登録".
void registerMessage(std::string_view text);
// The same without the flash; false for a text of only separators.
bool addCannedMessage(std::string_view text);
// The list "メッセージ選択" over the canned messages, unchanged.
ShortText chooseMessage(ScreenPosition anchor);

} // namespace chat3
