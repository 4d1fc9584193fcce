// The text-file view. The file position is kept on one side of the shown
// block (textViewAtTop), and every operation first reads over the shown lines
// to the side it needs, so that the view never holds more than the file
// handle's buffer in memory, whatever the size of the file.
#include "traffic/text_view.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "screen/back_scroll.h"
#include "screen/file_selector.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/key_codes.h"
#include "services/service_layer.h"

#include "traffic/send_path.h"
#include "windows/window_registry.h"
#include <algorithm>
#include <optional>
#include <string>

namespace chat3 {

namespace {

constexpr int ViewFileBuffer = 1024;
constexpr int ViewColumns = 79;
constexpr int SentColumns = 256;
constexpr int PageLines = 12;
constexpr int SearchTextLimit = 80;
constexpr int TextProbeCharacters = 100;
constexpr int ControlCharactersAllowed = 10;
constexpr int OpenFileFunction = 14;

services::FileHandle ViewFile;

enum class OpenOutcome { Opened, Missing, NotText };

void closeViewFile() {
    if (ViewFile.open) services::closeFile(ViewFile);
}

// The next line, or nothing at the end of the file. The end is where the
// position no longer moves (so an empty last line still counts), or a Ctrl-Z
// that ends a DOS text file.
std::optional<services::LineText> readNext() {
    long long before = services::filePosition(ViewFile);
    services::LineText line = services::readLine(ViewFile);
    if (services::filePosition(ViewFile) == before) return std::nullopt;
    if (line.empty() && services::atEndOfFile(ViewFile)) return std::nullopt;
    return line;
}

// The previous line, or nothing at the start of the file.
std::optional<services::LineText> readPrevious() {
    if (services::filePosition(ViewFile) == 0) return std::nullopt;
    return services::readLineBackwards(ViewFile);
}

void readBackwards(int count) {
    for (int i = 0; i < count; ++i)
        if (!readPrevious()) break;
}

// Brings the position just before the first shown line.
void positionBeforeShown() {
    TextViewRecord& view = TextView;
    if (view.textViewAtTop) return;
    readBackwards(view.textViewLines);
    view.textViewAtTop = 1;
}

// Brings the position just after the last shown line; false when the file
// ended first (it changed behind the view's back).
bool positionAfterShown() {
    TextViewRecord& view = TextView;
    if (!view.textViewAtTop) return true;
    view.textViewAtTop = 0;
    for (int i = 0; i < view.textViewLines; ++i)
        if (!readNext()) return false;
    return true;
}

void showLine(int row, std::string_view line) {
    std::string_view rest = line;
    FittedText head = fitToWidth(rest, ViewColumns);
    services::useNormal();
    services::setPrintPosition(row, 1);
    if (!head.empty()) services::printText(head);
    services::clearToEndOfLine();
}

void blankRow(int row) {
    services::setPrintPosition(row, 1);
    services::clearToEndOfLine();
}

void drawSeparator() {
    services::useYellow();
    services::setPrintPosition(TextViewSeparatorRow, 1);
    services::printDashes(80);
    services::setPrintPosition(TextViewSeparatorRow, 37);
    services::printText(" file ");
    services::useNormal();
}

// One line back; false at the start of the file.
bool stepBack() {
    TextViewRecord& view = TextView;
    positionBeforeShown();
    std::optional<services::LineText> line = readPrevious();
    if (!line) return false;
    services::scrollRowsDown(1, TextViewRows);
    showLine(1, *line);
    view.textViewLines = static_cast<uint16_t>(std::min(view.textViewLines + 1, TextViewRows));
    return true;
}

// One line forward; false when only one line is left to show.
bool stepForward() {
    TextViewRecord& view = TextView;
    if (view.textViewLines <= 1) return false;
    services::scrollRowsUp(1, TextViewRows);
    std::optional<services::LineText> line = readNext();
    if (line) {
        showLine(TextViewRows, *line);
    } else {
        blankRow(TextViewRows);
        --view.textViewLines;
    }
    return true;
}

// Shift held: the terminal's auto-repeat of the same key asks for one more step.
bool repeatWhileShift() {
    return services::shiftHeld() && services::takeRepeatedKey(0);
}

OpenOutcome openViewFile(std::string_view path) {
    closeViewFile();
    services::clearError();
    services::openFile(ViewFile, path, ViewFileBuffer);
    if (!ViewFile.open) return OpenOutcome::Missing;
    if (!isTextFile()) {
        services::consoleBeep();
        // A view that stays open keeps its rows, but none of its operations
        // may read the refused file as if it were the one shown.
        closeViewFile();
        return OpenOutcome::NotText;
    }
    return OpenOutcome::Opened;
}

void showOpenedFile() {
    if (viewMode == OpenView::None) switchToSingleArea();
    viewMode = OpenView::TextFile;
    textViewToStart();
}

void searchFunction() {
    InputText line = currentInputText();
    std::string_view text = sjis::trim(line);
    if (text.empty() || text.size() > SearchTextLimit) return;
    hidePointer();
    searchTextFile(text);
}

void quoteTopLine() {
    TextViewRecord& view = TextView;
    prepareForPopup();
    if (view.textViewLines == 0) return;
    positionBeforeShown();
    std::optional<services::LineText> line = readNext();
    if (!line) return;
    readPrevious();
    std::string_view rest = line->view();
    FittedText head = fitToWidth(rest, ViewColumns);
    services::TypeAheadText.assignTruncated(head);
}

void closeFunction() {
    hidePointer();
    closeViewFile();
    if (TextView.textViewFromSelector) {
        openFileView();
    } else {
        redrawDisplayArea();
        restoreChosenLayout();
    }
    discardTypedAhead();
}

} // namespace

bool isTextFile() {
    services::seekToStart(ViewFile);
    int controls = 0;
    for (int i = 0; i < TextProbeCharacters; ++i) {
        long long before = services::filePosition(ViewFile);
        uint16_t code = services::readChar(ViewFile);
        if (services::filePosition(ViewFile) == before) break;
        if (code <= 8 || (code >= 14 && code <= 31)) ++controls;
    }
    services::seekToStart(ViewFile);
    return controls <= ControlCharactersAllowed;
}

void fillTextView() {
    TextViewRecord& view = TextView;
    view.textViewLines = 0;
    view.textViewAtTop = 0;
    int row = 1;
    for (; row <= TextViewRows; ++row) {
        std::optional<services::LineText> line = readNext();
        if (!line) break;
        ++view.textViewLines;
        showLine(row, *line);
    }
    for (; row <= TextViewRows; ++row) blankRow(row);
}

void textViewToStart() {
    services::seekToStart(ViewFile);
    fillTextView();
    drawSeparator();
}

void textViewToEnd() {
    if (TextView.textViewLines != TextViewRows) return;
    services::seekToEnd(ViewFile);
    readBackwards(TextViewRows);
    fillTextView();
}

void textViewBack() {
    while (stepBack() && repeatWhileShift()) {
    }
    discardTypedAhead();
}

void textViewForward() {
    if (positionAfterShown()) {
        while (stepForward() && repeatWhileShift()) {
        }
    }
    discardTypedAhead();
}

void textViewPage(bool backwards) {
    hidePointer();
    if (!ViewFile.open) return;
    if (backwards) {
        for (int i = 0; i < PageLines && stepBack(); ++i) {
        }
    } else if (positionAfterShown()) {
        for (int i = 0; i < PageLines && stepForward(); ++i) {
        }
    }
}

void sendTextFile() {
    if (viewMode != OpenView::TextFile || !ViewFile.open) {
        services::consoleBeep();
        return;
    }
    prepareForPopup();
    showMessage(sj("送信中(ESC=中止)"));
    positionBeforeShown();
    int count = 0;
    for (;;) {
        std::optional<services::LineText> line = readNext();
        if (!line) break;
        ++count;
        std::string_view rest = line->empty() ? std::string_view(" ") : line->view();
        FittedText head = fitToWidth(rest, SentColumns);
        if (!sendLineAndWait(head)) break;
    }
    readBackwards(count);
    clearMessage();
    discardTypedAhead();
}

void searchTextFile(std::string_view text) {
    TextViewRecord& view = TextView;
    showMessage(sj("検索中(ESC=中止)"));
    positionBeforeShown();
    // The top line itself is not searched, so a repeated search moves on.
    int read = readNext() ? 1 : 0;
    bool found = false;
    while (read > 0) {
        if (services::pollKey() && services::LastKey == keys::Escape) break;
        std::optional<services::LineText> line = readNext();
        if (!line) break;
        ++read;
        if (sjis::findTextOffset(*line, text) != std::string_view::npos) {
            readBackwards(1);
            fillTextView();
            found = true;
            break;
        }
    }
    if (!found) {
        readBackwards(read);
        view.textViewAtTop = 1;
    }
    clearMessage();
    discardTypedAhead();
}

bool openTextView(std::string_view path) {
    if (openViewFile(path) != OpenOutcome::Opened) return false;
    showOpenedFile();
    return true;
}

void closeTextView() {
    TextView.textViewFromSelector = 0;
    if (viewMode == OpenView::TextFile) {
        redrawDisplayArea();
        restoreChosenLayout();
        closeViewFile();
    }
}

void forgetTextView() {
    TextView.textViewFromSelector = 0;
    closeViewFile();
}

void openFileView() {
    prepareForPopup();
    for (;;) {
        DialogueResult chosen = selectFile(labelPosition(OpenFileFunction));
        if (!chosen.accepted) {
            closeTextView();
            return;
        }
        OpenOutcome outcome = openViewFile(chosen.path);
        if (outcome == OpenOutcome::Missing) showAlert(sj("ファイルが有りません"));
        if (outcome != OpenOutcome::Opened) continue;
        showOpenedFile();
        TextView.textViewFromSelector = 1;
        return;
    }
}

void sendViewedFile() {
    sendTextFile();
}

void showHelp() {
    prepareForPopup();
    OpenOutcome outcome = openViewFile(programFile("CHAT3.HLP"));
    if (outcome == OpenOutcome::Missing) outcome = openViewFile(programFile("CHAT3.KEY"));
    if (outcome == OpenOutcome::Missing) {
        showLastError();
        closeTextView();
        return;
    }
    if (outcome != OpenOutcome::Opened) return;
    // The view now shows the help, so closing it has no selector to return to.
    TextView.textViewFromSelector = 0;
    showOpenedFile();
}

void textViewFunction(int function) {
    if (function == 22) {
        closeFunction();
        return;
    }
    if (!ViewFile.open) return;
    switch (function) {
    case 16:
    case 17: {
        hidePointer();
        bool toStart = (function == 16) != (services::shiftHeld() != 0);
        if (toStart)
            textViewToStart();
        else
            textViewToEnd();
        break;
    }
    case 18:
        hidePointer();
        textViewBack();
        break;
    case 19:
        hidePointer();
        textViewForward();
        break;
    case 20: searchFunction(); break;
    case 21: quoteTopLine(); break;
    default: break;
    }
}

} // namespace chat3
