// The pop-up list: building, drawing, paging and running the one list, the
// choice menu and dialogue box on top of it, and the input preparation of
// every pop-up. While a list runs it owns the keyboard (InputMode PopupList).
#include "screen/popup_list.h"

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/screen_save.h"
#include "services/key_codes.h"
#include "services/program_control.h"
#include "services/service_layer.h"

#include <algorithm>
#include <string>

namespace chat3 {

namespace {

// A full-width blank (0x8140) and the page number placeholder.
constexpr std::string_view PageIndicator = "\x81\x40"
                                           "1/1";

// There is a single list record, shared by all functions here and by the mouse code. Starting
// another list overwrites it.
PopupListRecord& list() {
    return PopupList;
}

// Whether the key that ended the list came with Ctrl: Ctrl+Enter, or a
// letter typed with Ctrl.
bool KeyCameWithCtrl = false;

// Rounds up: exactly ListPageRows items make one page, and one item more makes two.
int pageCount() {
    return (list().itemCount - 1) / ListPageRows + 1;
}

// The frame adds a row and a column on each side, so its lower edge stays at row 23 or above and
// its right edge within column 80. Five visible rows allow listRow up to 17, and the frame then
// ends on row 23. The box is moved up or left when it grows, never back.
void fitBoxOnScreen() {
    list().visibleRows = static_cast<uint16_t>(std::min<int>(list().itemCount, ListPageRows));
    list().listRow = static_cast<uint16_t>(std::min<int>(list().listRow, 22 - list().visibleRows));
    list().listColumn =
        static_cast<uint16_t>(std::min<int>(list().listColumn, 79 - list().listWidth));
}

void widenTo(std::size_t width) {
    list().listWidth = static_cast<uint16_t>(std::max<std::size_t>(list().listWidth, width));
}

// With more than one page the title must already end in the three-byte placeholder that openList
// appends; it is cut off and replaced, so page 2 of 3 shows "2/3". Each number is one character,
// which fits up to nine pages.
ListText displayedTitle() {
    if (list().itemCount <= ListPageRows) return list().listTitle;
    std::string title(list().listTitle.view().substr(0, list().listTitle.size() - 3));
    title += static_cast<char>('0' + list().pageOffset / ListPageRows + 1);
    title += '/';
    title += static_cast<char>('0' + pageCount());
    return ListText(title);
}

// listRow is the top edge of the frame, so item 1 is on the row below it.
int itemRow(int k) {
    return list().listRow + k;
}

// k counts from 1 within the visible page, not within the whole list. Other values draw nothing,
// so unhighlight needs no check for a cursor of 0.
void drawItem(int k, bool highlighted) {
    if (k < 1 || k > list().visibleRows) return;
    int index = list().pageOffset + k;
    hidePointer();
    if (highlighted)
        services::useYellowEmphasis();
    else
        services::useNormal();
    services::setPrintPosition(itemRow(k), list().listColumn + 1);
    std::size_t length = 0;
    // Rows after the last item of a short last page are drawn blank, which keeps the box the same
    // height on every page.
    if (index <= list().itemCount) {
        const ListText& item = list().items[index - 1];
        if (!item.empty()) services::printText(item);
        length = item.size();
    }
    // Padding to the full width erases longer text from the page before and lets the highlight
    // span the box: a 5-byte item in a width of 12 gets 7 blanks.
    if (length < list().listWidth)
        services::printBlanks(static_cast<int>(list().listWidth - length));
    services::useNormal();
}

void highlight() {
    if (list().listCursor == 0) return;
    drawItem(list().listCursor, true);
}

void unhighlight() {
    drawItem(list().listCursor, false);
}

// After a key has moved the highlight the pointer goes along, so that the next slight mouse
// movement starts from this item and does not jump back to where the mouse was left.
void highlightAndPoint() {
    highlight();
    if (list().listCursor != 0)
        movePointerToCell(itemRow(list().listCursor), list().listColumn + 1);
}

void defineListWindow(int row, int column, int height, int width, std::string_view title) {
    bool monochrome = EnvironmentRecord.monochromeScreen != 0;
    services::defineWindowByFrame(row, column, height, width, monochrome ? 0 : 1);
    services::setWindowTitleAttribute(monochrome ? services::NormalAttribute
                                                 : services::CyanEmphasis);
    services::setWindowTitle(title);
    services::usePixelFrames();
    services::openWindow();
}

// Draws each item without highlight, so a caller that wants the cursor visible must call highlight
// afterwards.
void drawBox() {
    hidePointer();
    int height = list().visibleRows + 2;
    int width = list().listWidth + 2;
    services::clearBox(list().listRow, list().listColumn, height, width);
    defineListWindow(list().listRow, list().listColumn, height, width, displayedTitle());
    services::useNormal();
    for (int k = 1; k <= list().visibleRows; ++k) drawItem(k, false);
}

void redrawPage() {
    drawBox();
    highlight();
}

// Pages count from 1 and the caller keeps the number in range. The cursor keeps its place on the
// page, so on a short last page it may stand on a blank row, which listChoose does not accept.
void goToPage(int page) {
    list().pageOffset = static_cast<uint16_t>((page - 1) * ListPageRows);
    redrawPage();
}

void firstPageFirstItem() {
    list().pageOffset = 0;
    list().listCursor = 1;
    redrawPage();
}

// Takes ASCII digits and the full-width Shift-JIS digits 0x824F..0x8258, so 0x8251 gives 2.
// Anything else gives -1.
int digitValue(uint16_t code) {
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= 0x824F && code <= 0x8258) return code - 0x824F;
    return -1;
}

// A key that no function took: a page digit, or with letterSelection a
// selection letter.
void pageDigitOrLetter(uint16_t code) {
    int digit = digitValue(code);
    if (digit == 0) {
        unhighlight();
        firstPageFirstItem();
        return;
    }
    if (digit > 0) {
        // A digit past the end goes to the last page: with three pages, 7 shows page 3.
        if (list().itemCount > ListPageRows) goToPage(std::min(digit, pageCount()));
        return;
    }
    if (!EnvironmentRecord.letterSelection) return;
    // A terminal sends Ctrl+letter as the bare control code without
    // reporting Ctrl; Backspace and TAB are far likelier than Ctrl+H and
    // Ctrl+I there, so they stay ignored.
    bool control = code >= 1 && code <= 26 && code != keys::Backspace && code != keys::Tab;
    if (control) KeyCameWithCtrl = true;
    // Adding 64 turns a control code back into its letter: Ctrl+C arrives as 3 and becomes 67,
    // 'C'. The next step folds 'c' to the same value.
    if (services::ctrlHeld() || control) code = static_cast<uint16_t>(code + 64);
    if (code >= 'a' && code <= 'z') code = static_cast<uint16_t>(code - 32);
    if (code == '[') {
        listPreviousPage();
        return;
    }
    if (code == ']') {
        listNextPage();
        return;
    }
    if (code < 'A') return;
    // 'A' is row 1 of the visible page, matching the letters addItem puts in front. A letter with
    // no row is ignored; any other chooses its item at once, without Enter.
    int n = code - 64;
    if (n > list().visibleRows) return;
    unhighlight();
    list().listCursor = static_cast<uint16_t>(n);
    highlight();
    listChoose();
}

void actOnKey(uint16_t code) {
    switch (code) {
    case keys::CursorLeft: listPreviousPage(); return;
    case keys::CursorRight: listNextPage(); return;
    case keys::CursorUp: listUp(); return;
    case keys::CursorDown: listDown(); return;
    case keys::Enter: listChoose(); return;
    case keys::Escape: listCancel(); return;
    case keys::LineFeed:
        // Line feed with Ctrl is Ctrl+Enter and chooses like Enter. Without Ctrl it goes through
        // the dispatcher like any other key.
        if (services::ctrlHeld()) {
            listChoose();
            return;
        }
        break;
    default: break;
    }
    handleKey();
    // A LastKey still set after the dispatch means that no function took the key.
    if (services::LastKey != 0) pageDigitOrLetter(services::LastKey);
}

long secondsSince(uint32_t then) {
    long elapsed = services::secondsSinceMidnight() - static_cast<long>(then);
    // The clock restarts at midnight: from 86390 to 5 the difference is -86385, and adding a day
    // gives the true 15 seconds.
    if (elapsed < 0) elapsed += 86400;
    return elapsed;
}

void runLoop() {
    list().lastListKeyTime = static_cast<uint32_t>(services::secondsSinceMidnight());
    InputTarget previousMode = InputMode;
    InputMode = InputTarget::PopupList;
    // Keys and clicks from before the list appeared must not choose an item the user has not yet
    // seen.
    discardPendingInput();
    list().listResult = ListRunning;
    highlightAndPoint();
    for (;;) {
        // Cleared on each pass, so after the loop the flag speaks for the key that ended the list,
        // and a list ended by a mouse click reports no Ctrl.
        KeyCameWithCtrl = false;
        processMouse();
        bool keyRead = false;
        // When a click has just ended the list no key is read, so a key cannot change the result.
        if (list().listResult == ListRunning && services::pollKey()) {
            keyRead = true;
            KeyCameWithCtrl = services::ctrlHeld() != 0;
            list().lastListKeyTime = static_cast<uint32_t>(services::secondsSinceMidnight());
            // The modifiers come with the key, so the label row follows
            // them only when one is read: the shifted labels stay up while
            // the list that a shifted key opened is running.
            updateShiftState();
            actOnKey(services::LastKey);
        }
        if (list().listResult == ListRunning) {
            // Holding Ctrl counts as activity and keeps the list from timing out.
            if (services::ctrlHeld()) {
                list().lastListKeyTime = static_cast<uint32_t>(services::secondsSinceMidnight());
            } else if (secondsSince(list().lastListKeyTime) > ListInactivitySeconds) {
                showAlert(sj("キャンセルします"));
                listCancel();
            }
        }
        if (list().listResult != ListRunning) break;
        refreshClock();
        serviceBackground();
        // After a key the loop goes round without sleeping, so further waiting keys are handled at
        // once.
        if (!keyRead) idleWait();
    }
    unhighlight();
    discardPendingInput();
    // The earlier mode is put back, not a fixed one, because a list may be opened from the input
    // line or from a dialogue field.
    InputMode = previousMode;
}

} // namespace

// Clears the whole record, including the items and the result of the list before, so a caller must
// fetch its choice first. The width starts at the title's length, so that the title fits even
// above short items.
void beginList(std::string_view title, int row, int column) {
    list() = PopupListRecord{};
    list().listTitle.assignTruncated(title);
    list().listRow = static_cast<uint16_t>(row);
    list().listColumn = static_cast<uint16_t>(column);
    list().listWidth = static_cast<uint16_t>(list().listTitle.size());
}

void beginList(std::string_view title, ScreenPosition anchor) {
    beginList(title, anchor.row, anchor.column);
}

void addItem(std::string_view text) {
    // Items beyond the list's own limit or the size of the array are dropped without notice.
    if (list().itemCount >= std::min<int>(list().itemLimit, ListItemsMax)) return;
    ListText& item = list().items[list().itemCount];
    ++list().itemCount;
    if (EnvironmentRecord.letterSelection) {
        // The letters start again at 'A' on each page, because a typed letter selects by row on
        // the visible page. The count has already been raised, hence the - 1.
        std::string lettered(1, static_cast<char>('A' + (list().itemCount - 1) % ListPageRows));
        lettered += ' ';
        lettered += text;
        item.assignTruncated(lettered);
    } else {
        item.assignTruncated(text);
    }
    widenTo(item.size());
    fitBoxOnScreen();
}

// `initial` counts from 1 over the whole list, and 0 opens it without a highlight. Items must all
// have been added, since the page indicator and the rows to save depend on their number.
void openList(int initial) {
    initial = std::clamp(initial, 0, static_cast<int>(list().itemCount));
    list().listCursor = static_cast<uint16_t>(initial);
    if (list().itemCount > ListPageRows) {
        ListText& title = list().listTitle;
        // The title is first shortened by the indicator's 5 bytes, so the indicator fits whole and
        // displayedTitle finds its placeholder at the end.
        title.assignTruncated(sjis::prefixWithin(title, ListTextBytes - PageIndicator.size()));
        title.append(PageIndicator);
        widenTo(title.size());
        fitBoxOnScreen();
    }
    int cursor = list().listCursor;
    // Splits the item number into page and row: item ListPageRows + 2 gives offset ListPageRows
    // and cursor 2.
    list().pageOffset =
        static_cast<uint16_t>(cursor > 0 ? (cursor - 1) / ListPageRows * ListPageRows : 0);
    list().listCursor = static_cast<uint16_t>(cursor - list().pageOffset);

    services::hideCursor();
    if (EnvironmentRecord.fepControl) services::inputMethodOff();
    rememberPointerCell();
    // The rows must be saved before the box is drawn, and after its final position is known, for
    // closeList to bring back the screen beneath.
    saveRows(list().listRow, list().visibleRows + 2);
    drawBox();
    highlight();
}

// Undoes what openList did to the screen, pointer and input method. The cursor and page offset
// stay, so chosenIndex and chosenText still work afterwards.
bool closeList() {
    bool chosen = list().listResult == ListChosen;
    list().listResult = ListRunning;
    // The key that ended the list is used up. Left in LastKey, an Enter would go on to editorKey
    // and end the input line too.
    services::LastKey = 0;
    restoreRows();
    returnPointerToRememberedCell();
    if (EnvironmentRecord.fepControl) services::inputMethodOn();
    services::showCursor();
    return chosen;
}

bool runList(int initial) {
    if (list().itemCount == 0) return false;
    openList(initial);
    runLoop();
    return closeList();
}

void drawListBox() {
    drawBox();
}

int chosenIndex() {
    return list().pageOffset + list().listCursor;
}

bool chosenWithCtrl() {
    return KeyCameWithCtrl;
}

ListText chosenText() {
    int index = chosenIndex();
    if (index < 1 || index > list().itemCount) return {};
    std::string_view text = list().items[index - 1];
    // Takes off the letter and blank that addItem put in front, so "B Open" gives "Open".
    if (EnvironmentRecord.letterSelection && text.size() >= 2) text.remove_prefix(2);
    return ListText(text);
}

// Items are words separated by blanks, and an underscore stands for a blank inside one: "クリア_する"
// shows as "クリア する". Returns the item number from 1, or 0 when the menu is cancelled or has no
// items.
int choiceMenu(std::string_view items, std::string_view title, int row, int column, int initial) {
    beginList(title, row, column);
    std::string_view rest = sjis::trim(items);
    while (!rest.empty()) {
        std::string_view word = sjis::takeWord(rest);
        if (word.empty()) break;
        std::string item;
        for (std::size_t offset = 0; offset < word.size();) {
            std::size_t length = sjis::charLength(word, offset);
            // The length check matters because the second byte of a two-byte Shift-JIS character
            // can have the same value as '_'.
            if (length == 1 && word[offset] == '_')
                item += ' ';
            else
                item.append(word.substr(offset, length));
            offset += length;
        }
        addItem(item);
    }
    if (list().itemCount == 0) return 0;
    return runList(initial) ? chosenIndex() : 0;
}

int choiceMenu(std::string_view items, std::string_view title, ScreenPosition anchor, int initial) {
    return choiceMenu(items, title, anchor.row, anchor.column, initial);
}

int choiceMenu1(std::string_view items, std::string_view title, int row, int column) {
    return choiceMenu(items, title, row, column, 1);
}

int choiceMenu1(std::string_view items, std::string_view title, ScreenPosition anchor) {
    return choiceMenu(items, title, anchor.row, anchor.column, 1);
}

// The menu opens on the item that clears nothing, so a hasty Enter keeps the data. Cancelling
// gives 0 and so counts as no.
bool confirmClear(std::string_view title, ScreenPosition anchor) {
    return choiceMenu(sj("クリアしない クリア_する"), title, anchor, 1) == 2;
}

void runChoiceMenu(std::string_view items, std::string_view title, ScreenPosition anchor,
                   void (*act)(int item, ScreenPosition anchor)) {
    int current = 1;
    for (;;) {
        // The menu is built anew each round because `act` may run lists of its own in the shared
        // record. It reopens on the item last chosen, until the user cancels.
        int item = choiceMenu(items, title, anchor, current);
        if (item == 0) return;
        current = item;
        act(item, anchor);
    }
}

void dialogueBox(std::string_view title, int row, int column, int height, int width) {
    hidePointer();
    defineListWindow(row, column, height, width, title);
    services::clearWindow();
}

void discardPendingInput() {
    discardTypedAhead();
    settleMouse();
}

void prepareForPopup() {
    hidePointer();
    discardPendingInput();
}

// These numbers belong to lists: 12 cancels here, but is undo in runEditorFunction.
void runListFunction(int function) {
    switch (function) {
    case 1: listNextPage(); break;
    case 2: listPreviousPage(); break;
    case 3: listUp(); break;
    case 4: listDown(); break;
    case 5: listChoose(); break;
    case 12: listCancel(); break;
    default: break;
    }
}

void listChoose() {
    if (list().listCursor == 0) {
        services::consoleBeep();
        return;
    }
    // A blank row on a short last page is past itemCount, so choosing it does nothing and the list
    // runs on.
    if (list().pageOffset + list().listCursor <= list().itemCount) list().listResult = ListChosen;
}

void listCancel() {
    list().listResult = ListCancelled;
}

// Shift goes to the first row of the page. From the first row, or with no highlight, it wraps to
// the bottom row of the page before, and from the first page to the last; a list of one page wraps
// within itself.
void listUp() {
    unhighlight();
    if (services::shiftHeld()) {
        list().listCursor = 1;
    } else if (list().listCursor <= 1) {
        list().listCursor = list().visibleRows;
        if (list().itemCount > ListPageRows) {
            list().pageOffset = static_cast<uint16_t>(
                list().pageOffset == 0 ? (list().itemCount - 1) / ListPageRows * ListPageRows
                                       : list().pageOffset - ListPageRows);
            drawBox();
        }
    } else {
        --list().listCursor;
    }
    highlightAndPoint();
}

void listDown() {
    unhighlight();
    if (services::shiftHeld()) {
        list().listCursor = list().visibleRows;
    } else if (list().listCursor >= list().visibleRows) {
        list().listCursor = 1;
        if (list().itemCount > ListPageRows) {
            list().pageOffset = static_cast<uint16_t>(list().pageOffset + ListPageRows);
            // An offset past the last item returns to the first page: with two pages it runs 0,
            // ListPageRows, 0.
            if (list().pageOffset >= list().itemCount) list().pageOffset = 0;
            drawBox();
        }
    } else {
        ++list().listCursor;
    }
    highlightAndPoint();
}

void listNextPage() {
    if (list().itemCount <= ListPageRows) return;
    list().pageOffset = static_cast<uint16_t>(list().pageOffset + ListPageRows);
    if (list().pageOffset >= list().itemCount) list().pageOffset = 0;
    redrawPage();
}

void listPreviousPage() {
    // Shift is tested before the page count, so it returns to the first item even in a list of one
    // page.
    if (services::shiftHeld()) {
        unhighlight();
        firstPageFirstItem();
        return;
    }
    if (list().itemCount <= ListPageRows) return;
    if (list().pageOffset == 0)
        list().pageOffset =
            static_cast<uint16_t>((list().itemCount - 1) / ListPageRows * ListPageRows);
    else
        list().pageOffset = static_cast<uint16_t>(list().pageOffset - ListPageRows);
    redrawPage();
}

void listPointAtRow(int row) {
    if (list().visibleRows == 0) return;
    int clamped = std::clamp(row, itemRow(1), itemRow(list().visibleRows));
    // Nothing is redrawn while the pointer moves sideways within the highlighted item.
    if (list().listCursor != 0 && clamped == itemRow(list().listCursor)) return;
    unhighlight();
    list().listCursor = static_cast<uint16_t>(clamped - list().listRow);
    highlight();
}

// 0 is no screen row, so with no highlight the first pointer movement over a list always differs
// from it and sets one.
int listCursorRow() {
    return list().listCursor ? itemRow(list().listCursor) : 0;
}

} // namespace chat3
