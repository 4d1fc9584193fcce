// The back-scroll ring and its view: lines are stored as whole screen rows,
// the view scrolls one row at a time by moving the screen region and drawing
// only the new row, and the search walks the ring backwards from the view.
#include "screen/back_scroll.h"

#include "app/environment.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/screen_map.h"
#include "services/key_codes.h"
#include "services/keyboard.h"
#include "services/memory_blocks.h"
#include "services/mouse_driver.h"
#include "services/program_control.h"
#include "services/screen_services.h"
#include "traffic/receive_path.h"
#include "traffic/text_view.h"
#include "windows/window_registry.h"

#include <algorithm>
#include <cstring>

namespace chat3 {

namespace {

constexpr int KeyCheckRecords = 16;

constexpr uint8_t MiddleDot = 0xA5; // "･", the end marker's character
constexpr int RowBytes = 80;
// How long a view scroll waits for the next auto-repeated press of its key.
constexpr int RepeatWaitMs = 150;
// "検索中"
constexpr std::string_view SearchingText = "\x8C\x9F\x8D\xF5\x92\x86";

services::MemoryBlock BacklogBlock;
// Lines stored since start-up: a line's number tells, with the ring's size,
// whether it is still there and where.
uint64_t LinesAdded = 0;

uint16_t nextSlot(uint16_t slot) {
    return static_cast<uint16_t>((slot + 1) % Backlog.reservedLines);
}
uint16_t previousSlot(uint16_t slot) {
    return static_cast<uint16_t>((slot + Backlog.reservedLines - 1) % Backlog.reservedLines);
}
uint16_t slotsBack(uint16_t slot, int count) {
    int lines = Backlog.reservedLines;
    return static_cast<uint16_t>(((slot - count) % lines + lines) % lines);
}

BacklogRecord& record(uint16_t slot) {
    return Backlog.records[slot];
}

std::string_view recordText(const BacklogRecord& entry) {
    return {reinterpret_cast<const char*>(entry.text.data()), entry.text.size()};
}

void fillRecord(BacklogRecord& entry, uint16_t attribute, std::string_view text) {
    entry.attribute = attribute;
    // Bytes of text into bytes of the record: one block copy, then the blanks.
    std::size_t length = std::min<std::size_t>(text.size(), RowBytes);
    if (length > 0) std::memcpy(entry.text.data(), text.data(), length);
    std::memset(entry.text.data() + length, ' ', entry.text.size() - length);
}

void drawRecord(uint16_t slot, int row) {
    services::setAttribute(static_cast<uint8_t>(record(slot).attribute));
    services::setPrintPosition(row, 1);
    services::printText(recordText(record(slot)));
    services::useNormal();
}

// Draws `rows` records from viewEnd on, starting at row 1, advancing viewEnd.
void drawFromViewEnd(int rows) {
    for (int row = 1; row <= rows; ++row) {
        drawRecord(Backlog.viewEnd, row);
        Backlog.viewEnd = nextSlot(Backlog.viewEnd);
    }
}

void drawSeparator() {
    services::setAttribute(services::YellowAttribute);
    services::setPrintPosition(SeparatorRow, 1);
    services::printDashes(RowBytes);
    services::useNormal();
}

bool reserved() {
    return Backlog.records != nullptr && Backlog.reservedLines > 0;
}

// Rows 1..14 show the view, so chat windows give way to the full-width area.
void prepareDisplayForView() {
    if (!singleWindowLayout()) switchToSingleArea();
}

void showNewestInView() {
    Backlog.viewTop = slotsBack(Backlog.writeSlot, DisplayAreaRows);
    Backlog.viewEnd = Backlog.viewTop;
    drawFromViewEnd(ViewRows);
}

void stepBack() {
    services::scrollRowsDown(1, ViewRows);
    Backlog.viewTop = previousSlot(Backlog.viewTop);
    Backlog.viewEnd = previousSlot(Backlog.viewEnd);
    drawRecord(Backlog.viewTop, 1);
}

void stepForward() {
    services::scrollRowsUp(1, ViewRows);
    drawRecord(Backlog.viewEnd, ViewRows);
    Backlog.viewTop = nextSlot(Backlog.viewTop);
    Backlog.viewEnd = nextSlot(Backlog.viewEnd);
}

// Takes `lines` steps, then, while Shift is held, one more step for each
// further press. A terminal reports Shift only with a key, so "held" means
// that the same shifted key keeps arriving by auto-repeat, and the presses
// already waiting are those steps: they must not be dropped as typed-ahead
// keys. Another key ends the repeat and is left for what comes next.
void scrollSteps(void (*step)(), int lines) {
    for (int i = 0; i < lines; ++i) step();
    if (!services::shiftHeld()) {
        services::discardTypedKeys();
        return;
    }
    while (services::takeRepeatedKey(RepeatWaitMs)) {
        step();
        pollReceive();
    }
}

} // namespace

void reserveBacklog() {
    int lines =
        std::clamp<int>(EnvironmentRecord.backlogLines, MinimumBacklogLines, MaximumBacklogLines);
    services::BlockResult block = services::allocateBlock(static_cast<std::size_t>(lines) * 82);
    std::size_t bytes = block.block.bytes;
    if (block.ok) {
        BacklogBlock = block.block;
    } else {
        constexpr std::size_t minimumBytes = MinimumBacklogLines * sizeof(BacklogRecord);
        services::LargestBlockResult largest = services::allocateLargest(
            (minimumBytes + services::ParagraphBytes - 1) / services::ParagraphBytes);
        if (!largest.ok || largest.block.bytes < minimumBytes)
            fatalError("\x83\x81\x83\x82\x83\x8A\x95\x73\x91\xAB\x82\xC5\x8B\x4E\x93\xAE\x82\xC5"
                       "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42"); // メモリ不足で起動できません。
        BacklogBlock = largest.block;
        bytes = largest.block.bytes;
    }
    Backlog.records = static_cast<BacklogRecord*>(BacklogBlock.address);
    Backlog.reservedLines =
        static_cast<uint16_t>(std::min<std::size_t>(bytes / sizeof(BacklogRecord), lines));
    for (uint16_t slot = 0; slot < Backlog.reservedLines; ++slot)
        fillRecord(record(slot), services::NormalAttribute, {});
    Backlog.writeSlot = Backlog.foundSlot = Backlog.viewTop = Backlog.viewEnd = 0;
    Backlog.readSlot = 0;
}

void releaseBacklog() {
    if (BacklogBlock.address == nullptr) return;
    services::freeBlock(BacklogBlock);
    BacklogBlock = {};
    Backlog = {};
}

void addBacklogLine(uint8_t attribute, std::string_view text) {
    if (!reserved()) return;
    fillRecord(record(Backlog.writeSlot), attribute, text);
    ++LinesAdded;
    Backlog.writeSlot = nextSlot(Backlog.writeSlot);
    BacklogRecord& marker = record(Backlog.writeSlot);
    marker.attribute = services::CyanAttribute;
    marker.text.fill(MiddleDot);
}

void redrawDisplayArea() {
    if (reserved()) {
        Backlog.viewTop = slotsBack(Backlog.writeSlot, DisplayAreaRows);
        Backlog.viewEnd = Backlog.viewTop;
        drawFromViewEnd(DisplayAreaRows);
    } else {
        services::clearRows(1, DisplayAreaRows);
    }
    services::useNormal();
    viewMode = OpenView::None;
    unfinishedLineOverdrawn();
}

void openView() {
    if (viewMode != OpenView::None || !reserved()) return;
    prepareDisplayForView();
    showNewestInView();
    drawSeparator();
    viewMode = OpenView::BackScroll;
}

void closeView() {
    if (viewMode == OpenView::None) return;
    hidePointer();
    if (viewMode == OpenView::TextFile) {
        closeTextView();
    } else {
        redrawDisplayArea();
        restoreChosenLayout();
    }
    services::discardTypedKeys();
}

void scrollBack(int lines) {
    if (viewMode == OpenView::None) {
        openView();
        return;
    }
    if (viewMode != OpenView::BackScroll) return;
    scrollSteps(stepBack, lines);
}

void scrollForward(int lines) {
    if (viewMode == OpenView::None) {
        openView();
        return;
    }
    if (viewMode != OpenView::BackScroll) return;
    scrollSteps(stepForward, lines);
}

void viewOldest() {
    if (!reserved()) return;
    Backlog.viewTop = Backlog.viewEnd = Backlog.writeSlot;
    drawFromViewEnd(ViewRows);
}

void viewNewest() {
    if (!reserved()) return;
    showNewestInView();
}

bool searchBacklog(std::string_view text) {
    std::string_view wanted = sjis::trim(text);
    if (wanted.empty() || wanted.size() > RowBytes || !reserved()) return false;
    hidePointer();
    showMessage(SearchingText);
    uint16_t start = viewMode == OpenView::BackScroll ? Backlog.viewTop : Backlog.writeSlot;
    uint16_t cursor = start;
    bool found = false;
    // Looking at the keyboard costs a system call; every 16 records is still
    // far quicker than a key can be pressed, and keeps a full ring's search
    // well under a millisecond.
    int sinceKeyCheck = KeyCheckRecords - 1; // the first record looks too
    for (;;) {
        if (++sinceKeyCheck == KeyCheckRecords) {
            sinceKeyCheck = 0;
            if (services::pollKey() && services::LastKey == keys::Escape) break;
        }
        cursor = previousSlot(cursor);
        if (cursor == start) break;
        std::string_view line = sjis::trim(recordText(record(cursor)));
        if (sjis::findTextOffset(line, wanted) != std::string_view::npos) {
            Backlog.foundSlot = cursor;
            found = true;
            break;
        }
    }
    clearMessage();
    services::discardTypedKeys();
    if (!found) return false;
    if (viewMode == OpenView::None) prepareDisplayForView();
    showFound();
    return true;
}

void showFound() {
    if (!reserved()) return;
    Backlog.viewTop = Backlog.viewEnd = Backlog.foundSlot;
    drawFromViewEnd(ViewRows);
    drawSeparator();
    viewMode = OpenView::BackScroll;
}

uint64_t backlogLinesAdded() {
    return LinesAdded;
}

bool showBacklogLine(uint64_t number) {
    if (!reserved() || number >= LinesAdded) return false;
    uint64_t back = LinesAdded - number;
    // One record of the ring always holds the end marker.
    if (back > static_cast<uint64_t>(Backlog.reservedLines - 1)) return false;
    hidePointer();
    if (viewMode == OpenView::TextFile) closeView();
    if (viewMode == OpenView::None) prepareDisplayForView();
    Backlog.foundSlot = slotsBack(Backlog.writeSlot, static_cast<int>(back));
    showFound();
    return true;
}

ShortText viewTopLine() {
    if (!reserved()) return {};
    if (viewMode == OpenView::None) Backlog.viewTop = slotsBack(Backlog.writeSlot, DisplayAreaRows);
    return ShortText(sjis::trimRight(recordText(record(Backlog.viewTop))));
}

void quoteViewTopLine() {
    hidePointer();
    services::discardTypedKeys();
    services::discardMouseEvents();
    ShortText line = viewTopLine();
    // Quoting a command reply would send the host command back to it.
    if (isCommandReply(line)) {
        services::consoleBeep();
        return;
    }
    services::TypeAheadText.assign(line);
}

StoredLine firstStoredLine() {
    if (!reserved()) return {};
    Backlog.readSlot = Backlog.writeSlot;
    for (;;) {
        Backlog.readSlot = nextSlot(Backlog.readSlot);
        if (Backlog.readSlot == Backlog.writeSlot) return {};
        ShortText line(sjis::trimRight(recordText(record(Backlog.readSlot))));
        if (!line.empty()) return {true, line};
    }
}

StoredLine nextStoredLine() {
    if (!reserved() || Backlog.readSlot == Backlog.writeSlot) return {};
    ShortText line(sjis::trimRight(recordText(record(Backlog.readSlot))));
    Backlog.readSlot = nextSlot(Backlog.readSlot);
    return {true, line};
}

void backScrollFunction(int function) {
    switch (function) {
    case 16:
    case 17:
        if (viewMode != OpenView::BackScroll) return;
        hidePointer();
        // 16 goes to the oldest lines and 17 to the newest; Shift swaps them.
        if ((function == 16) != (services::shiftHeld() != 0))
            viewOldest();
        else
            viewNewest();
        break;
    case 18:
        hidePointer();
        scrollBack(1);
        break;
    case 19:
        hidePointer();
        scrollForward(1);
        break;
    case 20: searchBacklog(currentInputText()); break;
    case 21: quoteViewTopLine(); break;
    case 22: closeView(); break;
    default: break;
    }
}

} // namespace chat3
