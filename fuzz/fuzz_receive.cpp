// Host bytes into the receive path, with the layouts and the back-scroll view
// changing between them: whatever the host sends, lines are cut, routed,
// stored and drawn without touching memory outside the screen and the ring.
#include "fuzz_support.h"
#include "support/chat_state_reset.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "logging/member_options.h"
#include "screen/back_scroll.h"
#include "services/keyboard.h"
#include "services/screen_services.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "windows/highlighting.h"
#include "windows/window_registry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace chat3;

namespace {

// The settings the receive path reads, taken from the first input byte.
void setUp(uint8_t settings) {
    services::resetScreenMemory();
    services::discardTypedKeys();
    EnvironmentRecord = {};
    EnvironmentRecord.messageRecording = static_cast<uint16_t>(settings % 3);
    EnvironmentRecord.showCommands = static_cast<uint16_t>((settings >> 2) & 1);
    EnvironmentRecord.receiveBell = 0;
    EnvironmentRecord.autoRegister = static_cast<uint16_t>((settings >> 3) & 1);
    EnvironmentRecord.highlightOwnAddressed = static_cast<uint16_t>((settings >> 4) & 1);
    EnvironmentRecord.echoSetting = 1;
    EnvironmentRecord.backlogLines = (settings & 0x20) ? 799 : 25;
    EnvironmentRecord.handlePatternList.assign("(,) [::] \x81\x60<> \x96\xb3:");
    EnvironmentRecord.handlePatternIndex = static_cast<uint16_t>(1 + (settings >> 6));
    OfflineMode = 0;
    testing_support::resetChatState();
    LastSentLine.assign("hello");
    OwnHandle.clear();
}

// A NUL from the host is dropped by the receive path anyway, so NUL followed
// by an operation byte stands for something the user does between bytes.
void userAction(uint8_t op) {
    switch (op % 12) {
    case 0: layoutFunction(37); break;
    case 1: layoutFunction(38); break;
    case 2: layoutFunction(39); break;
    case 3: layoutFunction(40); break;
    case 4: layoutFunction(41); break;
    case 5: layoutFunction(42); break;
    case 6: backScrollFunction(18); break;
    case 7: backScrollFunction(19); break;
    case 8: backScrollFunction(16); break;
    case 9: backScrollFunction(22); break;
    case 10: searchBacklog(op & 0x80 ? "ABC" : "\x82\xa0"); break;
    case 11: scrollBack(12); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    if (size == 0) return 0;
    setUp(data[0]);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t at = 0;
    try {
        while (at < bytes.size()) {
            uint8_t byte = static_cast<uint8_t>(bytes[at]);
            if (byte == 0 && at + 1 < bytes.size()) {
                userAction(static_cast<uint8_t>(bytes[at + 1]));
                at += 2;
                continue;
            }
            // As the ring hands them over: a lead byte with its trail as one
            // character, single bytes while an escape sequence is skipped.
            std::size_t length = SkippingEscape ? 1 : sjis::charLength(bytes, at);
            processReceivedChar(length == 1 ? byte : sjis::codeAt(bytes, at));
            at += length;
        }
    } catch (const fuzzing::FatalMessage&) {
        std::abort(); // no host bytes may end the program
    }
    // A handle is either absent or exactly the blank-filled 20 bytes.
    if (!SpeakerHandle.empty() && SpeakerHandle.size() != SpeakerHandleSize) std::abort();
    return 0;
}
