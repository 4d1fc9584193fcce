// The highlight list test.
#include "windows/highlighting.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat3;

namespace {

std::string handle20(const std::string& name) {
    std::string handle = name;
    handle.resize(20, ' ');
    return handle;
}

TEST(Highlighting, SpeakerIsHighlightedWhileOneEntryHoldsItsHandle) {
    HighlightList = {};
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 0);
    HighlightList[3].assign(handle20("taro"));
    HighlightList[7].assign(handle20("taro"));
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 1);
    EXPECT_EQ(isHighlightedSpeaker("taro"), 0); // only the 20-byte form counts
    EXPECT_EQ(isHighlightedSpeaker(handle20("jiro")), 0);
    EXPECT_EQ(isHighlightedSpeaker(""), 0);
    HighlightList[3].clear();
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 1);
    HighlightList = {};
}

} // namespace
