// The selection file and the canned messages, and the one shared line-file
// handle through which the program's small text files are read and written.
// Both lists are reloaded only when their file's stamp changed, so the user
// can edit them from a shell while the program runs.
#include "screen/canned_messages.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "screen/popup_list.h"
#include "services/file_services.h"
#include "services/key_codes.h"

#include <algorithm>
#include <string>

namespace chat3 {

namespace {

constexpr std::string_view ListTitle =
    "\x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57\x91\x49\x91\xF0"; // メッセージ選択
constexpr std::string_view SelectionUnreadable =
    "\x91\x49\x91\xF0\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x93\xC7\x82\xDD\x8F\x6F\x82\xB9\x82"
    "\xDC\x82\xB9\x82\xF1"; // 選択ファイルが読み出せません

// One handle for all line files, so only one of them is open at a time.
services::FileHandle LineFile;

std::string messagesPath() {
    return std::string(EnvironmentDirectory.view()) + "CHAT.MES";
}

PreparedText cutToColumns(std::string_view text) {
    FittedText head = fitToWidth(text, PreparedColumns);
    PreparedText result;
    result.assignTruncated(head);
    return result;
}

// Appends a message at the end, dropping the oldest when the list is full.
void appendMessage(std::string_view text) {
    auto& list = CannedMessages;
    if (list.messageCount == CannedMessagesMax)
        std::move(list.messages.begin() + 1, list.messages.end(), list.messages.begin());
    else
        ++list.messageCount;
    list.messages[list.messageCount - 1] = cutToColumns(text);
    list.lastChosenMessage = list.messageCount;
}

int clampedInitial(int initial, int count) {
    return initial >= 1 && initial <= count ? initial : 1;
}

} // namespace

bool openLines(std::string_view path) {
    closeLines();
    services::clearError();
    // Read buffered, so that an over-long line in a hand-edited file is cut
    // instead of ending a running chat; entries are cut much shorter anyway.
    services::openFile(LineFile, path, 1024);
    return LineFile.open && !services::errorPending();
}

bool readLine() {
    if (!LineFile.open) return false;
    LineFileText = services::readLine(LineFile);
    // A last line without a line end still counts; only the empty read at
    // the end does not.
    return !(services::atEndOfFile(LineFile) && LineFileText.empty());
}

void closeLines() {
    if (LineFile.open) services::closeFile(LineFile);
}

bool createLines(std::string_view path) {
    closeLines();
    services::clearError();
    services::createFile(LineFile, path, 0);
    return LineFile.open && !services::errorPending();
}

bool writeLines(std::string_view text) {
    if (!LineFile.open || LineFile.writeError || LineFile.diskFull) return false;
    services::writeLine(LineFile, text);
    return !LineFile.writeError && !LineFile.diskFull;
}

uint64_t fileStamp() {
    return LineFile.open ? services::fileTimestamp(LineFile) : 0;
}

void loadSelectionFile() {
    // The default selection file may be the user's own copy.
    ShortText path = EnvironmentRecord.selectionFile;
    if (path == joinTexts(ProgramDirectory, "CHAT.SEL")) path = programFile("CHAT.SEL");
    if (checkDirectory(path, 0) == 0 || !openLines(path)) {
        showAlert(SelectionUnreadable);
        return;
    }
    auto& list = SelectionList;
    uint64_t stamp = fileStamp();
    if (stamp == list.selectionStamp) {
        closeLines();
        return;
    }
    list.selectionStamp = stamp;
    list.selectionCount = 0;
    list.lastChosenSelection = 1;
    while (list.selectionCount < SelectionEntries && readLine()) {
        std::string_view line = sjis::trimRight(LineFileText.view());
        if (line.empty()) continue;
        list.entries[list.selectionCount++] = cutToColumns(line);
    }
    closeLines();
}

ShortText translateSelection(std::string_view entry) {
    ShortText result;
    std::size_t offset = 0;
    while (offset < entry.size()) {
        uint16_t code = sjis::codeAt(entry, offset);
        offset += sjis::charLength(entry, offset);
        if (code == '\\') {
            if (offset >= entry.size()) break;
            code = sjis::codeAt(entry, offset);
            offset += sjis::charLength(entry, offset);
        } else if (code == '%') {
            code = keys::Enter;
        } else if (code == '^') {
            code = keys::Escape;
        }
        result.appendChar(code);
    }
    return result;
}

ShortText chooseSelection(ScreenPosition anchor) {
    auto& list = SelectionList;
    if (list.selectionCount == 0) return {};
    beginList(ListTitle, anchor);
    for (int i = 0; i < list.selectionCount; ++i) addItem(list.entries[i]);
    if (!runList(clampedInitial(list.lastChosenSelection, list.selectionCount))) return {};
    int chosen = chosenIndex();
    if (chosen < 1 || chosen > list.selectionCount) return {};
    list.lastChosenSelection = static_cast<uint16_t>(chosen);
    return translateSelection(list.entries[chosen - 1]);
}

void loadMessages() {
    std::string path = messagesPath();
    if (!openLines(path)) {
        services::clearError();
        return;
    }
    auto& list = CannedMessages;
    uint64_t stamp = fileStamp();
    if (stamp == list.messagesStamp) {
        closeLines();
        return;
    }
    list.messagesStamp = stamp;
    list.messageCount = 0;
    while (readLine()) {
        std::string_view line = sjis::trimRight(LineFileText.view());
        if (!line.empty()) appendMessage(line);
    }
    closeLines();
}

void saveMessages() {
    auto& list = CannedMessages;
    // The messages of another program that uses the same directory stay its own.
    if (list.messageCount == 0 || EnvironmentInUse) return;
    MessagesSaveFailure.clear();
    std::string path = messagesPath();
    // The file is written over from its start: on a disk too full for the
    // new list it would be left cut short, the messages after the cut lost.
    uint64_t bytes = 0;
    for (int i = 0; i < list.messageCount; ++i) bytes += list.messages[i].size() + 2;
    if (!services::roomToRewrite(path, bytes) || !createLines(path)) {
        MessagesSaveFailure = saveFailureReason(path);
        services::clearError();
        return;
    }
    for (int i = 0; i < list.messageCount; ++i) {
        if (!writeLines(list.messages[i])) {
            MessagesSaveFailure = saveFailureReason(path);
            break;
        }
    }
    closeLines();
    if (MessagesSaveFailure.empty() && services::errorPending())
        MessagesSaveFailure = saveFailureReason(path);
    // The stamp of the file as written, so that a reload after a shell
    // command reads it again only if the command changed it.
    services::openNextReadWrite();
    services::openFile(LineFile, path, 0);
    if (LineFile.open) list.messagesStamp = fileStamp();
    closeLines();
    services::clearError();
}

bool addCannedMessage(std::string_view text) {
    std::string_view trimmed = sjis::trimRight(text);
    if (trimmed.empty()) return false;
    appendMessage(trimmed);
    return true;
}

void registerMessage(std::string_view text) {
    if (addCannedMessage(text)) flashRegistered();
}

ShortText chooseMessage(ScreenPosition anchor) {
    auto& list = CannedMessages;
    if (list.messageCount == 0) return {};
    beginList(ListTitle, anchor);
    for (int i = 0; i < list.messageCount; ++i) addItem(list.messages[i]);
    if (!runList(clampedInitial(list.lastChosenMessage, list.messageCount))) return {};
    int chosen = chosenIndex();
    if (chosen < 1 || chosen > list.messageCount) return {};
    list.lastChosenMessage = static_cast<uint16_t>(chosen);
    return ShortText(list.messages[chosen - 1].view());
}

} // namespace chat3
