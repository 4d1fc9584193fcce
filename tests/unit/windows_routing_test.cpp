// Routing of host lines into the windows: which window draws a line, the
// single remark marker, scrolling of full windows, and that a line only
// touches the rows of the window that shows it.
#include "windows_test_support.h"

#include <array>
#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

using Routing = WindowsTest;

int markersOnScreen() {
    int count = 0;
    for (int row = 1; row <= 21; ++row)
        if (rowText(row).compare(0, Marker.size(), Marker) == 0) ++count;
    return count;
}

TEST_F(Routing, UnregisteredSpeakerShowsWholeHostLineInTheCatchAllWithTheMarker) {
    chooseMultiLayout(3);
    remark("A", "hello");
    EnvironmentRecord.autoRegister = 0; // B gets no slot
    EXPECT_EQ(rowTrimmed(2), Marker + "hello");
    EXPECT_EQ(attributeAt(2, 1), services::GreenAttribute);
    EXPECT_EQ(attributeAt(2, 3), services::NormalAttribute);

    EXPECT_EQ(remark("B", "hi there"), 0);
    EXPECT_EQ(rowTrimmed(16), Marker + "B>hi there"); // window 3: title 15, text from 16
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "hello");
    EXPECT_EQ(markersOnScreen(), 1);
    EXPECT_EQ(RemarkMarker.window, 3);
    EXPECT_EQ(RemarkMarker.row, 1);
}

TEST_F(Routing, LongRemarkFillsSeveralRowsWithTheMarkerOnTheFirstOnly) {
    chooseMultiLayout(5);
    remark("one", "x");
    std::string text(200, 'm');
    EXPECT_EQ(remark("two", text), 2);
    // Window 2: title row 5, text rows 6..8, pieces of 78 columns.
    EXPECT_EQ(rowTrimmed(6), Marker + std::string(78, 'm'));
    EXPECT_EQ(rowTrimmed(7), MarkerBlank + std::string(78, 'm'));
    EXPECT_EQ(rowTrimmed(8), MarkerBlank + std::string(44, 'm'));
    EXPECT_EQ(WindowSlots[2].history[9].view(), std::string(44, 'm'));
}

TEST_F(Routing, PiecesOfSeventyEightColumnsWhetherTheLineIsKnownPlainOrNot) {
    const std::string kanji = "\x8A\xBF"; // 漢
    struct Case {
        std::string raw;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {std::string(78, 'r'), {std::string(78, 'r')}},
        {std::string(79, 'r'), {std::string(78, 'r'), "r"}},
        {std::string(77, 'r') + kanji + "s", {std::string(77, 'r'), kanji + "s"}},
    };
    for (bool plain : {false, true})
        for (const Case& c : cases) {
            clearCatchAllHistories();
            routeText(0, 0, LineText(""), LineText(c.raw), plain);
            const auto& history = WindowSlots[24].history;
            std::vector<std::string> stored;
            for (int i = 0; i < HistoryLines; ++i)
                if (!history[i].empty()) stored.push_back(history[i].str());
            EXPECT_EQ(stored, c.pieces) << c.raw.size() << (plain ? " plain" : "");
        }
}

TEST_F(Routing, EmptyRemarkStillGivesOneLine) {
    chooseMultiLayout(2);
    remark("quiet", "");
    EXPECT_EQ(rowTrimmed(2), Marker);
    EXPECT_EQ(NextLinePosition[1], 2);
}

TEST_F(Routing, NoticeNeverCarriesTheMarkerWhichScrollsWithItsWindow) {
    chooseMultiLayout(2);
    remark("owner", "x"); // slot 1
    notice("first notice");
    remark("guest", "hi"); // slot 2: the catch-all window, text row 2
    EXPECT_EQ(rowTrimmed(14), Marker + "guest>hi");
    for (int i = 3; i <= 9; ++i) notice("n" + std::to_string(i));
    EXPECT_EQ(rowTrimmed(14), Marker + "guest>hi"); // the notices left it alone
    EXPECT_EQ(rowTrimmed(21), MarkerBlank + "n9");

    notice("n10"); // the full window scrolls; the marker goes up with its line
    EXPECT_EQ(rowTrimmed(13), Marker + "guest>hi");
    EXPECT_EQ(rowTrimmed(21), MarkerBlank + "n10");
    EXPECT_EQ(RemarkMarker.row, 1);
    EXPECT_EQ(rowText(12).substr(0, 1 + CatchAll.size()), " " + CatchAll);

    notice("n11"); // scrolled off the first text row: forgotten
    EXPECT_EQ(RemarkMarker.window, 0);
    EXPECT_EQ(markersOnScreen(), 0);
    remark("owner", "again"); // no stale marker is erased anywhere
    EXPECT_EQ(rowTrimmed(3), Marker + "again");
    EXPECT_EQ(markersOnScreen(), 1);
}

TEST_F(Routing, SingleLayoutDrawsNothingButKeepsEveryHistory) {
    auto before = services::ScreenMemory;
    remark("a", "one");
    notice("host says");
    remark("b", "two");
    EXPECT_EQ(services::ScreenMemory, before);

    chooseMultiLayout(7);
    EXPECT_EQ(rowTrimmed(1), " a");
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "one");
    EXPECT_EQ(rowTrimmed(5), MarkerBlank + "two");
    EXPECT_EQ(rowTrimmed(20), MarkerBlank + "host says");
}

TEST_F(Routing, SpeakerWithoutAWindowIsDrawnInTheCatchAllAndStoredForLater) {
    chooseMultiLayout(5);
    for (int n = 1; n <= 5; ++n) remark("p" + std::to_string(n), "hi");
    EXPECT_EQ(remark("p6", "sixth"), 6);
    EXPECT_EQ(WindowSlots[6].history[9].view(), "sixth");
    // Window 5 (the catch-all, title row 17) shows the whole host lines.
    EXPECT_EQ(rowTrimmed(18), MarkerBlank + "p5>hi");
    EXPECT_EQ(rowTrimmed(19), Marker + "p6>sixth");

    chooseMultiLayout(7);
    EXPECT_EQ(rowTrimmed(16), " p6");
    EXPECT_EQ(rowTrimmed(17), MarkerBlank + "sixth");
}

TEST_F(Routing, CatchAllHistoriesReceiveWhatTheirLayoutHasNoWindowFor) {
    struct Case {
        int slot;
        std::array<bool, 4> receives; // histories 21, 22, 23, 24
    };
    const Case cases[] = {{0, {true, true, true, true}},    {1, {false, false, false, false}},
                          {2, {false, false, false, true}}, {4, {false, false, true, true}},
                          {5, {false, true, true, true}},   {6, {false, true, true, true}},
                          {7, {true, true, true, true}},    {20, {true, true, true, true}}};
    for (const Case& c : cases) {
        clearCatchAllHistories();
        routeText(c.slot, 0, LineText("text"), LineText("raw"));
        for (int h = 21; h <= 24; ++h)
            EXPECT_EQ(WindowSlots[h].history[9].view() == "raw", c.receives[h - 21])
                << "slot " << c.slot << " history " << h;
    }
}

// A flood of lines into seven windows: every line changes only the rows of
// the one window that shows it (and the marker cell it takes away).
TEST_F(Routing, FloodTouchesOnlyTheRowsOfTheWindowThatShowsTheLine) {
    chooseMultiLayout(7);
    for (int n = 1; n <= 20; ++n) lookupSlot(handle20("m" + std::to_string(n)));
    for (int i = 0; i < 3000; ++i) {
        int speaker = i % 23; // 21 and 22 are unregistered, 0 a notice
        auto before = services::ScreenMemory;
        RemarkMarkerPlace oldMarker = RemarkMarker;
        std::string text = "line " + std::to_string(i) + std::string(i % 120, 'z');
        int slot = 0;
        if (speaker == 0) {
            notice(text);
        } else {
            EnvironmentRecord.autoRegister = 0;
            slot = remark("m" + std::to_string(speaker), text);
        }
        int window = slot >= 1 && slot < 7 ? slot : 7;
        int first = windowTitleRow(7, window) + 1;
        int markerRow =
            oldMarker.window != 0 ? windowTitleRow(7, oldMarker.window) + oldMarker.row : 0;
        for (int row = 1; row <= 25; ++row) {
            if (row >= first && row < first + 2) continue;
            if (row == markerRow) continue;
            ASSERT_EQ(services::ScreenMemory[row - 1], before[row - 1])
                << "line " << i << " row " << row;
        }
    }
    EXPECT_EQ(markersOnScreen(), 1);
}

} // namespace
