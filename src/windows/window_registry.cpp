// The division of rows 1..21 into chat windows, the speaker registry with its
// histories, and the layout functions. Every layout is rebuilt from memory, so
// changing it never needs a line from the host again.
#include "windows/window_registry.h"

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "screen/back_scroll.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/program_control.h"
#include "services/screen_services.h"
#include "traffic/receive_path.h"
#include "traffic/text_view.h"
#include "windows/routing.h"

#include <algorithm>
#include <cstring>

namespace chat3 {

namespace {

constexpr std::string_view CatchAllTitle =
    "\x82\xBB\x82\xCC\x91\xBC\x91\xE5\x90\xA8 ";     // その他大勢
constexpr std::string_view MarkerBlank = "\x81\x40"; // 　
constexpr std::string_view WindowCountError =
    "\x83\x45\x83\x43\x83\x93\x83\x68\x90\x94\x83\x47\x83\x89\x81\x5B"; // ウインド数エラー

// Layout functions 37..41 and the window counts they choose.
constexpr std::array<int, 5> LayoutFunctions{37, 38, 39, 40, 41};
constexpr std::array<int, 5> LayoutCounts{1, 7, 5, 3, 2};
constexpr int AutoRegisterFunction = 42;

int functionOfCount(int count) {
    for (std::size_t i = 0; i < LayoutCounts.size(); ++i)
        if (LayoutCounts[i] == count) return LayoutFunctions[i];
    return 0;
}

void setLayoutLabels(int count) {
    for (int function : LayoutFunctions) setLabelOff(keyOfFunction(function));
    setLabelOn(keyOfFunction(functionOfCount(count)));
}

void setAutoRegisterLabel() {
    if (EnvironmentRecord.autoRegister != 0)
        setLabelOn(keyOfFunction(AutoRegisterFunction));
    else
        setLabelOff(keyOfFunction(AutoRegisterFunction));
}

// A chosen layout replaces any view over the display area.
void endViews() {
    viewMode = OpenView::None;
    forgetTextView();
}

} // namespace

bool validWindowCount(int count) {
    return count == 1 || count == 2 || count == 3 || count == 5 || count == 7;
}

int windowTitleRow(int count, int n) {
    switch (count) {
    case 2: return (n - 1) * 11 + 1;
    case 3: return (n - 1) * 7 + 1;
    case 5: return (n - 1) * 4 + 1;
    case 7: return (n - 1) * 3 + 1;
    default: return 0;
    }
}

int windowTextLines(int count, int n) {
    bool last = n == count;
    switch (count) {
    case 1: return 21;
    case 2: return last ? 9 : 10;
    case 3: return 6;
    case 5: return last ? 4 : 3;
    case 7: return 2;
    default: return 0;
    }
}

int catchAllSlot(int count) {
    switch (count) {
    case 2: return 24;
    case 3: return 23;
    case 5: return 22;
    case 7: return 21;
    default: return 0;
    }
}

int slotShownInWindow(int n) {
    int count = WindowLayout;
    if (count == 1 || n < 1 || n > count) return 0;
    return n < count ? n : catchAllSlot(count);
}

void setWindowLayout(int count) {
    if (!validWindowCount(count)) fatalError(WindowCountError);
    WindowLayout = static_cast<uint16_t>(count);
}

namespace {

// The slot each handle was last found in, by the handle's quick hash (0 for
// none). A speaker is registered only when not found, so no two slots hold the
// same handle: a remembered slot that holds the handle is the one the walk
// over all of them would find.
std::array<uint8_t, 256> FoundSlots{};

} // namespace

int lookupSlot(std::string_view handle) {
    if (handle.empty()) return 0;
    // Every remark looks its speaker up: where the handle was found last is
    // tried first.
    bool hashed = handle.size() >= 8;
    std::size_t hash = hashed ? quickHash(handle) : 0;
    // A handle of 20 bytes (as every speaker's is) is compared without a call.
    auto holds = [twenty = handle.size() == HandleBytes, handle](const SlotHandle& slot) {
        return twenty ? slot.size() == HandleBytes &&
                            sameTwentyBytes(slot.view().data(), handle.data())
                      : slot.view() == handle;
    };
    if (hashed) {
        int k = FoundSlots[hash];
        if (k != 0 && holds(WindowSlots[static_cast<std::size_t>(k)].handle)) return k;
    }
    auto remember = [&](int k) {
        if (hashed) FoundSlots[hash] = static_cast<uint8_t>(k);
        return k;
    };
    // The first eight bytes decide almost every comparison (Japanese handles
    // share their first byte); this runs for every remark.
    uint64_t head = 0;
    bool longEnough = handle.size() >= sizeof head;
    if (longEnough) std::memcpy(&head, handle.data(), sizeof head);
    // The first free slot is noted on the way, for a speaker to be registered.
    int freeSlot = 0;
    for (int k = 1; k <= SpeakerSlots; ++k) {
        std::string_view slot = WindowSlots[k].handle.view();
        if (slot.empty() && freeSlot == 0) freeSlot = k;
        if (slot.size() != handle.size()) continue;
        if (longEnough) {
            uint64_t slotHead;
            std::memcpy(&slotHead, slot.data(), sizeof slotHead);
            if (slotHead != head) continue;
        }
        if (slot == handle) return remember(k);
    }
    if (EnvironmentRecord.autoRegister == 0 || freeSlot == 0) return 0;
    WindowSlots[freeSlot].handle.assignTruncated(handle);
    if (freeSlot < WindowLayout) drawWindowTitle(freeSlot);
    return WindowSlots[freeSlot].handle.view() == handle ? remember(freeSlot) : freeSlot;
}

void drawWindowTitle(int n) {
    int count = WindowLayout;
    if (count == 1 || n < 1 || n > count) return;
    services::setPrintPosition(windowTitleRow(count, n), 1);
    services::useEmphasis();
    services::printBlanks(1);
    if (n == count) {
        services::printText(CatchAllTitle);
    } else if (WindowSlots[n].handle.empty()) {
        services::printBlanks(11);
    } else {
        std::string_view name = sjis::trimRight(WindowSlots[n].handle.view());
        // A handle of nothing but blanks still names a speaker; its title is
        // the blank alone.
        if (!name.empty()) services::printText(name);
        services::printBlanks(1);
    }
    services::useNormal();
    services::printBlanks(20);
}

void redrawWindow(int n) {
    int count = WindowLayout;
    if (count == 1 || n < 1 || n > count) return;
    int titleRow = windowTitleRow(count, n);
    int lines = windowTextLines(count, n);
    services::clearRows(titleRow + 1, lines);
    drawWindowTitle(n);
    NextLinePosition[n] = 1;
    const auto& history = WindowSlots[slotShownInWindow(n)].history;
    services::useNormal();
    for (int i = HistoryLines - lines; i < HistoryLines; ++i) {
        if (history[i].empty()) continue;
        services::setPrintPosition(titleRow + NextLinePosition[n], 1);
        services::printText(MarkerBlank);
        services::printText(history[i]);
        ++NextLinePosition[n];
    }
    // The catch-all window is where an unfinished host line stands.
    if (n == count) unfinishedLineOverdrawn();
}

void redrawAllWindows() {
    if (singleWindowLayout()) return;
    services::clearRows(1, 21);
    for (int n = 1; n <= WindowLayout; ++n) redrawWindow(n);
    forgetRemarkMarker();
}

void clearSlot(int k) {
    WindowSlots[k].handle.clear();
    WindowSlots[k].history.clear();
    if (k <= MaxWindows) NextLinePosition[k] = 1;
    if (RemarkMarker.window == k) forgetRemarkMarker();
}

void clearSpeakerSlots() {
    for (int k = 1; k <= SpeakerSlots; ++k) clearSlot(k);
    forgetRemarkMarker();
}

void clearCatchAllHistories() {
    for (int k = 24; k >= 21; --k) clearSlot(k);
}

void chooseMultiLayout(int count) {
    if (count == WindowLayout) return;
    prepareForPopup();
    setWindowLayout(count);
    LastMultiLayout = static_cast<uint16_t>(count);
    ChosenLayout = static_cast<uint16_t>(count);
    endViews();
    redrawAllWindows();
    setLayoutLabels(count);
}

void chooseSingleLayout() {
    if (singleWindowLayout() && viewMode == OpenView::None) return;
    prepareForPopup();
    endViews();
    setWindowLayout(1);
    forgetRemarkMarker();
    redrawDisplayArea();
    setLayoutLabels(1);
    ChosenLayout = 1;
}

void switchToSingleArea() {
    setWindowLayout(1);
    forgetRemarkMarker();
    redrawDisplayArea();
    setLayoutLabels(1);
}

void toggleLayout() {
    if (viewMode != OpenView::None) return;
    prepareForPopup();
    if (singleWindowLayout()) {
        if (LastMultiLayout != 1) chooseMultiLayout(LastMultiLayout);
    } else {
        chooseSingleLayout();
    }
}

void restoreChosenLayout() {
    if (ChosenLayout != 1 && validWindowCount(ChosenLayout)) chooseMultiLayout(ChosenLayout);
}

void toggleAutoRegister() {
    hidePointer();
    EnvironmentRecord.autoRegister = EnvironmentRecord.autoRegister != 0 ? 0 : 1;
    setAutoRegisterLabel();
}

void layoutFunction(int f) {
    switch (f) {
    case 37: chooseSingleLayout(); break;
    case 38: chooseMultiLayout(7); break;
    case 39: chooseMultiLayout(5); break;
    case 40: chooseMultiLayout(3); break;
    case 41: chooseMultiLayout(2); break;
    case 42: toggleAutoRegister(); break;
    default: break;
    }
}

void startChatWindows() {
    clearSpeakerSlots();
    setWindowLayout(1);
    LastMultiLayout = 1;
    ChosenLayout = 0;
    NextLinePosition.fill(1);
    showLayoutLabels();
}

void showLayoutLabels() {
    setLayoutLabels(WindowLayout);
    setAutoRegisterLabel();
}

} // namespace chat3
