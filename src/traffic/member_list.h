// The members seen in the chat room: two fixed entries for everybody, then every
// speaker in order of first appearance. Adding an unknown speaker is how a
// newcomer is noticed, for whom the bell may ring.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

constexpr int MemberListCapacity = 60;
constexpr std::size_t MemberHandleSize = 20;
constexpr std::size_t MemberIdSize = 8;

struct MemberEntry {
    std::array<char, MemberHandleSize> handle{}; // blank-padded, as SpeakerHandle
    std::array<char, MemberIdSize> userId{};     // filled by the user-list capture

    std::string_view handleText() const { return {handle.data(), handle.size()}; }
    std::string_view idText() const { return {userId.data(), userId.size()}; }
};

struct MemberListRecord {
    std::array<MemberEntry, MemberListCapacity> entries{}; // entry n is entries[n - 1]
    uint16_t memberCount = 0;
    uint16_t lastChosenMember = 1;

    MemberEntry& entry(int number) { return entries[static_cast<std::size_t>(number - 1)]; }
};

inline constinit MemberListRecord MemberList;

// Empties the list down to "皆さん" and "ＡＬＬ", without ringing the bell.
void resetMemberList();
// Adds a speaker not yet listed (20-byte handle); rings for a newcomer when
// the receive bell rings for newcomers only and the remark has no bell of its
// own (mayRing false). A full list takes nobody more.
void addMember(std::string_view handle, bool mayRing = true);
// Number of entries besides the two fixed ones.
int realMemberCount();
// Entry number (1-based) of a 20-byte handle, 0 when it is not listed; of a
// handle the user list holds twice, either entry.
int findMember(std::string_view handle);

} // namespace chat3
