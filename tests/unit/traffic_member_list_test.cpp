// The member list: the two fixed entries, speakers added once, the newcomer
// bell and the full list.
#include "traffic_test_support.h"

using namespace chat3;
using namespace chat3::testing;

namespace {

// Raw Shift-JIS bytes, as the list stores them; padded() fills them up to the 20 bytes of a
// handle.
const std::string Everybody = "\x8A\x46\x82\xB3\x82\xF1"; // "皆さん"
const std::string All = "\x82\x60\x82\x6B\x82\x6B";       // "ＡＬＬ"

using MemberListTest = TrafficTest;

// The counter starts after taro was added, so it hears the reset alone. The reset fills in two
// entries without ringing, keeps the bell setting and moves the chosen member from 3 back to 1.
TEST_F(MemberListTest, ResetLeavesTheTwoFixedEntriesWithoutABell) {
    EnvironmentRecord.receiveBell = 2;
    addMember(padded("taro", 20));
    MemberList.lastChosenMember = 3;
    BellCounter counter;
    resetMemberList();
    EXPECT_EQ(counter.bells(), 0);
    EXPECT_EQ(MemberList.memberCount, 2);
    EXPECT_EQ(realMemberCount(), 0);
    EXPECT_EQ(MemberList.lastChosenMember, 1);
    EXPECT_EQ(MemberList.entry(1).handleText(), padded(Everybody, 20));
    EXPECT_EQ(MemberList.entry(2).handleText(), padded(All, 20));
    EXPECT_EQ(MemberList.entry(1).idText(), std::string(8, '\0'));
    EXPECT_EQ(EnvironmentRecord.receiveBell, 2);
}

TEST_F(MemberListTest, OfflineTheFixedEntriesCarryTestIds) {
    // Set before the reset, since it is the reset that writes the ids.
    OfflineMode = 1;
    resetMemberList();
    EXPECT_EQ(MemberList.entry(1).idText(), "NIF01111");
    EXPECT_EQ(MemberList.entry(2).idText(), "NIF02222");
}

// Three calls ring twice, as the second taro is already listed. The fixed entries take places 1
// and 2, so hanako is at 4; 0 means not found.
TEST_F(MemberListTest, NewcomerBellRingsOnlyTheFirstTime) {
    EnvironmentRecord.receiveBell = 2;
    BellCounter counter;
    addMember(padded("taro", 20));
    addMember(padded("taro", 20));
    addMember(padded("hanako", 20));
    EXPECT_EQ(counter.bells(), 2);
    EXPECT_EQ(realMemberCount(), 2);
    EXPECT_EQ(findMember(padded("hanako", 20)), 4);
    EXPECT_EQ(findMember(padded("jiro", 20)), 0);
}

// After the reset saburo takes place 4, where hanako was found before. A search relying on the
// remembered place would go wrong here; added again, hanako is at 5.
TEST_F(MemberListTest, AMemberFoundBeforeIsGoneAfterAReset) {
    addMember(padded("taro", 20));
    addMember(padded("hanako", 20));
    EXPECT_EQ(findMember(padded("hanako", 20)), 4);
    resetMemberList();
    EXPECT_EQ(findMember(padded("hanako", 20)), 0);
    addMember(padded("jiro", 20));
    addMember(padded("saburo", 20));
    EXPECT_EQ(findMember(padded("hanako", 20)), 0);
    addMember(padded("hanako", 20));
    EXPECT_EQ(findMember(padded("hanako", 20)), 5);
}

TEST_F(MemberListTest, FullListTakesNobodyAndRingsForNobody) {
    EnvironmentRecord.receiveBell = 2;
    // Counting starts at 3 because the fixed entries already fill two places.
    for (int i = 3; i <= MemberListCapacity; ++i) addMember(padded("m" + std::to_string(i), 20));
    EXPECT_EQ(MemberList.memberCount, MemberListCapacity);
    BellCounter counter;
    addMember(padded("late", 20));
    EXPECT_EQ(counter.bells(), 0);
    EXPECT_EQ(MemberList.memberCount, MemberListCapacity);
    EXPECT_EQ(findMember(padded("late", 20)), 0);
}

} // namespace
