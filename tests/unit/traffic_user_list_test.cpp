// The capture of the host's user list into the member list, the ID rule and
// the text that function 32 types into the input line.
#include "traffic/user_list.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "services/service_layer.h"
#include "traffic/member_list.h"
#include "traffic/send_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chat3;

namespace {

struct Member {
    std::string handle; // trailing blanks removed
    std::string id;     // empty for no ID
    bool operator==(const Member&) const = default;
};

// gtest finds this operator through the namespace of Member and prints readable lists on a
// mismatch; the handles are converted to UTF-8 for that.
std::ostream& operator<<(std::ostream& out, const Member& member) {
    return out << "{" << sjis::toUtf8(member.handle) << ", " << member.id << "}";
}

std::vector<Member> members() {
    std::vector<Member> result;
    // Member numbers start at 1, and memberCount itself is a valid number.
    for (int n = 1; n <= MemberList.memberCount; ++n) {
        const MemberEntry& entry = MemberList.entry(n);
        std::string id(entry.idText());
        // Unused ID bytes are NUL. For an ID of nothing but NULs the search gives npos, npos + 1
        // wraps to 0, and the text becomes empty.
        id.erase(id.find_last_not_of('\0') + 1);
        if (id.find_first_not_of('\0') == std::string::npos) id.clear();
        result.push_back({std::string(sjis::trimRight(entry.handleText())), id});
    }
    return result;
}

class UserList : public ::testing::Test {
protected:
    void SetUp() override {
        EnvironmentRecord = EnvironmentSettings{};
        OfflineMode = 0;
        UserListState = UserListStateRecord{};
        resetMemberList();
        // This third member tells an untouched list from a reset one, which holds just the two
        // fixed entries.
        addMember(sj("通りすがり"));
        services::TypeAheadText.clear();
    }
    static void feed(const std::vector<std::string>& lines) {
        // The progress of the capture lives in UserListState between the calls, so the order of
        // the lines matters.
        for (const std::string& line : lines) captureUserList(sj(line));
    }
};

const std::string Header = "No. 状態 ID HANDLE";

struct CaptureCase {
    const char* name;
    uint16_t startState;
    std::vector<std::string> lines;
    std::vector<Member> expected;
    uint16_t endState;
};

TEST_F(UserList, CaptureFollowsTheHostAnswer) {
    const std::vector<Member> untouched = {
        {sj("皆さん"), ""}, {sj("ＡＬＬ"), ""}, {sj("通りすがり"), ""}};
    // In the first case the greeting is passed over, the header resets the list, and two users are
    // added. The closing line has no valid ID as its third word and ends the capture, so DEF54321
    // comes too late. The second handle loses its leading full-width blank but keeps the blank
    // inside.
    const std::vector<CaptureCase> cases = {
        {"header, users, first line without an ID ends it",
         CaptureArmed,
         {"ようこそ", Header, "1 * ABC12345 たろう", "2 * XYZ-1234 　はなこ さん　", "以上 2 名",
          "3 * DEF54321 あとから"},
         {{sj("皆さん"), ""},
          {sj("ＡＬＬ"), ""},
          {sj("たろう"), "ABC12345"},
          {sj("はなこ さん"), "XYZ-1234"}},
         CaptureOff},
        {"no users: the list stays as it was",
         CaptureArmed,
         {"◆該当するユーザーはいません◆", Header, "1 * ABC12345 たろう"},
         untouched,
         CaptureOff},
        {"not armed: a header is only a line",
         CaptureOff,
         {Header, "1 * ABC12345 たろう"},
         untouched,
         CaptureOff},
        {"armed lines before the header change nothing",
         CaptureArmed,
         {"a b c d", "1 * ABC12345 たろう"},
         untouched,
         CaptureArmed},
        {"a header with HANDLE elsewhere than the fourth word is none",
         CaptureArmed,
         {"HANDLE ID No. 状態", "No. HANDLE ID 状態"},
         untouched,
         CaptureArmed},
        {"a header alone resets the list and keeps reading",
         CaptureArmed,
         {Header},
         {{sj("皆さん"), ""}, {sj("ＡＬＬ"), ""}},
         CaptureReading},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest runs SetUp once per test, but each case needs the three-member list again. The
        // start state is set afterwards, because SetUp resets it.
        SetUp();
        UserListState.captureState = c.startState;
        feed(c.lines);
        EXPECT_EQ(members(), c.expected);
        EXPECT_EQ(UserListState.captureState, c.endState);
    }
}

TEST_F(UserList, CaptureStopsWhenTheMemberListIsFull) {
    UserListState.captureState = CaptureArmed;
    feed({Header});
    for (int i = 0; i < 70; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%d * USR%05d user%d", i, i, i);
        captureUserList(line);
    }
    EXPECT_EQ(MemberList.memberCount, MemberListCapacity);
    EXPECT_EQ(UserListState.captureState, CaptureOff);
    // The header leaves two entries, so user0 becomes member 3 and user57 member 60, the last
    // place. The remaining twelve lines change nothing.
    EXPECT_EQ(members().back(), (Member{"user57", "USR00057"}));
}

TEST_F(UserList, LongHandleKeepsWholeCharactersWithinTwentyBytes) {
    UserListState.captureState = CaptureArmed;
    // 19 one-byte characters and then a two-byte one that would end at byte 21.
    std::string handle = "abcdefghijklmnopqrs" + sj("長い名前");
    feed({Header});
    captureUserList("1 * ABC12345 " + handle);
    ASSERT_EQ(MemberList.memberCount, 3);
    // The two-byte character does not fit into the one byte left after 19, so it is dropped whole
    // and byte 20 is filled with a blank.
    EXPECT_EQ(MemberList.entry(3).handleText(), "abcdefghijklmnopqrs ");
    EXPECT_EQ(MemberList.entry(3).idText(), "ABC12345");
}

// The refused words of eight plain characters each have something other than a digit among their
// last four: ABCDEFGH, ABC12-34, ABC-123a and ABC--123. The word with the two-byte character does
// end in four digits, so that character alone must cause its refusal.
TEST(UserListId, ValidIdRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ABC12345", true},  {"XYZ-1234", true},   {"12345678", true},  {"AB-12345", true},
        {"ABC1234", false},  {"ABC123456", false}, {"ABCDEFGH", false}, {"ABC12-34", false},
        {"ABC-123a", false}, {"", false},          {"ABC--123", false},
    };
    for (const auto& [word, valid] : cases) EXPECT_EQ(isValidId(word), valid) << word;
    // Eight bytes, but a two-byte character among them.
    EXPECT_FALSE(isValidId(sj("あ") + "A12345"));
}

TEST_F(UserList, IdCommandTypesPrefixIdAndBlankWithoutSending) {
    UserListState.captureState = CaptureArmed;
    feed({Header, "1 * ABC12345 たろう"});
    LastSentLine.assign("before");
    // Number 3 is the captured user, since the header reset the list to two entries.
    typeIdCommand("/PROF ", 3);
    EXPECT_EQ(services::TypeAheadText.view(), "/PROF ABC12345 ");
    EXPECT_EQ(LastSentLine.view(), "before");
    typeIdCommand("", 3);
    // The input text is not cleared between the calls, so the missing /PROF shows that the second
    // call replaces the text instead of appending to it.
    EXPECT_EQ(services::TypeAheadText.view(), "ABC12345 ");
}

} // namespace
