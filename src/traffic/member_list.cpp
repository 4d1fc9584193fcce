// The member list: reset to the two fixed entries, speakers added once in
// order of first appearance, and the newcomer bell.
#include "traffic/member_list.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "services/screen_services.h"

#include <algorithm>
#include <cstring>

namespace chat3 {

namespace {

// "皆さん" and "ＡＬＬ": the two entries that stand for everybody.
constexpr std::string_view Everybody = "\x8A\x46\x82\xB3\x82\xF1";
constexpr std::string_view All = "\x82\x60\x82\x6B\x82\x6B";

std::array<char, MemberHandleSize> paddedHandle(std::string_view handle) {
    std::array<char, MemberHandleSize> field;
    field.fill(' ');
    std::copy_n(handle.begin(), std::min(handle.size(), field.size()), field.begin());
    return field;
}

void setId(MemberEntry& entry, std::string_view id) {
    std::copy_n(id.begin(), std::min(id.size(), entry.userId.size()), entry.userId.begin());
}

} // namespace

void resetMemberList() {
    for (MemberEntry& entry : MemberList.entries) {
        entry.userId.fill(0);
        entry.handle.fill(' ');
    }
    MemberList.memberCount = 0;
    MemberList.lastChosenMember = 1;
    uint16_t bell = EnvironmentRecord.receiveBell;
    EnvironmentRecord.receiveBell = 0;
    addMember(Everybody);
    addMember(All);
    EnvironmentRecord.receiveBell = bell;
    if (OfflineMode) {
        // Test IDs, so that the ID commands can be tried without a host.
        setId(MemberList.entry(1), "NIF01111");
        setId(MemberList.entry(2), "NIF02222");
    }
}

namespace {

// The entry each handle was last found in, by the quick hash of its field (0
// for none); an entry is only taken when it still holds the handle.
std::array<uint8_t, 256> FoundMembers{};

} // namespace

int findMember(std::string_view handle) {
    // A handle of the field's size is its own field (SpeakerHandle always is).
    std::array<char, MemberHandleSize> padded;
    const char* field = handle.data();
    if (handle.size() != MemberHandleSize) {
        padded = paddedHandle(handle);
        field = padded.data();
    }
    static_assert(MemberHandleSize == 20);
    std::size_t hash = quickHash(std::string_view(field, MemberHandleSize));
    int remembered = FoundMembers[hash];
    if (remembered != 0 && remembered <= MemberList.memberCount &&
        sameTwentyBytes(MemberList.entry(remembered).handle.data(), field))
        return remembered;
    for (int n = 1; n <= MemberList.memberCount; ++n) {
        if (sameTwentyBytes(MemberList.entry(n).handle.data(), field)) {
            FoundMembers[hash] = static_cast<uint8_t>(n);
            return n;
        }
    }
    return 0;
}

void addMember(std::string_view handle, bool mayRing) {
    if (MemberList.memberCount >= MemberListCapacity) return;
    if (findMember(handle) != 0) return;
    if (mayRing && receiveBellSetting() == ReceiveBell::NewcomersOnly) services::consoleBeep();
    ++MemberList.memberCount;
    MemberList.entry(MemberList.memberCount).handle = paddedHandle(handle);
}

int realMemberCount() {
    return MemberList.memberCount - 2;
}

} // namespace chat3
