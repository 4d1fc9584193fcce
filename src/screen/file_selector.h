// The small dialogues that name files: the file-name dialogue (a default
// extension is added), the path dialogue, and the file selector that lists a
// directory in a pop-up list and walks through directories.
#pragma once

#include "screen/screen_map.h"
#include "services/file_services.h"
#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int DialogueRow = 21;
inline constexpr int DialogueColumn = 9;
inline constexpr int DialogueHeight = 3;
inline constexpr int DialogueWidth = 67;
inline constexpr int DialogueFieldBytes = 64;
inline constexpr int SelectorItemsMax = 80;

// What a dialogue hands back: the text, and whether the user accepted it.
struct DialogueResult {
    ShortText path;
    bool accepted = false;
};

struct FileSelectorRecord {
    // Directory the selector shows (ends in "/"); empty until the first use.
    ShortText selectorDirectory;
    uint16_t selectorLastItem = 1;
    // Non-zero for list items (1-based) that are directories.
    std::array<uint8_t, SelectorItemsMax + 1> entryIsDirectory{};
    // The full file name behind each list item, since a listed name is shown
    // split into name and extension.
    std::array<ShortText, SelectorItemsMax + 1> entryName{};
};

inline constinit FileSelectorRecord FileSelector;

// File-name dialogue: an existing file, `extension` added to a name without one.
DialogueResult askFileName(std::string_view title, std::string_view value,
                           std::string_view extension);
// Path dialogue: a plausible directory path ending in "/", or empty.
DialogueResult askPath(std::string_view title, std::string_view value);
// File selector anchored at `anchor`: the chosen file's full path.
DialogueResult selectFile(ScreenPosition anchor);

// List title for a directory path: the path, or "･･" and its last 12 bytes
// when it is longer than 14 bytes.
ShortText selectorTitle(std::string_view directory);
// List item of a directory entry: name, one blank, extension.
ShortText selectorItem(std::string_view fileName);
// Whether a directory entry is offered: no dot files (".." aside), no COM or
// EXE files and no executable files.
bool selectorShows(const services::FileMatch& entry);
// Fills the pop-up list with "ドライブ切り換え" and the entries of the current
// directory, and entryIsDirectory and entryName with them.
void buildSelectorList(std::string_view title, ScreenPosition anchor);

} // namespace chat3
