// The input line editor: the current EditLine and its parked copies, the
// editing functions, the key loop with its idle pass, field editing for
// dialogues and the switch between the two input lines.
#include "screen/input_line.h"

#include "app/key_dispatch.h"
#include "logging/line_reopen.h"
#include "logging/serial_setup.h"
#include "screen/back_scroll.h"
#include "screen/mouse_control.h"
#include "screen/screen_map.h"
#include "services/key_codes.h"
#include "services/program_control.h"
#include "services/service_layer.h"
#include "traffic/receive_path.h"

#include <optional>
#include <string>

namespace chat3 {

namespace {

constexpr int LastColumn = 80;
// Received characters handled per idle pass: enough that a burst from the
// host costs one render, few enough that a key waits only a moment.
constexpr int ReceiveBurst = 512;
// While the host sends without a pause the program never waits, so the
// screen is brought up to date this often instead.
constexpr int FloodFrameMilliseconds = 40;

// A line that was entered while the line was down, for the next edit.
std::optional<InputText> KeptLine;

EditLine& line() {
    return CurrentLine;
}

bool fieldEditing() {
    return InputMode == InputTarget::DialogueField;
}

std::size_t lineLength() {
    return line().before.size() + line().after.size();
}

bool lineEmpty() {
    return lineLength() == 0;
}

void clearRuns() {
    line().deleteRun = 0;
    line().moveRun = 0;
}

// An empty line never overwrites the snapshot, so undo after sending brings
// the sent line back. A secret is never kept, not even for undo.
void snapshot() {
    if (lineEmpty() || line().secret) return;
    line().undoBefore = line().before;
    line().undoAfter = line().after;
}

void startDeleteRun() {
    if (line().deleteRun) return;
    line().deleteRun = 1;
    line().moveRun = 0;
    snapshot();
}

void startMoveRun() {
    if (line().moveRun) return;
    line().moveRun = 1;
    line().deleteRun = 0;
    snapshot();
}

void prependToAfter(std::string_view text) {
    std::string joined(text);
    joined.append(line().after.view());
    line().after.assign(joined);
}

void moveRightOne() {
    line().before.appendChar(line().after.takeFirstChar());
}

void moveLeftOne() {
    prependToAfter(sjis::encode(line().before.takeLastChar()));
}

// Prints one character for the editor, wrapping once from the origin row to
// the next row when the print column has reached column 80.
void printEditorChar(uint16_t code) {
    services::CellPosition position = services::getPrintPosition();
    if (position.column >= LastColumn && position.row == line().originRow) {
        if (position.column == LastColumn) services::printBlanks(1);
        services::setPrintPosition(line().originRow + 1, line().originColumn);
    }
    services::printChar(line().secret ? '*' : code);
}

void printEditorText(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        printEditorChar(sjis::codeAt(text, offset));
        offset += sjis::charLength(text, offset);
    }
}

// The cursor sits where the next character would be printed: past the end
// of the origin row that is the start of the second row.
void noteCursor() {
    services::CellPosition position = services::getPrintPosition();
    if (!fieldEditing() && position.column >= LastColumn && position.row == line().originRow) {
        position.row = line().originRow + 1;
        position.column = line().originColumn;
    }
    line().cursorRow = static_cast<uint16_t>(position.row);
    line().cursorColumn = static_cast<uint16_t>(position.column);
    services::placeCursor(position.row, position.column);
    services::showCursor();
}

void blankRest() {
    if (fieldEditing()) {
        int blanks = static_cast<int>(line().maxBytes) - static_cast<int>(lineLength());
        if (blanks > 0) services::printBlanks(blanks);
        return;
    }
    services::CellPosition position = services::getPrintPosition();
    if (position.column <= LastColumn) services::clearToEndOfLine();
    if (position.row == line().originRow) {
        services::setPrintPosition(line().originRow + 1, line().originColumn);
        services::clearToEndOfLine();
    }
}

void fullRedraw() {
    hidePointer();
    services::useNormal();
    services::setPrintPosition(line().originRow, line().originColumn);
    printEditorText(line().before);
    noteCursor();
    printEditorText(line().after);
    blankRest();
}

// After an insertion only the new character, and what follows it, changes.
void redrawFromCursor(uint16_t inserted) {
    hidePointer();
    services::useNormal();
    services::setPrintPosition(line().cursorRow, line().cursorColumn);
    if (inserted != 0) {
        printEditorChar(inserted);
        noteCursor();
    }
    printEditorText(line().after);
    // The blanking also runs when nothing follows, because the character
    // pushed out of a full line may have been wider than the one typed.
    blankRest();
}

void insertOneByte(uint16_t code) {
    if (line().before.size() >= line().maxBytes) return;
    clearRuns();
    if (lineLength() >= line().maxBytes) line().after.takeLastChar();
    line().before.appendChar(code);
    redrawFromCursor(code);
}

bool validTwoByte(uint16_t code) {
    uint8_t lead = static_cast<uint8_t>(code >> 8);
    uint8_t trail = static_cast<uint8_t>(code & 0xFF);
    if (!isLeadByte(lead) || trail < 0x40) return false;
    // Function-key and cursor-block codes are never text.
    return code <= keys::PfBase || code > keys::LastNamed;
}

void insertTwoByte(uint16_t code) {
    if (line().maxBytes < 2 || line().before.size() + 1 >= line().maxBytes) return;
    clearRuns();
    while (lineLength() > static_cast<std::size_t>(line().maxBytes - 2) && !line().after.empty())
        line().after.takeLastChar();
    line().before.appendChar(code);
    redrawFromCursor(code);
}

void insertKey(uint16_t code) {
    if (code > 255) {
        if (validTwoByte(code)) insertTwoByte(code);
        return;
    }
    if ((code >= 32 && code <= 126) || (code >= 161 && code <= 223)) insertOneByte(code);
}

void insertTab() {
    clearRuns();
    snapshot();
    std::size_t blanks = 8 - line().before.size() % 8;
    if (lineLength() + blanks > line().maxBytes) return;
    for (std::size_t i = 0; i < blanks; ++i) insertOneByte(' ');
}

void backspace() {
    if (line().before.empty()) return;
    startDeleteRun();
    line().before.takeLastChar();
    fullRedraw();
}

void deleteAtCursor() {
    if (line().after.empty()) return;
    startDeleteRun();
    line().after.takeFirstChar();
    redrawFromCursor(0);
}

void cursorToEnd() {
    clearRuns();
    snapshot();
    line().before.append(line().after);
    line().after.clear();
    fullRedraw();
}

void cursorToStart() {
    clearRuns();
    snapshot();
    prependToAfter(line().before);
    line().before.clear();
    fullRedraw();
}

void cursorRight() {
    if (line().after.empty()) return;
    if (services::LastKey == keys::CursorRight && services::ctrlHeld()) {
        cursorToEnd();
        return;
    }
    startMoveRun();
    moveRightOne();
    fullRedraw();
}

void cursorLeft() {
    if (line().before.empty()) return;
    if (services::LastKey == keys::CursorLeft && services::ctrlHeld()) {
        cursorToStart();
        return;
    }
    startMoveRun();
    moveLeftOne();
    fullRedraw();
}

// Toggles the cursor between the two rows of the input line, keeping its
// column as closely as the characters allow.
void otherRow() {
    if (fieldEditing()) return;
    if (lineLength() <= static_cast<std::size_t>(InputRowWidth)) return;
    startMoveRun();
    std::size_t length = line().before.size();
    if (length < static_cast<std::size_t>(InputRowWidth)) {
        std::size_t target = length + InputRowWidth;
        while (line().before.size() < target && !line().after.empty()) moveRightOne();
    } else if (length == static_cast<std::size_t>(InputRowWidth)) {
        prependToAfter(line().before);
        line().before.clear();
    } else {
        if (line().before.size() >= line().maxBytes) moveLeftOne();
        std::size_t target = line().before.size() - InputRowWidth;
        while (line().before.size() > target) moveLeftOne();
    }
    fullRedraw();
}

void deleteToEnd() {
    clearRuns();
    snapshot();
    line().after.clear();
    fullRedraw();
}

void deleteToStart() {
    clearRuns();
    snapshot();
    line().before.clear();
    fullRedraw();
}

void enterLine() {
    line().endCode = keys::Enter;
    clearRuns();
    snapshot();
    // Undo on the next line would recall a secret, and Enter send it again.
    if (line().secret) {
        line().undoBefore.clear();
        line().undoAfter.clear();
    }
    services::LastKey = 0;
}

// While the host waits at a password prompt the line is a secret: it shows
// a star for each character, and the snapshot (the recall of the last line)
// is emptied, so that it never holds the secret nor puts an older line into
// it. Once the prompt has gone the line shows again, unless something was
// typed while it was hidden: then it stays hidden until it is empty. A remark
// that quotes the word and arrives in pieces so gives back the half line the
// user had typed before it.
void followPasswordPrompt() {
    if (InputMode != InputTarget::MainLine) return;
    if (passwordPromptPending()) {
        if (line().secret) return;
        line().secret = 1;
        line().typedWhileSecret = 0;
        line().undoBefore.clear();
        line().undoAfter.clear();
        if (!lineEmpty()) fullRedraw();
    } else if (line().secret && (lineEmpty() || !line().typedWhileSecret)) {
        line().secret = 0;
        line().typedWhileSecret = 0;
        if (!lineEmpty()) fullRedraw();
    }
}

// A recall value or snapshot may be longer than a field's limit; the line
// never holds more than its limit.
void cutToLimit() {
    while (lineLength() > line().maxBytes && !line().after.empty()) line().after.takeLastChar();
    while (lineLength() > line().maxBytes && !line().before.empty()) line().before.takeLastChar();
}

void undo() {
    line().deleteRun = 0;
    line().before = line().undoBefore;
    line().after = line().undoAfter;
    cutToLimit();
    fullRedraw();
}

void switchInputLines() {
    if (fieldEditing()) return;
    if (!secondLineActive) {
        parkedLine1 = CurrentLine;
        CurrentLine = parkedLine2;
        secondLineActive = 1;
    } else {
        parkedLine2 = CurrentLine;
        CurrentLine = parkedLine1;
        secondLineActive = 0;
    }
    drawPrompt();
    fullRedraw();
}

// The idle pass; returns true when editing must stop waiting for a key
// (a mouse action ended the line, or the program is ending).
bool idlePass() {
    bool inputLine = InputMode == InputTarget::MainLine;
    if (inputLine) showPointer();
    updateShiftState();
    processMouse();
    if (line().endCode != 0) return true;
    bool busy = inputLine && pollReceiveBurst(ReceiveBurst) > 0;
    if (inputLine && !busy) showUnfinishedLineIfDue();
    followPasswordPrompt();
    refreshClock();
    serviceBackground();
    if (ExitRequested || line().endCode != 0) return true;
    // What came in while the background work held the screen (a reopen's
    // notice stands for its second) is taken before any sleep, which would
    // leave it unread until the next wake-up.
    if (inputLine && !busy && services::receivedCharReady()) busy = true;
    if (!busy && inputLine)
        idleWaitAtInputLine(backgroundDueMilliseconds());
    else if (!busy)
        idleWait();
    else
        services::renderScreenIfDue(FloodFrameMilliseconds);
    return false;
}

// Waits for a key, running the idle pass meanwhile; false when the wait was
// ended by something other than a key.
bool waitForKey() {
    settleMouse();
    services::placeCursor(line().cursorRow, line().cursorColumn);
    services::showCursor();
    for (;;) {
        services::drawEchoOfTakenKeys();
        if (services::pollKey()) {
            // A prompt that came with the key's own wake-up hides the key too.
            followPasswordPrompt();
            // The terminal reports modifiers only with their key, so the
            // label row must follow before the key is dispatched.
            updateShiftState();
            takeDownCountdown();
            return true;
        }
        if (idlePass()) return false;
    }
}

} // namespace

void initInputLines() {
    CurrentLine = EditLine{};
    CurrentLine.maxBytes = InputLineBytes;
    CurrentLine.originRow = InputOriginRow;
    CurrentLine.originColumn = InputOriginColumn;
    parkedLine2 = CurrentLine;
    parkedLine1 = CurrentLine;
    secondLineActive = 0;
}

void drawPrompt() {
    hidePointer();
    services::setPrintPosition(InputOriginRow, 1);
    if (secondLineActive)
        services::useEmphasis();
    else
        services::useNormal();
    services::printText(sj(lineDown() ? "切断" : "入力"));
    services::useNormal();
    services::printChar(0x8184);
}

InputText editLine(int row, int column) {
    EditLine& current = line();
    current.originRow = static_cast<uint16_t>(row);
    current.originColumn = static_cast<uint16_t>(column);
    current.endCode = 0;
    clearRuns();
    current.before.clear();
    current.after.clear();
    if (!fieldEditing() && KeptLine.has_value()) {
        current.before = *KeptLine;
        KeptLine.reset();
    }
    if (current.maxBytes > InputLineBytes) current.maxBytes = InputLineBytes;
    if (!fieldEditing()) startElapsedTimeIfUnset();
    fullRedraw();
    for (;;) {
        if (waitForKey()) {
            handleKey();
            if (line().endCode == 0) editorKey(services::LastKey);
        }
        if (line().endCode != 0) break;
        if (ExitRequested) return {};
    }
    if (!fieldEditing()) {
        hidePointer();
        services::setPrintPosition(line().originRow + 1, line().originColumn);
        services::clearToEndOfLine();
        services::setPrintPosition(line().originRow, line().originColumn);
        services::clearToEndOfLine();
        services::placeCursor(line().originRow, line().originColumn);
        services::showCursor();
    }
    return currentInputText();
}

bool editField(int maxBytes) {
    parkedMain = CurrentLine;
    InputMode = InputTarget::DialogueField;
    // A dialogue's field is no answer to the host.
    CurrentLine.secret = 0;
    if (maxBytes > InputLineBytes) maxBytes = InputLineBytes;
    if (maxBytes < 1) maxBytes = 1;
    CurrentLine.maxBytes = static_cast<uint16_t>(maxBytes);
    services::TypeAheadText.assign(FieldValue);
    CurrentLine.undoBefore = InputText(FieldRecall.view());
    CurrentLine.undoAfter.clear();
    services::CellPosition position = services::getPrintPosition();
    InputText result = editLine(position.row, position.column);
    FieldValue.assignTruncated(result);
    // A field abandoned because the program is ending was not accepted.
    bool accepted = CurrentLine.endCode != keys::Escape && !ExitRequested;
    CurrentLine = parkedMain;
    InputMode = InputTarget::MainLine;
    return accepted;
}

void keepLineForNextEdit(std::string_view text) {
    KeptLine = InputText(text);
}

InputText currentInputText() {
    InputText whole = line().before;
    whole.append(line().after);
    return whole;
}

bool inputLineSecret() {
    return line().secret != 0;
}

void editorKey(uint16_t code) {
    if (line().secret && code != 0 && code != keys::Enter && code != keys::Backspace)
        line().typedWhileSecret = 1;
    switch (code) {
    case 0: break;
    case keys::Enter: enterLine(); break;
    case keys::Backspace: backspace(); break;
    case keys::Tab: insertTab(); break;
    default: insertKey(code); break;
    }
}

void replaceTextBeforeCursor(std::string_view text) {
    clearRuns();
    snapshot();
    line().before.assign(text);
    cutToLimit();
    fullRedraw();
}

void clearInputLine() {
    if (lineEmpty()) return;
    clearRuns();
    snapshot();
    line().before.clear();
    line().after.clear();
    fullRedraw();
}

void cancelInput(bool discardTypedAhead) {
    if (!fieldEditing() && viewMode != OpenView::None) {
        closeView();
    } else if (!lineEmpty()) {
        clearInputLine();
    } else if (fieldEditing()) {
        line().endCode = keys::Escape;
        snapshot();
        services::LastKey = 0;
    }
    if (discardTypedAhead) chat3::discardTypedAhead();
}

void discardTypedAhead() {
    services::discardTypedKeys();
}

void runEditorFunction(int function) {
    switch (function) {
    case 1: cursorRight(); break;
    case 2: cursorLeft(); break;
    case 3:
    case 4: otherRow(); break;
    case 5: enterLine(); break;
    case 6: deleteAtCursor(); break;
    case 7: cursorToStart(); break;
    case 8: cursorToEnd(); break;
    case 9: deleteToEnd(); break;
    case 10: deleteToStart(); break;
    case 11: clearInputLine(); break;
    case 12: undo(); break;
    case 13: cancelInput(true); break;
    case 46: switchInputLines(); break;
    default: break;
    }
}

} // namespace chat3
