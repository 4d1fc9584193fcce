// The receive path: characters from the receive ring become host lines, and
// each complete line is parsed for its speaker, classified and handed to the
// member list, the windows, the log, the full-width area and the back-scroll
// ring.
#include "traffic/receive_path.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/environment.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "screen/back_scroll.h"
#include "screen/handle_completion.h"
#include "screen/mouse_control.h"
#include "screen/screen_map.h"
#include "services/clock.h"
#include "services/event_wait.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "services/serial_line.h"
#include "traffic/attention.h"
#include "traffic/login_steps.h"
#include "traffic/member_list.h"
#include "traffic/send_path.h"
#include "traffic/user_list.h"
#include "windows/highlighting.h"
#include "windows/routing.h"
#include "windows/window_registry.h"

namespace chat3 {

namespace {

constexpr uint16_t LineFeed = 10;
constexpr uint16_t CarriageReturn = 13;
constexpr uint16_t Escape = 27;
constexpr uint8_t Bell = 7;
constexpr uint8_t Cancel = 0x18;
constexpr uint8_t Substitute = 0x1A;
// A host that opens a string and never ends it must not swallow the chat.
constexpr int EscapeLimit = 4096;
constexpr uint16_t NoOpening = 0x96B3;    // "無"
constexpr uint16_t OptionalOpen = 0x8160; // "～"
constexpr int DrainMilliseconds = 5000;
constexpr int ShortSleepMs = 20;

// Where in an escape sequence the skipping is: after the ESC, among the
// intermediate bytes of an ESC sequence, inside a control sequence (CSI),
// inside a control string (OSC, DCS, SOS, PM, APC) or after an ESC in one.
enum class EscapePart { Escape, Intermediate, ControlSequence, String, StringEscape };
EscapePart SkipPart = EscapePart::Escape;
int SkippedBytes = 0;

void startEscape() {
    SkippingEscape = true;
    SkipPart = EscapePart::Escape;
    SkippedBytes = 0;
}

// Takes one byte of an escape sequence; true when the byte ended the sequence
// without belonging to it (a line end, a character, the length bound) and is
// ordinary input.
bool skipEscapeByte(uint16_t ch) {
    if (ch == CarriageReturn || ch == LineFeed || ch >= 0x80 || ++SkippedBytes > EscapeLimit) {
        SkippingEscape = false;
        return true;
    }
    auto byte = static_cast<uint8_t>(ch);
    if (byte == Cancel || byte == Substitute) {
        SkippingEscape = false;
        return false;
    }
    switch (SkipPart) {
    case EscapePart::StringEscape:
        if (byte == '\\') {
            SkippingEscape = false;
            break;
        }
        // Any other ESC ends the string and begins a sequence of its own.
        SkipPart = EscapePart::Escape;
        [[fallthrough]];
    case EscapePart::Escape:
        if (byte == '[')
            SkipPart = EscapePart::ControlSequence;
        else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_')
            SkipPart = EscapePart::String;
        else if (byte >= 0x20 && byte <= 0x2F)
            SkipPart = EscapePart::Intermediate;
        else if (byte >= 0x30 && byte <= 0x7E)
            SkippingEscape = false;
        break;
    case EscapePart::Intermediate:
        if (byte == Escape)
            SkipPart = EscapePart::Escape;
        else if (byte >= 0x30 && byte <= 0x7E)
            SkippingEscape = false;
        break;
    case EscapePart::ControlSequence:
        if (byte == Escape)
            SkipPart = EscapePart::Escape;
        else if (byte >= 0x40 && byte <= 0x7E)
            SkippingEscape = false;
        break;
    case EscapePart::String:
        if (byte == Bell)
            SkippingEscape = false;
        else if (byte == Escape)
            SkipPart = EscapePart::StringEscape;
        break;
    }
    return false;
}

// The pieces a host line can take in a window, the narrowest place it is cut for.
constexpr int MostPieces = (ReceiveLineCapacity + WindowPieceColumns - 1) / WindowPieceColumns + 1;

// The unfinished line on screen: the rows it stands on, every piece of it
// (its end is where the host waits), and what those rows looked like, so that
// they are taken again only while they still show it.
struct UnfinishedRows {
    bool shown = false;
    int firstRow = 0;
    int rows = 0;
    int layout = 0;
    std::size_t length = 0;
    std::array<services::RowImage, MostPieces> images{};
};
UnfinishedRows Unfinished;

bool unfinishedRowsUnchanged() {
    if (Unfinished.rows == 0 || Unfinished.layout != WindowLayout) return false;
    for (int i = 0; i < Unfinished.rows; ++i) {
        services::RowImage now;
        services::saveScreenRow(Unfinished.firstRow + i, now);
        if (!(now == Unfinished.images[static_cast<std::size_t>(i)])) return false;
    }
    return true;
}

bool unfinishedRowsStillShown() {
    return Unfinished.shown && unfinishedRowsUnchanged();
}

// Byte offset of the first occurrence of a character, or npos.
std::size_t findCharOffset(std::string_view text, uint16_t code) {
    return sjis::findTextOffset(text, sjis::encode(code));
}

// Seconds elapsed since `start` (seconds since midnight), across midnight.
long secondsSince(long start) {
    long elapsed = services::secondsSinceMidnight() - start;
    return elapsed < 0 ? elapsed + 86400 : elapsed;
}

// Sleeps until the line has something or the time is up. Keys typed
// meanwhile stay queued for the editor; a queued key ends every
// waitForEvent at once, so the wait then goes on in short plain sleeps.
void sleepForLine(int milliseconds) {
    if (services::waitForEvent(milliseconds) == services::WokeForKey) services::wait(ShortSleepMs);
}

// The piece fills its row: what it leaves of the 80 columns is blank in its
// attribute, so that an emphasised line is a bar across the screen.
void showInFullWidthArea(uint8_t attribute, std::string_view piece) {
    int top = viewMode != OpenView::None ? LiveAreaTop : 1;
    services::scrollRowsUp(top, DisplayAreaRows - top + 1);
    services::printFullRow(DisplayAreaRows, attribute, piece);
    services::useNormal();
}

int slotOfSpeaker(bool echo) {
    // The user's own handle must not take a window by itself; a slot the user
    // gave it by hand is still found. Offline, the echo is the only speaker.
    if (!echo || OfflineMode) return lookupSlot(SpeakerHandle);
    uint16_t autoRegister = EnvironmentRecord.autoRegister;
    EnvironmentRecord.autoRegister = 0;
    int slot = lookupSlot(SpeakerHandle);
    EnvironmentRecord.autoRegister = autoRegister;
    return slot;
}

// Bytes that may start a separator or a byte a handle drops, wherever they
// stand: blanks and control bytes, ",", the half-width comma, the lead byte of
// the full-width blank and commas, and 0x80.
constexpr std::array<bool, 256> HandleCareBytes = [] {
    std::array<bool, 256> care{};
    for (int byte = 0; byte <= 0x20; ++byte) care[static_cast<std::size_t>(byte)] = true;
    for (int byte : {int{','}, 0xA4, 0x81, 0x80}) care[static_cast<std::size_t>(byte)] = true;
    return care;
}();

} // namespace

HandleText cleanHandle(std::string_view raw) {
    // Most handles hold none of those bytes and fit: then they are taken as
    // they stand, unless they end in a lead byte without its second.
    auto careful = [](char c) { return HandleCareBytes[static_cast<uint8_t>(c)]; };
    if (!raw.empty() && raw.size() <= SpeakerHandleSize &&
        std::none_of(raw.begin(), raw.end(), careful) &&
        !(isLeadByte(static_cast<uint8_t>(raw.back())) &&
          sjis::characterBeginsAt(raw, raw.size() - 1))) {
        char bytes[SpeakerHandleSize];
        std::memset(bytes, ' ', SpeakerHandleSize);
        std::memcpy(bytes, raw.data(), raw.size());
        return HandleText(std::string_view(bytes, SpeakerHandleSize));
    }
    std::string_view text = sjis::trimLeft(raw);
    // Built in place in one pass and blank-filled at once: this runs for every
    // remark. What follows the last character that is no separator is
    // trimmed off at the end.
    char bytes[SpeakerHandleSize];
    std::size_t size = 0, trimmedSize = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = sjis::charLength(text, at);
        auto first = static_cast<uint8_t>(text[at]);
        // Control bytes and a lead byte without its trail are never part of a
        // handle; a character that no longer fits is left out.
        bool skip = length == 1 && ((first & 0x7F) < 0x20 || first >= 0xE0);
        if (!skip && size + length <= SpeakerHandleSize) {
            // One or two bytes: a call to copy them cost more than the copy.
            bytes[size] = text[at];
            if (length == 2) bytes[size + 1] = text[at + 1];
            size += length;
        }
        if (!isSeparator(sjis::codeAt(text, at))) trimmedSize = size;
        at += length;
    }
    std::memset(bytes + trimmedSize, ' ', SpeakerHandleSize - trimmedSize);
    return HandleText(std::string_view(bytes, SpeakerHandleSize));
}

namespace {

// Where a line read with `pattern` has its handle and its text; false when the
// line is no remark.
bool findRemarkParts(std::string_view line, std::string_view pattern, std::string_view& handle,
                     std::string_view& text) {
    if (pattern.empty()) return false;
    std::string_view close = pattern.substr(sjis::lastCharOffset(pattern));
    std::string_view rest = pattern.substr(0, pattern.size() - close.size());
    std::string_view left = line;

    auto takeChar = [&rest]() -> std::string_view {
        if (rest.empty()) return {};
        std::string_view c = rest.substr(0, sjis::charLength(rest, 0));
        rest.remove_prefix(c.size());
        return c;
    };
    auto dropThrough = [&left](std::size_t offset, std::string_view c) {
        left.remove_prefix(offset + c.size());
    };

    std::string_view opening = takeChar();
    uint16_t openingCode = sjis::codeAt(opening, 0);
    if (openingCode == NoOpening) {
        // Nothing is required in front of the handle.
    } else if (openingCode == OptionalOpen) {
        std::string_view optional = takeChar();
        if (!optional.empty()) {
            std::size_t at = sjis::findTextOffset(left, optional);
            std::size_t closeAt = sjis::findTextOffset(left, close);
            if (at != std::string_view::npos && (closeAt == std::string_view::npos || at < closeAt))
                dropThrough(at, optional);
        }
    } else {
        // A one-character pattern has an empty opening, which no line begins with.
        if (opening.empty() || !left.starts_with(opening)) return false;
        left.remove_prefix(opening.size());
    }
    while (!rest.empty()) {
        std::string_view middle = takeChar();
        std::size_t at = sjis::findTextOffset(left, middle);
        if (at == std::string_view::npos) return false;
        dropThrough(at, middle);
    }
    std::size_t closeAt = sjis::findTextOffset(left, close);
    if (closeAt == std::string_view::npos) return false;
    handle = left.substr(0, closeAt);
    text = left.substr(closeAt + close.size());
    return true;
}

} // namespace

Remark parseRemark(std::string_view line, std::string_view pattern) {
    // The text is copied once, when it is known: the whole line unless a
    // handle is found in it.
    Remark result;
    std::string_view handle, text = line;
    if (findRemarkParts(line, pattern, handle, text)) result.handle = cleanHandle(handle);
    result.text.assignTruncated(text);
    return result;
}

bool isCommandReply(std::string_view text) {
    std::size_t bar = findCharOffset(text, '|');
    if (bar == std::string_view::npos) return false;
    std::string_view afterBar = text.substr(bar + 1);
    std::size_t open = findCharOffset(afterBar, '[');
    if (open == std::string_view::npos) return false;
    return findCharOffset(afterBar.substr(open + 1), ']') != std::string_view::npos;
}

void clearReceiveLine() {
    ReceiveLine.clear();
    SkippingEscape = false;
    Unfinished = {};
}

void endHostLine() {
    // Only what is there now: a line that is still open and flooding must not
    // hold the reopen up.
    services::expectLineInput();
    services::serviceLine();
    int left = static_cast<int>(services::receiveCount());
    while (left > 0) {
        int taken = pollReceiveBurst(left);
        if (taken == 0) break; // a lead byte whose second byte never came
        left -= taken;
    }
    if (!ReceiveLine.empty()) processLine();
    clearReceiveLine();
}

void processReceivedChar(uint16_t ch) {
    if (SkippingEscape && !skipEscapeByte(ch)) return;
    if (ch == LineFeed) {
        processLine();
    } else if (ch == Escape) {
        startEscape();
    } else if (ch >= 0x20) {
        ReceiveLine.appendChar(ch);
    }
}

bool pollReceive() {
    if (!services::receivedCharReady()) return false;
    // Inside an escape sequence every byte is looked at on its own; a lead
    // byte ends the sequence, and its character is taken whole.
    if (SkippingEscape) {
        uint16_t byte = services::receiveByte();
        if (isLeadByte(static_cast<uint8_t>(byte)))
            byte = static_cast<uint16_t>(byte << 8 | services::receiveByte());
        processReceivedChar(byte);
    } else {
        processReceivedChar(services::receiveChar());
    }
    return true;
}

namespace {

// The length of the whole characters at the start of `bytes` that begin with
// no control byte. A lead byte pairs with whatever byte follows it, as when
// the bytes are taken one by one, so a control byte right after a lead byte is
// that character's second byte; a lead byte at the very end waits for its
// second. Control bytes are found eight at a time and where characters begin
// is told by the lead bytes just before them, not by a walk over every one.
std::size_t plainRunEnd(std::string_view bytes) {
    std::size_t from = 0; // where a character begins
    for (;;) {
        std::size_t control = from + sjis::firstControlByte(bytes.substr(from));
        if (sjis::characterBeginsAt(bytes.substr(from), control - from)) return control;
        if (control == bytes.size()) return control - 1;
        from = control + 1;
    }
}

} // namespace

int pollReceiveBurst(int limit) {
    // The logged lines go to the disk with the frame that shows them, written
    // by the layer; what failed there is reported before more lines come.
    noticeLogWriteFailure();
    int taken = 0;
    // Bytes come from the ring in runs, a call per run and not per byte, and
    // are looked at once: a run of characters goes onto the line together
    // when it fits. Each is taken from the ring before it is acted on, so a
    // line abandoned by a disk error takes nothing after it along. An escape
    // sequence is skipped byte by byte.
    uint8_t run[512];
    while (taken < limit) {
        if (SkippingEscape) {
            if (!pollReceive()) break;
            ++taken;
            continue;
        }
        // At least two bytes, so that a two-byte character never looks like none.
        std::size_t want =
            std::clamp(static_cast<std::size_t>(limit - taken), std::size_t{2}, sizeof run);
        std::size_t length = services::peekReceived(run, want);
        std::size_t at = 0;
        while (at < length && !SkippingEscape) {
            std::size_t end =
                plainRunEnd(std::string_view(reinterpret_cast<const char*>(run + at), length - at));
            end += at;
            if (end > at) {
                services::takeReceived(end - at);
                taken += static_cast<int>(end - at);
                auto characters =
                    std::string_view(reinterpret_cast<const char*>(run + at), end - at);
                if (ReceiveLine.size() + characters.size() <= ReceiveLine.capacity) {
                    ReceiveLine.append(characters);
                } else {
                    // One by one, as ever: what does not fit is dropped.
                    for (std::size_t i = 0; i < characters.size();) {
                        auto first = static_cast<uint8_t>(characters[i]);
                        uint16_t ch = first;
                        if (isLeadByte(first))
                            ch = static_cast<uint16_t>(ch << 8 |
                                                       static_cast<uint8_t>(characters[i + 1]));
                        i += isLeadByte(first) ? 2 : 1;
                        processReceivedChar(ch);
                    }
                }
                at = end;
            }
            if (at == length || run[at] >= 0x20) break; // a lead byte waits for its second
            // Control bytes: the ones that are dropped (the CR before a line
            // feed, a TAB, a BEL) are taken together with the line feed or
            // escape after them, which is taken before it is acted on.
            std::size_t control = at;
            while (control < length && run[control] < 0x20 && run[control] != LineFeed &&
                   run[control] != Escape)
                ++control;
            bool acted = control < length && run[control] < 0x20;
            std::size_t through = acted ? control + 1 : control;
            services::takeReceived(through - at);
            taken += static_cast<int>(through - at);
            at = through;
            if (!acted) continue;
            uint64_t front = services::receivedFrontChanges();
            processReceivedChar(run[control]);
            // Whatever dealt with the line (a flash that waits, a list that
            // is read) may have taken more of the ring: the copy is then stale.
            if (services::receivedFrontChanges() != front) break;
        }
        if (at == 0) break;
    }
    return taken;
}

void processLine() {
    // A disk error while the line is logged abandons the work by unwinding;
    // the next line must still start empty.
    struct EmptyLineAtEnd {
        ~EmptyLineAtEnd() { ReceiveLine.clear(); }
    } emptyLineAtEnd;
    hidePointer();
    // The unfinished line shown earlier is this one: its rows are emptied for
    // it, and its first pieces go back onto them. A line that goes elsewhere,
    // or nowhere, takes its unfinished part along.
    int reuseRows = unfinishedRowsStillShown() ? Unfinished.rows : 0;
    int reuseRow = Unfinished.firstRow;
    Unfinished.shown = false;
    if (reuseRows > 0) services::clearRows(reuseRow, reuseRows);
    if (LoginWatching) noteLoginLine(ReceiveLine);
    captureUserList(ReceiveLine);

    LineClass.display = 1;
    LineClass.log = messageRecordingSetting() != MessageRecording::Nothing ? 1 : 0;
    // As parseRemark, straight into the line's handle and text: the text is
    // copied once, not into a result first.
    std::string_view rawHandle, text = ReceiveLine;
    if (findRemarkParts(ReceiveLine, HandlePattern, rawHandle, text))
        SpeakerHandle = cleanHandle(rawHandle);
    else
        SpeakerHandle.clear();
    RemarkText.assign(text); // the bytes in use, not the whole capacity
    bool echo = RemarkText.view() == LastSentLine.view();
    if (SpeakerHandle.empty() && isCommandReply(RemarkText)) {
        LineClass.display = EnvironmentRecord.showCommands != 0 ? 1 : 0;
        LineClass.log = messageRecordingSetting() == MessageRecording::Everything ? 1 : 0;
    }
    if (echo && !SpeakerHandle.empty()) OwnHandle = SpeakerHandle;

    // A remark of the user's own is never addressed to them, whatever it
    // names.
    int addressedClass = SpeakerHandle.empty() ? 0 : addressedToUser(RemarkText);
    bool addressed = addressedClass == 2 && !echo;

    LineClass.remark = 0;
    int slot = 0;
    if (!SpeakerHandle.empty()) {
        // An addressed remark rings once, with its own bell: the receive
        // bell (every remark, or a newcomer's) would make it twice.
        bool ownBell = addressed && Configuration.options.mentionBell;
        addMember(SpeakerHandle, !ownBell);
        if (!ownBell && receiveBellSetting() == ReceiveBell::EveryRemark) services::consoleBeep();
        if (!echo) noteSpeaker(SpeakerHandle);
        slot = slotOfSpeaker(echo);
        LineClass.remark = 1;
    }
    // Most lines hold no control byte (a lead byte can pair with one): known
    // that, each piece is cut without looking through it again.
    bool plain = sjis::firstControlByte(ReceiveLine) == ReceiveLine.size();
    if (LineClass.display) routeLine(slot, LineClass.remark, plain);

    if (SpeakerHandle.empty())
        LineClass.attributeClass = 0;
    else if (isHighlightedSpeaker(SpeakerHandle))
        LineClass.attributeClass = 1;
    else
        LineClass.attributeClass = addressedClass == 2 ? 2 : 0;

    uint8_t attribute =
        LineClass.attributeClass != 0 ? services::EmphasisAttribute : services::NormalAttribute;
    auto takePiece = [&](std::string_view piece) {
        if (LineClass.log && LogOpen) writeHostLine(piece);
        if (!LineClass.display) return;
        // The back-scroll ring blank-fills its records to 80 bytes itself.
        if (singleWindowLayout() && reuseRows > 0) {
            services::printFullRow(reuseRow++, attribute, piece);
            services::useNormal();
            --reuseRows;
        } else if (singleWindowLayout()) {
            showInFullWidthArea(attribute, piece);
        }
        addBacklogLine(attribute, piece);
    };
    uint64_t firstStored = backlogLinesAdded();
    // A line that fits is its own piece.
    std::string_view rest = ReceiveLine;
    if (plain && rest.size() <= ReceivePieceWidth) {
        if (!rest.empty()) takePiece(rest);
        rest = {};
    }
    while (!rest.empty()) {
        std::size_t before = rest.size();
        FittedText piece =
            plain ? fitPlainToWidth(rest, ReceivePieceWidth) : fitToWidth(rest, ReceivePieceWidth);
        if (rest.size() == before) break;
        takePiece(piece);
    }
    if (addressed) noteAddressedRemark(SpeakerHandle, RemarkText, firstStored);
}

void showUnfinishedLineIfDue() {
    int64_t due = unfinishedLineDue();
    if (due < 0 || services::monotonicMilliseconds() < due) return;
    // Bytes still in the ring belong to the line: they are taken first.
    if (services::receivedCharReady()) return;
    hidePointer();
    bool same = unfinishedRowsStillShown();
    std::array<FittedText, MostPieces> pieces;
    int count = 0;
    std::string_view rest = ReceiveLine;
    int width = singleWindowLayout() ? ReceivePieceWidth : WindowPieceColumns;
    while (!rest.empty() && count < MostPieces) {
        std::size_t before = rest.size();
        pieces[static_cast<std::size_t>(count)] = fitToWidth(rest, width);
        if (rest.size() == before) break;
        ++count;
    }
    // Where there are fewer rows than pieces, the last ones: the end is what
    // the user must see.
    int shown = 0;
    if (singleWindowLayout()) {
        int top = viewMode != OpenView::None ? LiveAreaTop : 1;
        shown = std::min(count, DisplayAreaRows - top + 1);
        // The rows shown before are written again; the new ones come in below.
        for (int row = same ? Unfinished.rows : 0; row < shown; ++row)
            services::scrollRowsUp(top, DisplayAreaRows - top + 1);
        Unfinished.firstRow = DisplayAreaRows - shown + 1;
        for (int i = 0; i < shown; ++i)
            services::printFullRow(Unfinished.firstRow + i, services::NormalAttribute,
                                   pieces[static_cast<std::size_t>(count - shown + i)]);
        services::useNormal();
    } else {
        // The catch-all window; its next line goes onto the same rows, which
        // the window's line position was moved back to when they were shown.
        int window = WindowLayout;
        shown = std::min(count, windowTextLines(WindowLayout, window));
        for (int i = count - shown; i < count; ++i)
            drawWindowLine(window, pieces[static_cast<std::size_t>(i)], 0);
        NextLinePosition[window] = static_cast<uint16_t>(NextLinePosition[window] - shown);
        Unfinished.firstRow = windowTitleRow(WindowLayout, window) + NextLinePosition[window];
    }
    Unfinished.shown = true;
    Unfinished.rows = shown;
    Unfinished.layout = WindowLayout;
    Unfinished.length = ReceiveLine.size();
    for (int i = 0; i < shown; ++i)
        services::saveScreenRow(Unfinished.firstRow + i,
                                Unfinished.images[static_cast<std::size_t>(i)]);
}

void unfinishedLineOverdrawn() {
    Unfinished.shown = false;
}

int64_t unfinishedLineDue() {
    if (ReceiveLine.empty() || (Unfinished.shown && Unfinished.length == ReceiveLine.size()))
        return -1;
    return services::lastArrivalTime() + UnfinishedLineQuietMs;
}

void drainReceive() {
    int64_t start = services::monotonicMilliseconds();
    services::expectLineInput();
    for (;;) {
        bool took = pollReceive();
        // An escape sequence being skipped is part of the line still to come.
        if (ReceiveLine.empty() && !SkippingEscape) return;
        int64_t now = services::monotonicMilliseconds();
        if (now - start >= DrainMilliseconds) return;
        if (took) continue;
        // A host that stopped sending in the middle of a line (a prompt)
        // will not end it before the user answers.
        int64_t quiet = now - services::lastArrivalTime();
        if (quiet >= UnfinishedLineQuietMs) return;
        sleepForLine(static_cast<int>(UnfinishedLineQuietMs - quiet));
    }
}

namespace {

// Whether a character starts at `offset`: only a walk from the line's start
// tells a trail byte (which may be a letter or "@") from a character.
bool startsCharacter(std::string_view line, std::size_t offset) {
    std::size_t at = 0;
    while (at < offset) at += sjis::charLength(line, at);
    return at == offset;
}

// Whether `line` ends in `word`, from a character's start on; a word in
// lower-case ASCII matches in any case, a two-byte word exactly (its trail
// bytes may be letters).
bool endsInWord(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    std::size_t at = line.size() - word.size();
    bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return c >= 0; });
    for (std::size_t k = 0; k < word.size(); ++k) {
        char byte = line[at + k];
        if (ascii && byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
        if (byte != word[k]) return false;
    }
    return startsCharacter(line, at);
}

} // namespace

bool endsInPasswordPrompt(std::string_view line) {
    static const std::string FullWidthBlank = sjis::fromUtf8("　");
    static const std::string FullWidthColon = sjis::fromUtf8("：");
    static const std::string Words[] = {"password", "passphrase", sjis::fromUtf8("パスワード"),
                                        sjis::fromUtf8("暗証番号")};
    for (;;) {
        if (line.ends_with(' ') || line.ends_with('\t'))
            line.remove_suffix(1);
        else if (endsInWord(line, FullWidthBlank))
            line.remove_suffix(FullWidthBlank.size());
        else
            break;
    }
    if (line.ends_with(':'))
        line.remove_suffix(1);
    else if (endsInWord(line, FullWidthColon))
        line.remove_suffix(FullWidthColon.size());
    for (const std::string& word : Words)
        if (endsInWord(line, word)) return true;
    return false;
}

bool passwordPromptPending() {
    return !ReceiveLine.empty() && endsInPasswordPrompt(ReceiveLine);
}

ReceivedByte waitReceivedByte(int seconds) {
    long start = services::secondsSinceMidnight();
    for (;;) {
        if (services::receivedCharReady()) return {true, services::receiveByte()};
        if (secondsSince(start) >= seconds) return {};
        sleepForLine(250);
    }
}

} // namespace chat3
