// The send path: a line goes to the host followed by CR, the host's echo of
// it is matched byte by byte and swallowed, and other traffic that arrives in
// between is handed to the receive path. Offline, the line comes straight back.
#include "traffic/send_path.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "services/event_wait.h"
#include "services/key_codes.h"
#include "services/keyboard.h"
#include "services/layer.h"
#include "services/serial_line.h"
#include "traffic/handle_patterns.h"
#include "traffic/receive_path.h"

namespace chat3 {

namespace {

constexpr uint16_t EchoWaitSeconds = 5;
constexpr uint16_t EchoRetrySeconds = 2;
constexpr std::size_t LineBytes = 256;

// Takes one waiting key, if any; true when it was ESC. Other keys are dropped.
bool escapeWaiting() {
    return services::pollKey() && services::LastKey == keys::Escape;
}

void matchEcho() {
    // The line end is only there while matching; it must go again even when
    // a disk error unwinds from a line processed in between.
    struct RestoreSentLine {
        SjisText<258> line = LastSentLine;
        ~RestoreSentLine() { LastSentLine = line; }
    } restore;
    LastSentLine.append("\r\n");
    std::string_view expected = LastSentLine;
    std::size_t next = 0;
    bool retried = false;
    while (next < expected.size()) {
        ReceivedByte received = waitReceivedByte(echoTimeout);
        if (!received.found) {
            // A host that did not echo this line will probably not echo the
            // next one either: wait less for it.
            echoTimeout = EchoRetrySeconds;
            break;
        }
        echoTimeout = EchoWaitSeconds;
        if (SkippingEscape) {
            // The bytes of an escape sequence belong to the sequence, whatever
            // the echo expects.
            processReceivedChar(received.byte);
            continue;
        }
        if (received.byte == 0) continue;
        if (received.byte == static_cast<uint8_t>(expected[next])) {
            ++next;
            continue;
        }
        processReceivedChar(received.byte);
        if (retried) break;
        retried = true;
        drainReceive();
    }
}

} // namespace

void sendLine(std::string_view line) {
    LastSentLine.assignTruncated(sjis::prefixWithin(line, LineBytes));
    if (OfflineMode) {
        offlineEcho();
        return;
    }
    drainReceive();
    services::sendTextLine(LastSentLine);
    if (EnvironmentRecord.echoSetting == 1) return;
    matchEcho();
}

void sendLoginReply(std::string_view reply) {
    if (OfflineMode) return;
    drainReceive();
    services::sendTextLine(reply);
}

void offlineEcho() {
    if (LastSentLine.empty()) return;
    ReceiveLine.assignTruncated(currentPatternSample().view());
    LineText echoed = ReceiveLine;
    echoed.append(sjis::prefixWithin(LastSentLine, ReceiveLineCapacity - echoed.size()));
    ReceiveLine = echoed;
    processLine();
}

bool sendLineAndWait(std::string_view line) {
    sendLine(line);
    if (LastSentLine.empty() || OfflineMode) return !escapeWaiting();
    for (;;) {
        bool took = pollReceive();
        if (!ReceiveLine.empty()) {
            drainReceive();
            return true;
        }
        if (escapeWaiting()) return false;
        // Nothing else ends this wait, so an end request from the system must.
        if (services::terminationRequested()) return false;
        if (!took) services::waitForEvent(1000);
    }
}

} // namespace chat3
