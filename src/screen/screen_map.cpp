// The status displays of the screen map: message line, alert box, label row,
// elapsed-time display and monochrome reduction, plus the line cutter. They
// draw into the service layer's screen memory and keep their own row copies.
#include "screen/screen_map.h"

#include "app/environment.h"
#include "app/key_dispatch.h"
#include "logging/log_file.h"
#include "screen/back_scroll.h"
#include "screen/mouse_control.h"
#include "services/service_layer.h"

#include <algorithm>
#include <cstring>

#include <string>

namespace chat3 {

namespace {

constexpr uint16_t FullWidthBlank = 0x8140;
constexpr std::array<int, 10> LabelColumns{9, 16, 23, 30, 37, 45, 52, 59, 66, 73};
constexpr int NoLabelColumn = 70;

services::RowImage messageRowSave{};
std::array<services::RowImage, 3> alertRowSave{};
bool elapsedBaseSet = false;

bool labelVisible(int n) {
    if (shiftState) return n >= 11 && n <= LabelCount;
    return n >= 1 && n <= 10;
}

// The label that a pointed-at number (1..10, or 21) means in the current
// shift state; 11..20 are the labels of the Shift row and mean themselves.
int mappedLabel(int n) {
    return n == ShiftLabel || n > 10 ? n : n + 10 * shiftState;
}

void drawLabelAt(int n, int row) {
    services::setPrintPosition(row, labelColumn(n));
    const LabelTextValue& text = labelText[n];
    switch (text.empty() ? 0 : labelFlags[n] & (LabelOn | LabelPointed)) {
    case LabelOn: services::useGreenEmphasis(); break;
    case LabelOn | LabelPointed: services::useYellowEmphasis(); break;
    default: services::addBright(); break;
    }
    if (!text.empty()) services::printText(text);
    if (text.size() < LabelWidth) services::printBlanks(LabelWidth - static_cast<int>(text.size()));
    services::useNormal();
}

// hh:mm:ss into the eight bytes at `text`. Once a second for the clock: two
// digits at a time need no formatter.
void putClockText(char* text, uint32_t seconds) {
    const unsigned parts[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    for (int i = 0; i < 3; ++i) {
        text[i * 3] = static_cast<char>('0' + parts[i] / 10 % 10);
        text[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
        if (i < 2) text[i * 3 + 2] = ':';
    }
}

ShortText clockText(uint32_t seconds) {
    char text[8];
    putClockText(text, seconds);
    ShortText clock;
    clock.assign(std::string_view(text, sizeof text));
    return clock;
}

} // namespace

void showMessage(std::string_view text) {
    ++messageDepth;
    if (messageDepth > 1) return;
    hidePointer();
    services::saveScreenRow(InputRow, messageRowSave);
    int width = static_cast<int>(text.size()) + 4;
    int column = (78 - width) / 2;
    services::setPrintPosition(InputRow, column);
    services::printBlanks(1);
    services::hideCursor();
    services::useGreenEmphasis();
    services::printChar(FullWidthBlank);
    services::printText(text);
    services::printChar(FullWidthBlank);
    services::useNormal();
}

void clearMessage() {
    services::showCursor();
    if (messageDepth == 0) return;
    if (messageDepth == 1) services::restoreScreenRow(messageRowSave, InputRow);
    --messageDepth;
}

void flashMessage(std::string_view text) {
    showMessage(text);
    services::wait(500);
    clearMessage();
}

void flashRegistered() {
    flashMessage(sj("登録"));
}

void flashDeleted() {
    flashMessage(sj("削除"));
}

void showAlert(std::string_view text) {
    hidePointer();
    services::hideCursor();
    for (int i = 0; i < 3; ++i) services::saveScreenRow(21 + i, alertRowSave[i]);
    services::consoleBeep();
    int width = static_cast<int>(text.size()) + 4;
    int column = (78 - width) / 2 + 1;
    services::useEmphasis();
    services::setPrintPosition(21, column);
    services::printBlanks(width);
    services::setPrintPosition(22, column);
    services::printChar(FullWidthBlank);
    services::printText(text);
    services::printChar(FullWidthBlank);
    services::setPrintPosition(23, column);
    services::printBlanks(width);
    services::useNormal();
    services::wait(1000);
    for (int i = 0; i < 3; ++i) services::restoreScreenRow(alertRowSave[i], 21 + i);
}

void showLastError() {
    showAlert(services::ServiceErrorText);
}

int labelColumn(int n) {
    if (n == ShiftLabel) return 2;
    if (n < 1 || n > 20) return NoLabelColumn;
    return LabelColumns[(n - 1) % 10];
}

void drawLabel(int n) {
    if (n < 1 || n > LabelCount) return;
    if (n == ShiftLabel || labelVisible(n)) drawLabelAt(n, LabelRow);
    if (n > 10 && n != ShiftLabel) drawLabelAt(n, ShiftLabelRow);
}

void drawLabels() {
    drawLabel(ShiftLabel);
    for (int i = 1; i <= 10; ++i) drawLabel(i + 10 * shiftState);
    if (!shiftState)
        for (int i = 11; i <= 20; ++i) drawLabelAt(i, ShiftLabelRow);
}

void setLabelOn(int n) {
    if (n < 1 || n > LabelCount) return;
    labelFlags[n] |= LabelOn;
    if (labelVisible(n) || n > 10) drawLabel(n); // 11..20 are always on the Shift row
}

void setLabelOff(int n) {
    if (n < 1 || n > LabelCount) return;
    labelFlags[n] &= static_cast<uint8_t>(~LabelOn);
    if (labelVisible(n) || n > 10) drawLabel(n);
}

void setLabelPressed(int n) {
    int label = mappedLabel(n);
    if (label < 1 || label > LabelCount) return;
    labelFlags[label] |= LabelPointed;
    drawLabel(label);
}

void clearLabelPressed(int n) {
    int label = mappedLabel(n);
    if (label < 1 || label > LabelCount) return;
    labelFlags[label] &= static_cast<uint8_t>(~LabelPointed);
    drawLabel(label);
}

void clearAllPressed() {
    for (auto& flags : labelFlags) flags &= static_cast<uint8_t>(~LabelPointed);
}

void updateShiftState() {
    uint16_t state = (services::shiftHeld() ? 1 : 0) ^ (shiftLatch ? 1 : 0);
    shiftState = state;
    if (state == (labelFlags[ShiftLabel] & LabelOn)) return;
    hidePointer();
    clearAllPressed();
    if (state)
        setLabelOn(ShiftLabel);
    else
        setLabelOff(ShiftLabel);
    if (pressedLabel != 0) setLabelPressed(pressedLabel);
    drawLabels();
}

ScreenPosition labelPosition(int function) {
    int key = keyOfFunction(function);
    if (key >= 1 && key <= 20) return {LabelRow, labelColumn(key)};
    return {LabelRow, NoLabelColumn};
}

namespace {

std::size_t columnsOf(int width) {
    return std::min(static_cast<std::size_t>(std::max(width, 0)), FittedText::capacity);
}

} // namespace

FittedText fitPlainToWidth(std::string_view& text, int width) {
    FittedText head;
    std::size_t columns = columnsOf(width);
    if (text.size() <= columns) {
        head.append(text);
        text = {};
        return head;
    }
    // A longer one is cut at the width, before a character it would halve.
    std::size_t end = sjis::characterBeginsAt(text, columns) ? columns : columns - 1;
    head.append(text.substr(0, end));
    text.remove_prefix(end);
    return head;
}

FittedText fitToWidth(std::string_view& text, int width) {
    // A host line seldom holds a control byte (the receive path drops them,
    // all but one paired with a lead byte), and where none is, each byte is a
    // column: the plain cut. The byte after the width is looked at too, as a
    // control byte there is the slow way's to take.
    std::string_view looked = text.substr(0, columnsOf(width) + 1);
    if (sjis::firstControlByte(looked) == looked.size()) return fitPlainToWidth(text, width);
    FittedText head;
    // Runs of plain characters are copied in one piece: each of them takes as
    // many columns as it has bytes, so the run's length is its width.
    std::size_t run = 0;
    auto flush = [&] {
        head.append(text.substr(0, run));
        text.remove_prefix(run);
        run = 0;
    };
    while (run < text.size()) {
        auto byte = static_cast<uint8_t>(text[run]);
        std::size_t length = sjis::charLength(text, run);
        if (byte < 32) {
            flush();
            if (byte == '\t') {
                int needed = 8 - static_cast<int>((head.size() + 1) % 8);
                if (static_cast<int>(head.size()) + needed > width) return head;
                for (int i = 0; i < needed; ++i) head.append(" ");
            }
            text.remove_prefix(1);
            continue;
        }
        if (static_cast<int>(head.size() + run + length) > width) break;
        run += length;
    }
    flush();
    return head;
}

void startElapsedTime() {
    elapsedBase = static_cast<uint32_t>(services::secondsSinceMidnight());
    elapsedBaseSet = true;
}

void startElapsedTimeIfUnset() {
    if (!elapsedBaseSet) startElapsedTime();
}

void idleWait(int dueMilliseconds) {
    // With the clock or the stamps on, the wait ends just after the next
    // second begins, so every second passes through the idle pass (no
    // five-minute stamp is skipped) with one wake-up a second.
    if (EnvironmentRecord.timeMode != 0) services::wakeNoLaterThan(services::nextSecondDue());
    if (dueMilliseconds >= 0)
        services::wakeNoLaterThan(services::monotonicMilliseconds() + dueMilliseconds);
    services::waitForEvent(1000);
}

void idleWaitAtInputLine(int dueMilliseconds) {
    if (dueMilliseconds >= 0)
        services::wakeNoLaterThan(services::monotonicMilliseconds() + dueMilliseconds);
    services::waitForEventEachSecond(refreshClock);
}

void refreshClock() {
    if (EnvironmentRecord.timeMode == 0) return;
    refreshClockAt(static_cast<uint32_t>(services::secondsSinceMidnight()));
}

void refreshClockAt(uint32_t now) {
    uint16_t mode = EnvironmentRecord.timeMode;
    if (mode == 0 || now == lastClockSecond) return;
    lastClockSecond = now;
    if ((mode & 1) && now % 60 == 0 && now / 60 % 5 == 0) {
        ShortText stamp = joinTexts("<--", clockText(now));
        stamp.append("-->");
        writeLogLine(stamp);
    }
    if (viewMode != OpenView::None || (mode & 2) == 0) return;
    int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(elapsedBase);
    if (elapsed < 0) elapsed += 86400;
    auto [row, column] = services::getPrintPosition();
    uint8_t attribute = services::CurrentAttribute;
    services::useNormal();
    // The clock stands right-aligned in the last 14 columns, blanks before it.
    char field[14] = {' ', ' ', ' ', ' ', ' ', ' '};
    putClockText(field + 6, static_cast<uint32_t>(elapsed));
    services::setPrintPosition(1, 67);
    services::printText(std::string_view(field, sizeof field));
    services::setAttribute(attribute);
    services::setPrintPosition(row, column);
}

void applyMonochrome() {
    if (!EnvironmentRecord.monochromeScreen) return;
    services::GreenAttribute = services::NormalAttribute;
    services::CyanAttribute = services::NormalAttribute;
    services::YellowAttribute = services::NormalAttribute;
    services::GreenEmphasis = services::EmphasisAttribute;
    services::CyanEmphasis = services::EmphasisAttribute;
    services::YellowEmphasis = services::EmphasisAttribute;
}

} // namespace chat3
