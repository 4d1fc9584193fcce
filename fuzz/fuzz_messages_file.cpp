// CHAT.MES: any bytes load as canned messages, and what is saved from them
// loads back to the same list (for well-formed text; a lead byte before a
// line end is garbage whatever is done with it).
#include "fuzz_support.h"

#include "screen/canned_messages.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace chat3;

namespace {

bool wellFormed(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<uint8_t>(text[at]);
        if (!isLeadByte(byte)) continue;
        if (at + 1 >= text.size()) return false;
        auto trail = static_cast<uint8_t>(text[++at]);
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
    }
    return true;
}

std::vector<std::string> trimmedMessages(const CannedMessagesRecord& list) {
    std::vector<std::string> messages;
    for (int i = 0; i < list.messageCount; ++i) {
        std::string_view text = sjis::trimRight(list.messages[i].view());
        if (!text.empty()) messages.emplace_back(text);
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzzing::trapFatalErrors();
    fuzzing::writeScratchFile("CHAT.MES", data, size);
    CannedMessages = {};
    try {
        loadMessages();
        auto loaded = CannedMessages;
        saveMessages();
        CannedMessages = {};
        loadMessages();
        bool clean = true;
        for (int i = 0; i < loaded.messageCount; ++i)
            clean = clean && wellFormed(loaded.messages[i]);
        // Loading trims trailing blanks, which a tab expanded at the column
        // limit can leave (a message of tabs alone becomes blanks); they are no
        // part of a message, so the lists compare without them.
        if (clean && trimmedMessages(CannedMessages) != trimmedMessages(loaded)) std::abort();
    } catch (const fuzzing::FatalMessage& fatal) {
        // Only an overlong line ends the program; the file is closed again.
        if (!fuzzing::isOverlongLineMessage(fatal)) std::abort();
        closeLines();
        return 0;
    }
    return 0;
}
