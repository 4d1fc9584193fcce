// The addressed remarks as function 48 lists them: the ring of the latest
// hundred, newest first, and each remark's list line cut to the list's width.
#include "app/config_file.h"
#include "traffic/attention.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat3;
using chat3::sj;

namespace {

class AddressedRemarksRing : public ::testing::Test {
protected:
    void SetUp() override {
        AddressedRemarks = {};
        saved = Configuration.options;
        // No bell, title or command from these tests.
        Configuration.options = {false, false, ""};
    }
    void TearDown() override {
        Configuration.options = saved;
        AddressedRemarks = {};
    }
    ConfigOptions saved;
};

TEST_F(AddressedRemarksRing, KeepsTheLatestHundredNewestFirst) {
    for (int i = 1; i <= AddressedRemarksKept + 5; ++i)
        noteAddressedRemark(cleanHandle("Mike"), "remark " + std::to_string(i),
                            static_cast<uint64_t>(i));
    EXPECT_EQ(AddressedRemarks.count, AddressedRemarksKept);
    EXPECT_EQ(addressedRemark(0).text.view(), "remark 105");
    EXPECT_EQ(addressedRemark(0).backlogLine, 105u);
    EXPECT_EQ(addressedRemark(AddressedRemarksKept - 1).text.view(), "remark 6");
    EXPECT_EQ(AddressedRemarks.sinceKey, AddressedRemarksKept + 5);
    noteUserAttention();
    EXPECT_EQ(AddressedRemarks.sinceKey, 0);
    EXPECT_EQ(AddressedRemarks.count, AddressedRemarksKept); // a key forgets no remark
}

TEST(AddressedRemarkLine, TimeHandleAndTextCutToTheWidth) {
    AddressedRemark remark;
    remark.time = {9, 5, 59};
    remark.handle = cleanHandle(sj("はなこ"));
    remark.text.assign(sj("  はるこさん、元気？"));
    struct Case {
        int width;
        const char* line;
    };
    const Case cases[] = {
        {78, "09:05 はなこ はるこさん、元気？"}, // the text's leading blanks go
        {20, "09:05 はなこ はるこ"},             // a two-byte character is never split
        {19, "09:05 はなこ はるこ"},
        {18, "09:05 はなこ はる"},
        {5, "09:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(sjis::toUtf8(addressedRemarkLine(remark, c.width)), c.line);
    }
}

} // namespace
