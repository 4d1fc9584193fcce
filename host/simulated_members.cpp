// The simulated members of the demo host. Their texts are kept here as UTF-8 and become
// Shift-JIS when a member is set up or speaks; every choice comes from the room's own
// random numbers, so a seeded run repeats itself exactly.
#include "simulated_members.h"

#include "chat_room.h"

namespace chat3::host {

namespace {

// Turns what clients do, and chance, into lines spoken by the simulated members, with all state in
// the global Members. Remarks, entries and private messages from clients only queue a Reaction;
// simulateMemberEvent later takes one step per call and prefers a queued reaction that still
// applies to a random event. resetMembers has to run first, because it fills the members and the
// count that the loops rely on. Each draw from nextRandom shifts the later ones, so adding or
// reordering draws changes what a seeded run says.
struct MemberProfile {
    const char* handle;
    const char* userId;
    const char* introduction;
};

// The row number is the member's index in Members. User IDs must differ, since findMemberById
// stops at the first match.
constexpr MemberProfile Profiles[MemberPoolSize] = {
    {"はなこ", "HNK27182", "猫と紅茶が好きです"},
    {"たろう", "TRO31415", "パソ通歴三年、夜型です"},
    {"ゆうこ", "YUK14142", "ＭＩＤＩで作曲してます"},
    {"けんじ", "KNJ17320", "ゲームとプログラミング"},
    {"みどり", "MDR22360", "山歩きが趣味です"},
    {"ひろし", "HRS26457", "ラーメン評論家（自称）"},
    {"さくら", "SKR30000", "春生まれの学生です"},
    {"まこと", "MKT33166", "草野球チームの監督"},
    {"あきら", "AKR-0042", "古いパソコンを集めてます"},
    {"のぞみ", "NZM24494", "電車で旅するのが好き"},
};

constexpr const char* Remarks[] = {
    "こんばんは～",
    "今日は寒いですね",
    "最近パソ通を始めました",
    "新しいモデムを買っちゃいました",
    "電話代が心配です(^^;",
    "昨日のテレビ見ました？",
    "おなかすいた～",
    "夜食にラーメン食べようかな",
    "明日は早起きしないと",
    "ＲＯＭってる人もこんばんは",
    "わはは",
    "なるほどー",
    "それは知らなかった",
    "猫がキーボードの上で寝てます",
    "外は雪が降ってきました",
    "週末は何します？",
    "ログ取ってる人いますか？",
    "そろそろ新しいパソコンが欲しいな",
    "バッチファイルって奥が深い",
    "お茶いれてきました",
};

constexpr const char* Addresses[] = {
    "こんばんは！",
    "はじめまして？",
    "どちらからですか？",
    "元気ですか～",
    "その話もっと聞かせてください",
    "お久しぶりです",
};

constexpr const char* Answers[] = {
    "はーい、呼びました？",     "そうですねー",       "なるほど！",
    "ありがとうございます(^^)", "えっ、本当ですか？",
};

constexpr const char* Greetings[] = {
    "いらっしゃい！",
    "こんばんは～、ようこそ",
};

constexpr const char* Farewells[] = {
    "そろそろ落ちます、おやすみなさい",
    "ちょっと離席します",
    "また来ますね～",
};

constexpr const char* PrivateAnswers[] = {
    "私信ありがとう！",
    "了解です(^^)",
};

// N comes from the table itself, so a text can be added to a table without changing any range
// here.
template <std::size_t N> std::string pick(const char* const (&texts)[N]) {
    return sjis(texts[nextRandom(N)]);
}

int presentCount() {
    int count = 0;
    for (int i = 0; i < Members.count; ++i) count += Members.members[i].present ? 1 : 0;
    return count;
}

// Draws a position among the members that qualify, then walks to it, so each has the same chance.
// Gives -1, without using up a random number, when nobody qualifies.
int randomMember(bool present) {
    int count = present ? presentCount() : Members.count - presentCount();
    if (count == 0) return -1;
    // Somebody else speaks after a remark whenever possible, as in a lively room.
    bool skipLast = present && count > 1 && Members.lastSpeaker >= 0 &&
                    Members.members[Members.lastSpeaker].present;
    // The range must leave out the skipped speaker, or the walk could run off the end. With
    // members 0, 1 and 3 present and 1 the last speaker, n is 0 or 1 and the walk stops at 0 or 3.
    int n = static_cast<int>(nextRandom(static_cast<unsigned>(skipLast ? count - 1 : count)));
    for (int i = 0; i < Members.count; ++i) {
        if (Members.members[i].present != present || (skipLast && i == Members.lastSpeaker))
            continue;
        if (n-- == 0) return i;
    }
    return -1;
}

int randomClient() {
    int count = 0;
    for (const ClientSlot& client : Room.clients) count += client.inUse ? 1 : 0;
    if (count == 0) return -1;
    int n = static_cast<int>(nextRandom(static_cast<unsigned>(count)));
    for (int i = 0; i < MaxClients; ++i)
        if (Room.clients[i].inUse && n-- == 0) return i;
    return -1;
}

void say(int member, std::string_view text) {
    Members.lastSpeaker = member;
    broadcastLine(remarkLine(currentMinutes(), Members.members[member].handle, text));
}

std::string addressTo(int slot) {
    return sjis("＞") + Room.clients[slot].handle + sjis("さん ");
}

void enter(int member) {
    Members.members[member].present = true;
    Members.members[member].enteredAt = currentMinutes();
    broadcastLine(noticeLine(Members.members[member].handle + sjis(" さんが入室しました")));
}

void leave(int member) {
    // The farewell comes while the member is still present, so the room reads it before the
    // departure notice.
    say(member, pick(Farewells));
    Members.members[member].present = false;
    broadcastLine(noticeLine(Members.members[member].handle + sjis(" さんが退室しました")));
}

// Drops the reaction when the queue is full or when randomMember found nobody and gave -1.
void queueReaction(ReactionKind kind, int member, int slot) {
    if (Members.pendingCount >= MaxReactions || member < 0) return;
    Reaction& reaction = Members.pending[Members.pendingCount++];
    reaction.kind = kind;
    reaction.member = member;
    reaction.slot = slot;
    // The slot may belong to another client by the time the member speaks; the serial lets
    // reactPending notice that and discard the reaction.
    reaction.serial = Room.clients[slot].serial;
}

// Says the oldest pending reaction whose client and member are still there; false if none.
bool reactPending() {
    while (Members.pendingCount > 0) {
        // A copy, because the shift that follows overwrites entry 0.
        Reaction reaction = Members.pending[0];
        for (int i = 1; i < Members.pendingCount; ++i) Members.pending[i - 1] = Members.pending[i];
        --Members.pendingCount;
        const ClientSlot& client = Room.clients[reaction.slot];
        if (!client.inUse || client.serial != reaction.serial ||
            !Members.members[reaction.member].present)
            continue;
        const SimulatedMember& member = Members.members[reaction.member];
        switch (reaction.kind) {
        case ReactionKind::Greeting:
            say(reaction.member, addressTo(reaction.slot) + pick(Greetings));
            break;
        case ReactionKind::Answer:
            say(reaction.member, addressTo(reaction.slot) + pick(Answers));
            break;
        case ReactionKind::PrivateAnswer:
            // Goes to one client and bypasses say, so a private answer does not change
            // lastSpeaker.
            sendToClient(reaction.slot, sjis("≪私信≫ ") + member.handle + "(" + member.userId +
                                            "): " + pick(PrivateAnswers));
            break;
        }
        return true;
    }
    return false;
}

} // namespace

void resetMembers(int count) {
    Members = MemberState{};
    Members.count = count < 0 ? 0 : count > MemberPoolSize ? MemberPoolSize : count;
    // Integer division rounds the absent share down: 5 members give 4 present, 6 give 4, and 10
    // give 7.
    int initiallyPresent = Members.count - Members.count / 3;
    for (int i = 0; i < Members.count; ++i) {
        SimulatedMember& member = Members.members[i];
        member.handle = sjis(Profiles[i].handle);
        member.userId = Profiles[i].userId;
        member.introduction = sjis(Profiles[i].introduction);
        member.present = i < initiallyPresent;
        member.enteredAt = currentMinutes();
    }
}

void simulateMemberEvent() {
    if (Members.count == 0) return;
    if (reactPending()) return;
    int present = presentCount();
    if (present == 0) {
        // With members in the pool and none present, an absent one must exist, so the index cannot
        // be -1.
        enter(randomMember(false));
        return;
    }
    // Rolls 0 to 5 mean an entry, 6 to 10 a departure, 11 to 24 an address and the rest a remark.
    // A case that is not possible falls to the next: a roll of 3 with all of several members
    // present becomes a departure. The last member present never leaves.
    unsigned roll = nextRandom(100);
    if (roll < 6 && present < Members.count) {
        enter(randomMember(false));
    } else if (roll < 11 && present > 1) {
        leave(randomMember(true));
    } else if (roll < 25 && randomClient() >= 0) {
        // A second draw, so this may be another client than the one found in the condition, but
        // not -1, as no client leaves in between.
        int slot = randomClient();
        say(randomMember(true), addressTo(slot) + pick(Addresses));
    } else {
        say(randomMember(true), pick(Remarks));
    }
}

// Only the first present member in pool order answers, even if the remark names several.
void membersHearRemark(int slot, std::string_view text) {
    for (int i = 0; i < Members.count; ++i)
        if (Members.members[i].present &&
            findText(text, Members.members[i].handle) != std::string_view::npos) {
            queueReaction(ReactionKind::Answer, i, slot);
            return;
        }
}

void membersHearEntry(int slot) {
    if (presentCount() > 0) queueReaction(ReactionKind::Greeting, randomMember(true), slot);
}

// Finds absent members too; deliverToMember then queues no answer for them.
int findMemberById(std::string_view userId) {
    for (int i = 0; i < Members.count; ++i)
        if (Members.members[i].userId == userId) return i;
    return -1;
}

void deliverToMember(int member, int fromSlot) {
    if (Members.members[member].present)
        queueReaction(ReactionKind::PrivateAnswer, member, fromSlot);
}

} // namespace chat3::host
