// Handle completion's choice of handles: the order of the speakers, the
// prefix match (ASCII letters in either case, two-byte characters exactly),
// and the handles it never offers.
#include "screen/handle_completion.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"

#include "app_test_support.h"
#include "support/chat_state_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chat3;
using chat3::sj;

namespace {

HandleText padded(std::string_view utf8) {
    return cleanHandle(sj(utf8));
}

class HandleCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        clearRecentSpeakers();
        resetMemberList();
        OwnHandle.clear();
    }
    void speak(std::initializer_list<const char*> handles) {
        for (const char* handle : handles) noteSpeaker(padded(handle));
    }
    std::vector<std::string> offered(std::string_view word) {
        std::array<SjisText<20>, RecentSpeakersKept> out;
        int count = completionCandidates(sj(word), out);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(sjis::toUtf8(out[i].view()));
        return names;
    }
};

TEST_F(HandleCompletion, OffersMatchingSpeakersMostRecentFirst) {
    speak({"はなこ", "Mike", "はるか", "mika", "はなこ"}); // はなこ spoke again last
    struct Case {
        const char* word;
        std::vector<std::string> handles;
    };
    const Case cases[] = {
        {"", {"はなこ", "mika", "はるか", "Mike"}},
        {"は", {"はなこ", "はるか"}},
        {"はる", {"はるか"}},
        {"MI", {"mika", "Mike"}}, // ASCII in either case
        {"mIk", {"mika", "Mike"}},
        {"Mike", {"Mike"}},
        {"Miker", {}},
        {"zz", {}},
        {"ア", {}}, // 0x8341 must not match ヂ (0x8361) by a lower-cased trail byte
    };
    speak({"ヂル"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> got = offered(c.word);
        std::erase(got, "ヂル");
        EXPECT_EQ(got, c.handles);
    }
    EXPECT_EQ(offered("ヂ"), std::vector<std::string>{"ヂル"});
}

TEST_F(HandleCompletion, NeverOffersTheOwnHandleNorTheFixedEntries) {
    speak({"はるひ", "皆さん", "ＡＬＬ", "はるか", "    "});
    OwnHandle = padded("はるひ");
    EXPECT_EQ(offered(""), std::vector<std::string>{"はるか"});
    OwnHandle.clear();
    EXPECT_EQ(offered("は"), (std::vector<std::string>{"はるか", "はるひ"}));
}

TEST_F(HandleCompletion, KeepsTheLatestSpeakersWhenFull) {
    for (int i = 0; i < RecentSpeakersKept + 5; ++i) noteSpeaker(padded("s" + std::to_string(i)));
    std::vector<std::string> all = offered("s");
    ASSERT_EQ(all.size(), static_cast<std::size_t>(RecentSpeakersKept));
    EXPECT_EQ(all.front(), "s" + std::to_string(RecentSpeakersKept + 4));
    EXPECT_EQ(all.back(), "s5"); // s0..s4 dropped
    // One who speaks again moves to the front without dropping anybody.
    noteSpeaker(padded("s20"));
    all = offered("s");
    EXPECT_EQ(all.size(), static_cast<std::size_t>(RecentSpeakersKept));
    EXPECT_EQ(all.front(), "s20");
    EXPECT_EQ(all.back(), "s5");
}

} // namespace
