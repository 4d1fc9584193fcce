// The back-scroll ring and its view: sizes, the end marker, scrolling past
// the ends, the backwards search, quoting the top line and the reader that
// the log's back-log block uses.
#include "traffic_test_support.h"

#include "screen/input_line.h"

#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

// The end marker fills a whole row of 80 columns, so it is compared with the untrimmed row.
const std::string MarkerRow(80, '\xA5');

class BackScroll : public TrafficTest {
protected:
    // Both ends are included. The number in each text tells which record a row shows.
    void addLines(int first, int last, std::string_view prefix = "line ") {
        for (int i = first; i <= last; ++i)
            addBacklogLine(services::NormalAttribute, std::string(prefix) + std::to_string(i));
    }
};

TEST_F(BackScroll, ReservedSizes) {
    struct Case {
        uint16_t configured, reserved;
    };
    // Anything below 25 is raised to 25 and anything above 799 is cut to 799. The ring is released
    // before each change because the configured size is taken up when it is reserved.
    for (Case c : {Case{0, 25}, Case{10, 25}, Case{200, 200}, Case{799, 799}, Case{2000, 799}}) {
        releaseBacklog();
        EnvironmentRecord.backlogLines = c.configured;
        reserveBacklog();
        EXPECT_EQ(reservedLines(), c.reserved) << c.configured;
    }
    // Relies on the last case having left 799 records reserved. At 82 bytes each they take 65518
    // bytes; one more would pass 65536.
    EXPECT_EQ(reservedLines() * sizeof(BacklogRecord), 65518u);
}

TEST_F(BackScroll, EmptyRingHasNoStoredLine) {
    EXPECT_FALSE(firstStoredLine().found);
    EXPECT_FALSE(searchBacklog("x"));
}

TEST_F(BackScroll, OldestViewShowsTheMarkerThenTheUnusedRecords) {
    addLines(1, 3);
    openView();
    viewOldest();
    EXPECT_EQ(screenRow(1), MarkerRow);
    EXPECT_EQ(rowAttribute(1), services::CyanAttribute);
    for (int row = 2; row <= 14; ++row) EXPECT_EQ(trimmedRow(row), "") << row;
    addLines(4, 10);
    viewNewest();
    // Rows 1..14 show the records 21..8 before the marker, as the full-width
    // area did: eleven unused ones, then the three oldest lines.
    EXPECT_EQ(trimmedRow(11), "");
    EXPECT_EQ(trimmedRow(12), "line 1");
    EXPECT_EQ(trimmedRow(14), "line 3");
}

TEST_F(BackScroll, RingWrapsAndTheReaderGoesOldestToNewest) {
    addLines(1, 30); // 25 records: the marker and the 24 newest lines
    std::vector<std::string> lines;
    StoredLine line = firstStoredLine();
    ASSERT_TRUE(line.found);
    EXPECT_EQ(line.text.view(), "line 7");
    for (line = nextStoredLine(); line.found; line = nextStoredLine())
        lines.push_back(line.text.str());
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines.front(), "line 7");
    EXPECT_EQ(lines.back(), "line 30");
}

TEST_F(BackScroll, ScrollingPastTheOldestShowsTheMarkerThenTheNewest) {
    addLines(1, 30);
    backScrollFunction(18); // opens the view
    ASSERT_EQ(viewMode, OpenView::BackScroll);
    EXPECT_EQ(trimmedRow(1), "line 10");
    EXPECT_EQ(trimmedRow(14), "line 23");
    EXPECT_EQ(trimmedRow(15), std::string(80, '-'));
    const char* expectedTop[] = {"line 9", "line 8", "line 7", nullptr, "line 30", "line 29"};
    for (const char* top : expectedTop) {
        backScrollFunction(18);
        if (top)
            EXPECT_EQ(trimmedRow(1), top);
        else
            EXPECT_EQ(screenRow(1), MarkerRow);
    }
    EXPECT_EQ(trimmedRow(14), "line 17");
    for (int i = 0; i < 6; ++i) backScrollFunction(19);
    EXPECT_EQ(trimmedRow(1), "line 10");
    EXPECT_EQ(trimmedRow(14), "line 23");
    backScrollFunction(22);
    EXPECT_EQ(viewMode, OpenView::None);
    EXPECT_EQ(trimmedRow(21), "line 30");
    EXPECT_EQ(trimmedRow(1), "line 10");
}

TEST_F(BackScroll, RepeatedSearchFindsTheNextOlderHit) {
    for (int i = 1; i <= 20; ++i)
        addBacklogLine(services::NormalAttribute,
                       i % 5 == 0 ? "say foo " + std::to_string(i) : "line " + std::to_string(i));
    CurrentLine.before.assign("  foo ");
    for (const char* expected :
         {"say foo 20", "say foo 15", "say foo 10", "say foo 5", "say foo 20"}) {
        backScrollFunction(20);
        ASSERT_EQ(viewMode, OpenView::BackScroll);
        EXPECT_EQ(trimmedRow(1), expected);
    }
    // The input line is process-wide, so the search word is taken out again.
    CurrentLine.before.clear();
}

TEST_F(BackScroll, SearchIsExactAndKeepsTheViewWithoutAHit) {
    addLines(1, 20);
    addBacklogLine(services::NormalAttribute, "Unique");
    EXPECT_FALSE(searchBacklog("unique")); // case matters
    EXPECT_EQ(viewMode, OpenView::None);
    ASSERT_TRUE(searchBacklog("Unique"));
    std::string top = screenRow(1);
    // Only the line at the top holds it: the search goes round and finds nothing.
    EXPECT_FALSE(searchBacklog("Unique"));
    EXPECT_EQ(screenRow(1), top);
    EXPECT_EQ(viewMode, OpenView::BackScroll);
    // Blanks alone do nothing.
    EXPECT_FALSE(searchBacklog("  \x81\x40 "));
}

// Function 21 puts the top line into the type-ahead. For "who|list[1]" it rings once and types
// nothing; the type-ahead is cleared beforehand so that finding it empty proves this.
TEST_F(BackScroll, QuotingTheTopLine) {
    addLines(1, 30);
    backScrollFunction(18);
    backScrollFunction(21);
    EXPECT_EQ(services::TypeAheadText.view(), "line 10");
    services::TypeAheadText.clear();

    addBacklogLine(services::NormalAttribute, "who|list[1]");
    ASSERT_TRUE(searchBacklog("who|"));
    BellCounter counter;
    backScrollFunction(21);
    EXPECT_EQ(counter.bells(), 1);
    EXPECT_TRUE(services::TypeAheadText.empty());
}

// The area shows 21 lines, 10 to 30, when the view is closed, so row one holds the same line that
// opening the view would put at the top.
TEST_F(BackScroll, QuotingWithTheViewClosedTakesRowOneOfTheArea) {
    addLines(1, 30);
    ASSERT_EQ(viewMode, OpenView::None);
    EXPECT_EQ(viewTopLine().view(), "line 10");
}

} // namespace
