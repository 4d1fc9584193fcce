// The highlight list test.
#include "windows/highlighting.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat3;

namespace {

// Pads a name with blanks to the 20 bytes in which handles are stored and compared. A longer name
// would be cut at byte 20.
std::string handle20(const std::string& name) {
    std::string handle = name;
    handle.resize(20, ' ');
    return handle;
}

TEST(Highlighting, SpeakerIsHighlightedWhileOneEntryHoldsItsHandle) {
    HighlightList = {};
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 0);
    // The same handle sits in two entries on purpose: clearing one of them below must not end the
    // highlighting while the other still holds it.
    HighlightList[3].assign(handle20("taro"));
    HighlightList[7].assign(handle20("taro"));
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 1);
    EXPECT_EQ(isHighlightedSpeaker("taro"), 0); // only the 20-byte form counts
    EXPECT_EQ(isHighlightedSpeaker(handle20("jiro")), 0);
    // The unused entries of the list are empty too, so an empty speaker must be turned away rather
    // than matched with one of them.
    EXPECT_EQ(isHighlightedSpeaker(""), 0);
    HighlightList[3].clear();
    EXPECT_EQ(isHighlightedSpeaker(handle20("taro")), 1);
    // The list is global, so it is emptied again for the tests that follow.
    HighlightList = {};
}

} // namespace

// The receive path applies the emphasis: the full-width area and the
// back-scroll ring show it, the chat windows never do.
#include "logging/member_options.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "windows_test_support.h"

namespace {

using chat3::testing::attributeAt;

class Emphasis : public chat3::testing::WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        EnvironmentRecord.showCommands = 1;
        EnvironmentRecord.highlightOwnAddressed = 1;
        // With this pattern the handle is the third field in the brackets: "[1:2:star]hello" gives
        // the speaker "star" and the remark "hello".
        HandlePattern = SjisText<20>("[::]");
        LastSentLine.clear();
        OwnHandle.clear();
        AddressNameCount = 0;
        resetMemberList();
        HighlightList = {};
        HighlightList[0].assign(handle20("star"));
    }
    void TearDown() override { HighlightList = {}; }
    // Places a complete line in ReceiveLine and processes it, without going through single
    // characters, then returns the attribute of the ring record just written.
    static uint8_t receive(const std::string& line) {
        ReceiveLine = LineText(line);
        processLine();
        // The newest record lies one slot before writeSlot. Adding reservedLines first keeps the
        // index from going negative: with 25 lines and writeSlot 0 the result is 24, the last
        // slot. The ring must have at least one line, or the remainder would divide by zero.
        int newest = (Backlog.writeSlot + Backlog.reservedLines - 1) % Backlog.reservedLines;
        return static_cast<uint8_t>(Backlog.records[newest].attribute);
    }
};

TEST_F(Emphasis, HighlightedSpeakerIsEmphasisedInTheFullWidthAreaAndTheRingOnly) {
    EXPECT_EQ(receive("[1:2:star]hello"), services::EmphasisAttribute);
    EXPECT_EQ(attributeAt(21, 1), services::EmphasisAttribute);
    EXPECT_EQ(receive("[1:2:plain]hello"), services::NormalAttribute);
    EXPECT_EQ(attributeAt(21, 1), services::NormalAttribute);

    // The speaker "star" came first and so owns window 1. Changing the layout redraws its earlier
    // "hello" from the history on row 2, and the next remark lands below it on row 3.
    chooseMultiLayout(3);
    EXPECT_EQ(receive("[1:2:star]in a window"), services::EmphasisAttribute);
    EXPECT_EQ(chat3::testing::rowTrimmed(2), chat3::testing::MarkerBlank + "hello");
    const int row = 3; // window 1: title row 1, "hello" on row 2
    EXPECT_EQ(chat3::testing::rowTrimmed(row), chat3::testing::Marker + "in a window");
    // The loop starts at column 3 to pass over the marker at the left edge, then checks the rest
    // of the row for a stray emphasis.
    for (int column = 3; column <= 80; ++column)
        EXPECT_EQ(attributeAt(row, column), services::NormalAttribute) << column;
}

TEST_F(Emphasis, RemarkNamingTheUserIsEmphasisedWhileTheSettingIsOn) {
    // The own handle is stored padded to 20 bytes, yet it must match the short "me" at the end of
    // a remark, so the padding cannot take part in the search.
    OwnHandle = HandleText(handle20("me"));
    EXPECT_EQ(receive("[1:2:other]hi me"), services::EmphasisAttribute);
    EXPECT_EQ(receive("[1:2:me]hi other"),
              services::NormalAttribute); // the speaker field does not count
    EnvironmentRecord.highlightOwnAddressed = 0;
    // Switching the setting off ends only the emphasis for remarks that name the user. The
    // highlight list works independently of it, as the next check shows.
    EXPECT_EQ(receive("[1:2:other]hi me"), services::NormalAttribute);
    EXPECT_EQ(receive("[1:2:star]hi"), services::EmphasisAttribute);
}

} // namespace
