// The file-name and path dialogues and the file selector. Paths are POSIX
// paths: there are no drives, so "ドライブ切り換え" asks for a directory path,
// and the selector keeps its directory absolute so that it still names the
// same place after the working directory changed.
#include "screen/file_selector.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "screen/input_line.h"
#include "screen/popup_list.h"
#include "screen/screen_save.h"
#include "services/service_layer.h"

#include <string>

namespace chat3 {

namespace {

constexpr std::string_view DriveChangeItem = "ドライブ切り換え";
constexpr std::string_view FileNameHint = "　（パス名を付けてもよい）";
constexpr std::string_view BadPathText = "パス名に誤りが有ります";
constexpr std::string_view NoFileText = "ファイルが有りません";
constexpr std::size_t TitlePathBytes = 14;
// The tail and the two one-byte dots together take 14 bytes, so a shortened title is no longer
// than the longest path shown whole.
constexpr std::size_t TitleTailBytes = 12;

// The name after the last "/" of a path.
std::string_view lastComponent(std::string_view path) {
    // A plain byte search is enough for Shift-JIS: trail bytes start at 0x40, so "/" (0x2F) is
    // never the second half of a character. A path ending in "/" gives an empty name.
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name: what follows its last "." unless the name
// starts with that dot or it is "..".
std::size_t extensionDot(std::string_view name) {
    // Without this test the search would find the dot at index 1 and split ".." into "." and an
    // empty extension.
    if (name == "..") return std::string_view::npos;
    std::size_t dot = name.rfind('.');
    if (dot == 0) return std::string_view::npos;
    return dot;
}

// Steps 2 of both dialogues: the box over rows 21..23 with its title.
void openDialogue(std::string_view title) {
    if (EnvironmentRecord.fepControl) services::inputMethodOff();
    // The dialogue loops come here again after a rejected entry without calling closeDialogue, so
    // the rows under the previous box go back first; otherwise saveRows would save the box itself.
    restoreRows();
    saveRows(DialogueRow, DialogueHeight);
    dialogueBox(title, DialogueRow, DialogueColumn, DialogueHeight, DialogueWidth);
    services::setPrintPosition(DialogueRow + 1, DialogueColumn + 1);
}

// Both dialogues leave their loops by break, on acceptance and on Escape alike, so that this one
// call puts the screen and the input method back.
void closeDialogue() {
    if (EnvironmentRecord.fepControl) services::inputMethodOn();
    restoreRows();
}

bool editDialogueField() {
    // editField takes the current print position as the origin of the field and FieldValue as its
    // starting text, then writes the result back to FieldValue. A retry therefore offers the
    // rejected text for correction.
    services::setPrintPosition(DialogueRow + 1, DialogueColumn + 1);
    return editField(DialogueFieldBytes);
}

} // namespace

ShortText selectorTitle(std::string_view directory) {
    if (directory.size() <= TitlePathBytes) return ShortText(directory);
    // The tail starts on a character boundary, so it may be a byte shorter.
    std::size_t start = directory.size() - TitleTailBytes;
    // The walk starts at the first byte because a lead byte can't be told from a trail byte in
    // mid-string. For a 20-byte path start is 8; a two-byte character at bytes 7 and 8 moves
    // offset from 7 to 9, leaving a tail of 11 bytes.
    std::size_t offset = 0;
    while (offset < start) offset += sjis::charLength(directory, offset);
    ShortText title("\xA5\xA5"); // two half-width middle dots
    title.append(directory.substr(offset));
    return title;
}

// Only the last dot splits the name: "a.tar.gz" becomes "a.tar gz". A name without an extension
// keeps the trailing blank.
ShortText selectorItem(std::string_view fileName) {
    std::size_t dot = extensionDot(fileName);
    ShortText item;
    if (dot == std::string_view::npos) {
        item.assignTruncated(fileName);
        item.append(" ");
        return item;
    }
    item.assignTruncated(fileName.substr(0, dot));
    item.append(" ");
    item.append(fileName.substr(dot + 1));
    return item;
}

bool selectorShows(const services::FileMatch& entry) {
    std::string_view name = entry.name;
    bool directory = (entry.attributes & services::AttributeDirectory) != 0;
    // The empty name must be refused first, since the next test reads name[0].
    if (name.empty() || name == ".") return false;
    if (name != ".." && name[0] == '.') return false;
    // Directories are accepted before the executable and extension tests, so neither an execute
    // mark nor a name such as "TOOLS.EXE" hides one.
    if (directory) return true;
    if (entry.executable) return false;
    std::size_t dot = extensionDot(name);
    if (dot == std::string_view::npos) return true;
    std::string extension = sjis::upperAscii(name.substr(dot + 1));
    return extension != "COM" && extension != "EXE";
}

// Lists the working directory, so the caller must have changed to the wanted directory before the
// call.
void buildSelectorList(std::string_view title, ScreenPosition anchor) {
    FileSelectorRecord& selector = FileSelector;
    beginList(title, anchor);
    addItem(sj(DriveChangeItem));
    selector.entryIsDirectory[1] = 0;
    selector.entryName[1].clear();
    // count is also the 1-based number of the newest list item. The fixed item is 1 and entries
    // start at 2, so at most 79 entries fit; the arrays have 81 slots, which makes index 80 valid.
    int count = 1;
    bool atRoot = services::currentDirectory() == "/";
    for (int found = services::fileExists("*", services::AttributeDirectory);
         found && count < SelectorItemsMax; found = services::nextMatch()) {
        const services::FileMatch& entry = services::LastMatch;
        if (!selectorShows(entry)) continue;
        if (atRoot && entry.name == "..") continue;
        // The number rises only after both filters, which keeps list items and array slots in
        // step. Slots above the final count may still hold names from an earlier, longer list, but
        // no item leads to them.
        ++count;
        addItem(selectorItem(entry.name));
        selector.entryIsDirectory[static_cast<std::size_t>(count)] =
            (entry.attributes & services::AttributeDirectory) ? 1 : 0;
        selector.entryName[static_cast<std::size_t>(count)] = entry.name;
    }
}

DialogueResult askFileName(std::string_view title, std::string_view value,
                           std::string_view extension) {
    DialogueResult result;
    FieldValue.assignTruncated(value);
    // editField loads FieldRecall as the undo text each time the field opens, so undo can bring
    // back the initial value even after a rejected entry.
    FieldRecall.assignTruncated(value);
    ShortText boxTitle = joinTexts(title, sj(FileNameHint));
    for (;;) {
        openDialogue(boxTitle);
        if (!editDialogueField()) break;
        if (FieldValue.empty()) continue;
        // Only the last component counts: "docs.d/list" with ".TXT" becomes "docs.d/list.TXT". The
        // extension must bring its own dot, and a leading dot, as in ".profile", already counts as
        // having one.
        if (lastComponent(FieldValue).find('.') == std::string_view::npos &&
            !FieldValue.append(extension)) {
            showAlert(sj(BadPathText));
            continue;
        }
        if (!checkDirectory(FieldValue, 0)) {
            showLastError();
            continue;
        }
        // LastMatch describes the file just found, so its attributes are read only after
        // fileExists succeeds. A directory or hidden file is reported as missing.
        if (services::fileExists(FieldValue) &&
            (services::LastMatch.attributes &
             (services::AttributeDirectory | services::AttributeHidden)) == 0) {
            result.path = FieldValue;
            result.accepted = true;
            break;
        }
        showAlert(sj(NoFileText));
    }
    closeDialogue();
    return result;
}

DialogueResult askPath(std::string_view title, std::string_view value) {
    DialogueResult result;
    FieldValue.assignTruncated(value);
    FieldRecall.assignTruncated(value);
    for (;;) {
        openDialogue(title);
        if (!editDialogueField()) break;
        ShortText path = FieldValue;
        // Unlike in askFileName, an empty entry is a valid answer here; selectFile then keeps its
        // present directory.
        if (path.empty()) {
            result.accepted = true;
            break;
        }
        // A path with no room for the slash is cleared, so it falls through to the same alert as
        // an implausible one.
        if (path.lastChar() != '/' && !path.append("/")) path.clear();
        if (!path.empty() && services::pathPlausible(path)) {
            result.path = path;
            result.accepted = true;
            break;
        }
        showAlert(sj(BadPathText));
    }
    closeDialogue();
    return result;
}

// Each pass of the loop enters the directory, lists it and acts on one choice. Directory and last
// item stay in FileSelector for the next call, and the working directory remains where the walk
// ended.
DialogueResult selectFile(ScreenPosition anchor) {
    FileSelectorRecord& selector = FileSelector;
    if (selector.selectorDirectory.empty()) {
        selector.selectorDirectory = ProgramDirectory;
        selector.selectorLastItem = 1;
    }
    bool ask = false;
    bool unreadable = false;
    for (;;) {
        if (ask) {
            DialogueResult entered = askPath(sj("パス名（ドライブ指定可）"), "");
            // Escape while the directory cannot be read would only bring the
            // same error back: the selector ends instead.
            if (!entered.accepted && unreadable) return {};
            if (entered.accepted && !entered.path.empty())
                selector.selectorDirectory = entered.path;
            ask = false;
        }
        if (!checkDirectory(selector.selectorDirectory, 0) ||
            !services::changeDirectory(selector.selectorDirectory)) {
            showLastError();
            unreadable = ask = true;
            continue;
        }
        unreadable = false;
        std::string current = services::currentDirectory();
        if (!selector.selectorDirectory.assign(current)) {
            showAlert(sj(BadPathText));
            ask = true;
            continue;
        }
        buildSelectorList(selectorTitle(current), anchor);
        if (!runList(selector.selectorLastItem)) return {};
        int chosen = chosenIndex();
        // Stored before the choice is examined, so the list reopens at this item even when the
        // full path turns out too long.
        selector.selectorLastItem = static_cast<uint16_t>(chosen);
        if (chosen == 1) {
            ask = true;
            continue;
        }
        const ShortText& name = selector.entryName[static_cast<std::size_t>(chosen)];
        if (selector.entryIsDirectory[static_cast<std::size_t>(chosen)]) {
            // The walk goes through the working directory, so ".." needs no
            // path arithmetic; the directory read back is absolute.
            if (!services::changeDirectory(name) ||
                !selector.selectorDirectory.assign(services::currentDirectory())) {
                // If the change of directory fails, the assignment is skipped and the next pass
                // lists the old directory again.
                showAlert(sj(BadPathText));
            }
            // An item number means nothing in another directory's list, so the selection returns
            // to the first item.
            selector.selectorLastItem = 1;
            continue;
        }
        DialogueResult result;
        // The name is joined with nothing in between, which relies on the directory ending in "/":
        // "/home/a/" and "x.txt" give "/home/a/x.txt".
        result.path = selector.selectorDirectory;
        if (!result.path.append(name)) {
            showAlert(sj(BadPathText));
            continue;
        }
        result.accepted = true;
        return result;
    }
}

} // namespace chat3
