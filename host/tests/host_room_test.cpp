// The chat room of the demo host without a wire: what each client's outbox holds after
// lines, commands and steps of the simulated members.
#include "chat_room.h"
#include "simulated_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace chat3::host {
namespace {

// Checks the room by feeding bytes to receiveBytes, letting time pass with tickRoom and reading
// the outbox of each client slot. Room and Members are globals, so every test begins with a
// resetRoom under a fixed seed, which also makes the clock start at 21:00. The usual order is
// join, send, take: join empties all outboxes, take only the one it reads. The tests of the
// simulated members instead collect one long seeded run as text and examine that.
class HostRoom : public ::testing::Test {
protected:
    // Starts without simulated members, so that only the clients' own actions produce lines. Tests
    // that want members or a UTF-8 wire call start again before anyone joins.
    void SetUp() override { start(0); }

    void start(int members, std::uint64_t seed = 1, bool utf8 = false) {
        RoomOptions options;
        options.seeded = true;
        options.seed = seed;
        options.members = members;
        options.utf8Wire = utf8;
        resetRoom(options);
    }

    // Joins a client and forgets what it was told on entry.
    int join(std::string_view handle = "") {
        // Those already in the room hear of the entry as well, so all outboxes are cleared, not
        // just the new one. Lines not yet taken are lost, so take them before another join.
        int slot = joinClient(ClientKind::Tcp, handle);
        for (ClientSlot& client : Room.clients) client.outbox.clear();
        return slot;
    }

    // The lines queued for a client, without their CR LF, and the queue emptied.
    static std::vector<std::string> take(int slot) {
        std::vector<std::string> lines;
        std::string& outbox = Room.clients[slot].outbox;
        std::size_t start = 0;
        for (std::size_t end; (end = outbox.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            lines.push_back(outbox.substr(start, end - start));
        // After the loop, start lies just behind the last CR LF, which is the end of the outbox
        // only if no unfinished line follows. An empty outbox passes with 0 on both sides.
        EXPECT_EQ(start, outbox.size()) << "a line without CR LF";
        outbox.clear();
        return lines;
    }

    static void send(int slot, std::string_view line) {
        // Input lines end with CR alone, while the room's own lines end with CR LF.
        receiveBytes(slot, std::string(line) + "\r");
    }
};

// Wants a bar and, after it, a pair of brackets. Brackets before the bar do not count, so the
// remark "[21:00:taro]hello" is no command output, and "[x]a|b" is not either.
bool isCommandOutput(std::string_view text) {
    std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    std::size_t open = text.find('[', bar + 1);
    return open != std::string_view::npos && text.find(']', open + 1) != std::string_view::npos;
}

TEST_F(HostRoom, RemarkIsBroadcastWithoutEchoByDefault) {
    int taro = join("taro");
    int hanako = join("hanako");
    send(taro, "hello");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(take(taro), Lines{"[21:00:taro]hello"});
    EXPECT_EQ(take(hanako), Lines{"[21:00:taro]hello"});
}

TEST_F(HostRoom, EchoComesFirstAndOnlyToTheSender) {
    int taro = join("taro");
    int hanako = join("hanako");
    send(taro, "/ECHO_ON");
    std::vector<std::string> reply = take(taro);
    // One line only: echo was still off when the command arrived, so the command itself is not
    // repeated.
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_TRUE(isCommandOutput(reply[0])) << reply[0];
    EXPECT_TRUE(take(hanako).empty());

    send(taro, "hello [x]");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(take(taro), (Lines{"hello [x]", "[21:00:taro]hello [x]"}));
    EXPECT_EQ(take(hanako), Lines{"[21:00:taro]hello [x]"});

    // An empty line is echoed as CR LF alone and says nothing to the room.
    send(taro, "");
    // One empty string stands for a lone CR LF; an empty vector would mean that nothing was
    // queued.
    EXPECT_EQ(take(taro), Lines{""});
    EXPECT_TRUE(take(hanako).empty());

    // The echo is the bytes as sent; the broadcast leaves out control bytes.
    receiveBytes(taro, "a\x07"
                       "b\r");
    // The literals are split because b is a hexadecimal digit and would otherwise become part of
    // the \x07 escape.
    EXPECT_EQ(take(taro), (Lines{"a\x07"
                                 "b",
                                 "[21:00:taro]ab"}));

    // /ECHO_OFF is still echoed, since the echo was on when it arrived; later lines are not.
    send(taro, "/ECHO_OFF");
    reply = take(taro);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], "/ECHO_OFF");
    EXPECT_TRUE(isCommandOutput(reply[1]));
    send(taro, "bye");
    EXPECT_EQ(take(taro), Lines{"[21:00:taro]bye"});
}

TEST_F(HostRoom, EveryCommandAnswerIsCommandOutput) {
    // Of 4 members 3 start present, among them HNK27182, the first in the pool, whom /PROF asks
    // about below. No tick follows, so no member's talk gets in between the answers.
    start(4);
    int taro = join("taro");
    int hanako = join("hanako");
    const std::string hanakoId = Room.clients[hanako].userId;
    // Mixes unknown commands, missing arguments, refused handles and unknown IDs with commands
    // that succeed. /ECHO_ON must stay last: after it the sender's own lines come back as echoes,
    // and those are not command output.
    const std::vector<std::string> commands = {"/XYZ",
                                               "/ECHO_OFF",
                                               "/HELP",
                                               "/NAME ]",
                                               "/NAME hanako",
                                               "/SEND",
                                               "/SEND NOONE123 hi",
                                               "/PROF",
                                               "/PROF NOONE123",
                                               "/PROF " + hanakoId,
                                               "/PROF HNK27182",
                                               "/SEND " + hanakoId + " hi",
                                               "/ECHO_ON"};
    for (const std::string& command : commands) {
        send(taro, command);
        std::vector<std::string> lines = take(taro);
        // Without this check a command that gets no answer would pass, as the loop below would
        // have nothing to test.
        ASSERT_FALSE(lines.empty()) << command;
        for (const std::string& line : lines) EXPECT_TRUE(isCommandOutput(line)) << command;
    }
}

TEST_F(HostRoom, PrivateMessageReachesOnlyItsAddressee) {
    int taro = join("taro");
    int hanako = join("hanako");
    int jiro = join("jiro");
    // There are two spaces after the ID, yet the message must arrive as "see you" behind a single
    // one.
    send(taro, "/SEND " + Room.clients[hanako].userId + "  see you");
    std::vector<std::string> toHanako = take(hanako);
    ASSERT_EQ(toHanako.size(), 1u);
    EXPECT_NE(toHanako[0].find("taro"), std::string::npos);
    EXPECT_NE(toHanako[0].find(Room.clients[taro].userId), std::string::npos);
    // The last 9 characters are exactly ": see you".
    EXPECT_EQ(toHanako[0].substr(toHanako[0].size() - 9), ": see you");
    EXPECT_NE(toHanako[0].front(), '[') << "a private message must not look like a remark";
    EXPECT_EQ(take(taro).size(), 1u);
    EXPECT_TRUE(take(jiro).empty());
}

TEST_F(HostRoom, UserListsNameEveryoneWithDistinctIds) {
    // Of 6 members 4 start present, which leaves two for the lobby. The footer counts 2 clients
    // and 4 members, hence 6.
    start(6);
    int taro = join("taro");
    join();
    send(taro, "/U");
    std::vector<std::string> lines = take(taro);
    // Header, two clients, four of six members present, closing line.
    ASSERT_EQ(lines.size(), 1u + 2u + 4u + 1u);
    EXPECT_EQ(lines[0], userListHeader());
    EXPECT_EQ(lines[1], userListLine(1, 0, Room.clients[taro].userId, "taro"));
    EXPECT_EQ(lines[2], userListLine(2, 0, Room.clients[1].userId, "guest2"));
    EXPECT_EQ(lines.back(), userListFooter(6));
    std::vector<std::string> ids;
    // The bounds leave out the header and the closing line, which carry no user ID.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view rest = lines[i];
        // The ID is the third word of an entry, so two words are dropped first.
        takeWord(rest);
        takeWord(rest);
        ids.push_back(takeWord(rest));
        EXPECT_TRUE(isValidUserId(ids.back())) << lines[i];
    }
    // std::unique only finds equal neighbours, so the IDs are sorted first; it returns the end
    // when there are no duplicates.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());

    send(taro, "/U 1");
    lines = take(taro);
    EXPECT_EQ(lines.size(), 1u + 2u + 1u) << "the two absent members wait in the lobby";
    // An empty room, a number without a room and a word that is no number all get the same single
    // line.
    for (const char* empty : {"/U 2", "/U 9", "/U x"}) {
        send(taro, empty);
        EXPECT_EQ(take(taro), std::vector<std::string>{noUsersLine()}) << empty;
    }
}

TEST_F(HostRoom, NameChangesTheHandleOfLaterRemarks) {
    int guest = join();
    int other = join("taro");
    send(guest, "/NAME " + sjis("はなこ"));
    EXPECT_EQ(Room.clients[guest].handle, sjis("はなこ"));
    take(guest);
    EXPECT_EQ(take(other).size(), 1u) << "the others hear of the change";
    send(guest, "/NAME taro");
    EXPECT_EQ(Room.clients[guest].handle, sjis("はなこ")) << "a handle in use is refused";
    take(guest);
    send(guest, "hi");
    // Exactly one line also shows that the refused change to taro was not announced to the others.
    EXPECT_EQ(take(other), std::vector<std::string>{"[21:00:" + sjis("はなこ") + "]hi"});
}

TEST_F(HostRoom, Utf8WireConvertsBothWaysAndEchoesTheBytesSent) {
    start(0, 1, true);
    int taro = join("taro");
    int hanako = join("hanako");
    send(taro, "/ECHO_ON");
    take(taro);
    send(taro, "日本語");
    using Lines = std::vector<std::string>;
    // The outbox holds bytes as they go on the wire, so the expected text is plain UTF-8 without
    // sjis.
    EXPECT_EQ(take(taro), (Lines{"日本語", "[21:00:taro]日本語"}));
    EXPECT_EQ(take(hanako), Lines{"[21:00:taro]日本語"});
}

TEST_F(HostRoom, ClientLeavingIsAnnounced) {
    int taro = join("taro");
    int hanako = join("hanako");
    leaveClient(taro);
    EXPECT_FALSE(Room.clients[taro].inUse);
    EXPECT_EQ(take(hanako), std::vector<std::string>{noticeLine(sjis("taro さんが退室しました"))});
    // Because slots are reused, a slot number alone does not identify a client over time.
    EXPECT_EQ(join("jiro"), taro) << "the slot is reused";
}

TEST_F(HostRoom, ClientThatNeverReadsIsCutOff) {
    int taro = join("taro");
    int hanako = join("hanako");
    std::string line(200, 'x');
    // Each broadcast takes 214 bytes: 12 for "[21:00:taro]", 200 for the text and 2 for CR LF.
    // Nobody takes them, so about 2.1 million bytes are offered to hanako, and MaxOutbox has to
    // stay below that for the test to work.
    for (int i = 0; i < 10000; ++i) send(taro, line);
    EXPECT_TRUE(Room.clients[hanako].overflowed);
    EXPECT_LE(Room.clients[hanako].outbox.size(), MaxOutbox);
}

TEST_F(HostRoom, GarbageNeverBreaksTheRoom) {
    start(5);
    int taro = join("taro");
    // The standard fixes the sequence of mt19937 for a given seed, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes) c = static_cast<char>(random() % 256);
        // Random bytes seldom begin with a slash, so every third round gets one to reach the
        // commands as well.
        if (round % 3 == 0) bytes = "/" + bytes;
        receiveBytes(taro, bytes);
        if (round % 50 == 0) tickRoom();
        // Emptied each round, so that the client is not cut off for an outbox that nobody reads.
        Room.clients[taro].outbox.clear();
    }
    // The garbage may have left an unfinished line, which this text then completes, so the test
    // looks at the slot and not at the remark.
    send(taro, "still here");
    EXPECT_TRUE(Room.clients[taro].inUse);
}

// A seeded room with a client who talks now and then, run for a number of steps.
std::string seededRun(std::uint64_t seed) {
    RoomOptions options;
    options.seeded = true;
    options.seed = seed;
    options.members = 5;
    resetRoom(options);
    int slot = joinClient(ClientKind::Tcp, "taro");
    std::string output;
    for (int step = 0; step < 200; ++step) {
        // Happens at steps 0, 17 and so on up to 187, 12 times in all. The remark names the first
        // member of the pool, who queues an answer when present.
        if (step % 17 == 0) receiveBytes(slot, sjis("＞はなこさん こんばんは\r"));
        tickRoom();
        output += Room.clients[slot].outbox;
        Room.clients[slot].outbox.clear();
    }
    return output;
}

TEST(HostSimulatedMembers, SameSeedSameRunAndTheClockAdvances) {
    std::string first = seededRun(42);
    EXPECT_EQ(first, seededRun(42));
    EXPECT_NE(first, seededRun(43));
    // 200 steps of about two seconds each pass several minutes of simulated time.
    EXPECT_NE(first.find("[21:0"), std::string::npos);
    // Reads the clock left by the latest run, the one with seed 43. 200 steps of about 2 seconds
    // make some 6 minutes, so 4 leaves room for variation.
    EXPECT_GE(currentMinutes(), 21 * 60 + 4);
}

TEST(HostSimulatedMembers, MembersTalkAddressAndComeAndGo) {
    std::string run = seededRun(5);
    int remarks = 0, addressed = 0, answers = 0, entries = 0, departures = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = run.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = run.substr(start, end - start);
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            ASSERT_NE(close, std::string::npos) << line;
            ++remarks;
            std::string text = line.substr(close + 1);
            // Greetings, answers and random addresses all open with this prefix from addressTo, so
            // all three count here.
            if (text.rfind(sjis("＞taroさん "), 0) == 0) ++addressed;
            if (line.find(sjis("はなこ]＞taroさん")) != std::string::npos) ++answers;
        } else {
            // taro sends no private messages, so a line that is not a remark has to be a notice.
            ASSERT_EQ(line.rfind("*** ", 0), 0u) << line;
            if (line.find(sjis("入室")) != std::string::npos) ++entries;
            if (line.find(sjis("退室")) != std::string::npos) ++departures;
        }
    }
    // A loose lower bound: in simulateMemberEvent the rolls from 11 up, 89 in 100, make a member
    // speak.
    EXPECT_GT(remarks, 100);
    EXPECT_GT(addressed, 0);
    EXPECT_GT(answers, 0) << "hanako answers when she is addressed and present";
    EXPECT_GT(entries, 1);
    EXPECT_GT(departures, 0);
}

} // namespace
} // namespace chat3::host
