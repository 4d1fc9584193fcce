// Handle completion. The speakers are kept as a short list in order of their
// last remark; a remark of the speaker already in front costs one comparison.
// A completion remembers the line it left, so that the next TAB on that same
// line offers the next handle instead of completing the completion.
#include "screen/handle_completion.h"

#include "screen/addressing.h"
#include "screen/input_line.h"
#include "services/key_codes.h"
#include "services/screen_services.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace chat3 {

namespace {

constexpr uint16_t FullWidthBlank = 0x8140;
constexpr uint16_t AddressSignCode = 0x8184; // ＞

// The speakers of this run, each in a slot of its own with the number of its
// last remark: every host line notes its speaker, so the slots do not move
// and the slot a handle was last found in is remembered under a quick hash
// of it; only a TAB puts them in order.
std::array<HandleText, RecentSpeakersKept> RecentSpeakers{};
std::array<uint64_t, RecentSpeakersKept> LastRemark{};
std::array<uint8_t, 256> RememberedSlot{};
int RecentCount = 0;
uint64_t RemarkNumber = 0;

bool holdsHandle(const HandleText& slot, std::string_view handle) {
    if (slot.size() == SpeakerHandleSize && handle.size() == SpeakerHandleSize)
        return sameTwentyBytes(slot.view().data(), handle.data());
    return slot.view() == handle;
}

int findRecentSpeaker(std::string_view handle) {
    std::size_t hash = handle.size() >= 8 ? quickHash(handle) : 0;
    int remembered = RememberedSlot[hash];
    if (remembered < RecentCount &&
        holdsHandle(RecentSpeakers[static_cast<std::size_t>(remembered)], handle))
        return remembered;
    for (int i = 0; i < RecentCount; ++i) {
        if (holdsHandle(RecentSpeakers[static_cast<std::size_t>(i)], handle)) {
            RememberedSlot[hash] = static_cast<uint8_t>(i);
            return i;
        }
    }
    return -1;
}

using Candidates = std::array<SjisText<20>, RecentSpeakersKept>;

// The completion in progress: the line as it left it, where the word starts,
// the word as typed and the handles offered (-1 = the word itself shown).
struct Completion {
    bool active = false;
    InputText before;
    InputText after;
    std::size_t wordStart = 0;
    InputText word;
    bool tagForm = false;
    Candidates candidates{};
    int count = 0;
    int shown = -1;
};
Completion Current;

bool isAsciiLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Whether `handle` starts with `word`, character by character; one-byte ASCII
// letters match in either case, everything else exactly.
bool startsWithWord(std::string_view handle, std::string_view word) {
    if (word.size() > handle.size()) return false;
    for (std::size_t at = 0; at < word.size();) {
        std::size_t length = sjis::charLength(word, at);
        if (sjis::charLength(handle, at) != length) return false;
        auto a = static_cast<uint8_t>(word[at]);
        auto b = static_cast<uint8_t>(handle[at]);
        if (length == 1 && isAsciiLetter(a) && isAsciiLetter(b)) {
            if ((a | 0x20) != (b | 0x20)) return false;
        } else if (std::memcmp(word.data() + at, handle.data() + at, length) != 0) {
            return false;
        }
        at += length;
    }
    return true;
}

bool isFixedMember(const HandleText& handle) {
    for (int n = 1; n <= std::min<int>(2, MemberList.memberCount); ++n)
        if (MemberList.entry(n).handleText() == handle.view()) return true;
    return false;
}

// Where the word before the cursor starts: after the last blank or "＞".
std::size_t wordStartIn(std::string_view before) {
    std::size_t start = 0;
    for (std::size_t at = 0; at < before.size();) {
        uint16_t code = sjis::codeAt(before, at);
        at += sjis::charLength(before, at);
        if (code == ' ' || code == FullWidthBlank || code == AddressSignCode) start = at;
    }
    return start;
}

// The text that stands for candidate `index` (-1: the word as typed).
std::string replacementFor(int index) {
    if (index < 0) return std::string(Current.word.view());
    const SjisText<20>& handle = Current.candidates[static_cast<std::size_t>(index)];
    if (Current.tagForm) return std::string(addressTag(handle).view());
    return std::string(handle.view());
}

// Shows candidate `index`; false when the line cannot hold it.
bool show(int index) {
    std::string before(std::string_view(Current.before).substr(0, Current.wordStart));
    before += replacementFor(index);
    if (before.size() + CurrentLine.after.size() > CurrentLine.maxBytes) return false;
    replaceTextBeforeCursor(before);
    Current.shown = index;
    Current.before = CurrentLine.before;
    Current.after = CurrentLine.after;
    return true;
}

bool continuesCompletion() {
    return Current.active && CurrentLine.before.view() == Current.before.view() &&
           CurrentLine.after.view() == Current.after.view();
}

} // namespace

void noteSpeaker(std::string_view handle) {
    int slot = findRecentSpeaker(handle);
    if (slot < 0) {
        if (RecentCount < RecentSpeakersKept) {
            slot = RecentCount++;
        } else {
            // Full: the speaker who has been silent longest makes room.
            slot = 0;
            for (int i = 1; i < RecentCount; ++i)
                if (LastRemark[static_cast<std::size_t>(i)] <
                    LastRemark[static_cast<std::size_t>(slot)])
                    slot = i;
        }
        RecentSpeakers[static_cast<std::size_t>(slot)].assign(handle);
        RememberedSlot[handle.size() >= 8 ? quickHash(handle) : 0] = static_cast<uint8_t>(slot);
    }
    LastRemark[static_cast<std::size_t>(slot)] = ++RemarkNumber;
}

void clearRecentSpeakers() {
    RecentCount = 0;
    RemarkNumber = 0;
    Current = Completion{};
}

int completionCandidates(std::string_view word, Candidates& out) {
    std::string_view own = sjis::trimRight(OwnHandle.view());
    std::array<int, RecentSpeakersKept> newestFirst;
    for (int i = 0; i < RecentCount; ++i) newestFirst[static_cast<std::size_t>(i)] = i;
    std::sort(newestFirst.begin(), newestFirst.begin() + RecentCount, [](int a, int b) {
        return LastRemark[static_cast<std::size_t>(a)] > LastRemark[static_cast<std::size_t>(b)];
    });
    int count = 0;
    for (int i = 0; i < RecentCount; ++i) {
        const HandleText& handle =
            RecentSpeakers[static_cast<std::size_t>(newestFirst[static_cast<std::size_t>(i)])];
        std::string_view name = sjis::trim(handle.view());
        if (name.empty() || (!own.empty() && name == own) || isFixedMember(handle)) continue;
        if (!startsWithWord(name, word)) continue;
        out[static_cast<std::size_t>(count++)].assign(name);
    }
    return count;
}

void completeHandle() {
    // A password typed at the host's prompt is no place for a member's
    // handle, nor for a list of who spoke.
    if (CurrentLine.secret) {
        Current = Completion{};
        return editorKey(keys::Tab);
    }
    if (continuesCompletion()) {
        // After the last handle the word comes back as typed; the next TAB
        // starts over with the most recent speaker.
        int next = Current.shown + 1 >= Current.count ? -1 : Current.shown + 1;
        if (!show(next)) services::consoleBeep();
        return;
    }
    Current = Completion{};
    std::string_view before = CurrentLine.before;
    std::size_t start = wordStartIn(before);
    std::string_view word = before.substr(start);
    bool emptyLine = before.empty() && CurrentLine.after.empty();
    if (word.empty() && !emptyLine) return editorKey(keys::Tab);
    Current.count = completionCandidates(word, Current.candidates);
    if (Current.count == 0) return editorKey(keys::Tab);
    Current.active = true;
    Current.before.assign(before);
    Current.wordStart = start;
    Current.word.assign(word);
    // At the line's start the handle is written as the room addresses it.
    Current.tagForm = start == 0;
    if (!show(0)) {
        Current = Completion{};
        services::consoleBeep();
    }
}

} // namespace chat3
