// The simulated members of the demo host: who they are, when they talk, come and go, and
// how they answer the clients who address them. Their lines go through the room's queues.
#pragma once

#include <string>
#include <string_view>

namespace chat3::host {

inline constexpr int MemberPoolSize = 10;
inline constexpr int MaxReactions = 8;

struct SimulatedMember {
    bool present = false;
    int enteredAt = 0;  // minutes of the day
    std::string handle; // Shift-JIS
    std::string userId;
    std::string introduction; // Shift-JIS
};

enum class ReactionKind { Greeting, Answer, PrivateAnswer };

// Something a member will say on the next step, to a client who may have left by then.
struct Reaction {
    ReactionKind kind = ReactionKind::Answer;
    int member = 0;
    int slot = 0;
    unsigned serial = 0;
};

struct MemberState {
    SimulatedMember members[MemberPoolSize];
    int count = 0;
    Reaction pending[MaxReactions];
    int pendingCount = 0;
    int lastSpeaker = -1;
};

inline MemberState Members;

// Sets up the first count members of the pool; about two thirds of them start in the room.
void resetMembers(int count);

// One step of the members: a pending answer, a remark, an address to a client, or an entry
// or departure.
void simulateMemberEvent();

// Lets the present members hear a client's remark; a member addressed by name answers.
void membersHearRemark(int slot, std::string_view text);

// Lets a present member welcome a client who just came in.
void membersHearEntry(int slot);

// The member with the given ID, or -1.
int findMemberById(std::string_view userId);

// A private message to a member; a present member answers it privately.
void deliverToMember(int member, int fromSlot);

} // namespace chat3::host
