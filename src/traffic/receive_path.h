// The receive path: bytes from the host become complete lines, each line is
// classified (remark, echo of the user's own remark, command output, other) and
// handed to the member list, the windows, the log and the back-scroll ring.
#pragma once

#include "services/sjis_text.h"
#include "traffic/handle_patterns.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

constexpr std::size_t ReceiveLineCapacity = 256;
constexpr std::size_t SpeakerHandleSize = 20;
// The receive path shows and stores lines in pieces of this many columns.
constexpr int ReceivePieceWidth = 79;

using HandleText = SjisText<SpeakerHandleSize>;
using LineText = SjisText<ReceiveLineCapacity>;

// The host line being assembled; bytes that do not fit are dropped.
inline constinit LineText ReceiveLine;
// The handle of the current line, 20 bytes blank-filled; empty for a non-remark.
inline constinit HandleText SpeakerHandle;
// What follows the handle of a remark, or the whole of any other line.
inline constinit LineText RemarkText;
// The user's own handle, learned from the echo of a remark; empty until then.
inline constinit HandleText OwnHandle;

struct LineClassRecord {
    uint16_t display = 0;        // shown and kept in the back-scroll ring
    uint16_t log = 0;            // written to the log when it is open
    uint16_t remark = 0;         // the line has a handle
    uint16_t attributeClass = 0; // 0 normal, 1 highlighted speaker, 2 addressed to the user
};
inline constinit LineClassRecord LineClass;

// Set while an ESC sequence is being skipped, up to the end that the sequence's
// kind defines. Skipping is a state rather than a wait so that a host that
// stops in the middle of a sequence never holds up keys or the clock.
inline bool SkippingEscape = false;
// An unfinished host line (a prompt) is shown after this long without a byte.
constexpr int UnfinishedLineQuietMs = 300;

struct Remark {
    HandleText handle; // empty when the line is no remark
    LineText text;
};

// Takes one received character, if a whole one is waiting, and processes it;
// never waits. Returns whether a byte was taken.
bool pollReceive();
// Processes what is waiting in the receive ring, at most about `limit` bytes;
// returns how many were taken. The editor's idle pass uses it to take a burst.
int pollReceiveBurst(int limit);
// Feeds one character (lead * 256 + trail for a two-byte one) to the line.
void processReceivedChar(uint16_t ch);
// Classifies and dispatches the complete `ReceiveLine`, then empties it.
void processLine();
// Completes a host line that is arriving; gives up once no byte came for
// 0.3 seconds, and after 5 seconds at the latest.
void drainReceive();
// Shows the unfinished host line on the row where it will complete, once
// no byte came for 0.3 seconds; the whole line replaces it at its line end.
void showUnfinishedLineIfDue();
// Monotonic milliseconds at which the unfinished line is due to be shown,
// -1 when nothing waits for that.
int64_t unfinishedLineDue();
// The rows where the unfinished line stood were drawn again from what the
// back-scroll or a window keeps, which holds only whole lines: it is shown
// again at the next idle pass, on the rows where it will now complete.
void unfinishedLineOverdrawn();

// Whether a host line ends in a password prompt: "password", "passphrase",
// "パスワード" or "暗証番号" (ASCII case ignored), then optionally ":" or "："
// and blanks.
bool endsInPasswordPrompt(std::string_view line);
// Whether the unfinished host line is a password prompt, so that what the
// user types now is a secret.
bool passwordPromptPending();

struct ReceivedByte {
    bool found = false;
    uint8_t byte = 0;
};
// Waits up to `seconds` for a whole character and takes its first byte.
ReceivedByte waitReceivedByte(int seconds);

// Reads the speaker's handle and the remark text from a line with `pattern`.
Remark parseRemark(std::string_view line, std::string_view pattern);
inline Remark parseRemark(std::string_view line) {
    return parseRemark(line, HandlePattern);
}
// The raw handle trimmed, stripped of control bytes and blank-filled to 20 bytes.
HandleText cleanHandle(std::string_view raw);
// True for the output of a host command: "|", then "[", then "]".
bool isCommandReply(std::string_view text);

// Empties the line being assembled and ends any escape skipping (chat screen start).
void clearReceiveLine();
// The line ends or is closed: what it brought is taken, the host line still
// arriving becomes a whole line (shown, logged, routed), and the next byte
// starts a line of its own, never joined to the old connection's.
void endHostLine();

} // namespace chat3
