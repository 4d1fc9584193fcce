// The text-file view on the screen memory: the shown block while paging,
// the refusal of binary files, the search that moves on from the top line,
// quoting the top line, and sending from the top line to the end.
#include "traffic/text_view.h"

#include "app/command_line.h"
#include "app/file_locations.h"
#include "backlog_screen_test_support.h"
#include "support/temporary_directory.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/send_path.h"
#include "windows/window_registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace chat3;
using namespace chat3::backlog_screen_testing;

namespace {

std::string trimmedRow(int row) {
    std::string text = rowText(row);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased and the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The first shown lines (rows 1..14) with trailing blanks removed.
std::vector<std::string> shownRows() {
    std::vector<std::string> rows;
    for (int row = 1; row <= TextViewRows; ++row) rows.push_back(trimmedRow(row));
    return rows;
}

// "line first" .. "line last" on rows 1.., the remaining rows of the view blank.
std::vector<std::string> expectedRows(int first, int last) {
    std::vector<std::string> rows;
    for (int n = first; n <= last; ++n) rows.push_back("line " + std::to_string(n));
    // The padding entries are empty strings, which is what trimmedRow gives for a blank row, so
    // one comparison with shownRows also proves that nothing is drawn below the last line. More
    // than TextViewRows lines would be cut off here.
    rows.resize(TextViewRows);
    return rows;
}

// The texts after "[::handle]" of the remarks kept in the back-scroll ring.
std::vector<std::string> sentRemarks() {
    std::vector<std::string> remarks;
    if (!firstStoredLine().found) return remarks;
    // The record from firstStoredLine only tells whether the ring holds anything; the texts are
    // read from nextStoredLine on, as the walk expects. Records without a ']' are skipped.
    for (StoredLine line = nextStoredLine(); line.found; line = nextStoredLine()) {
        std::string text(line.text.view());
        std::size_t at = text.find(']');
        if (at != std::string::npos) remarks.push_back(text.substr(at + 1));
    }
    return remarks;
}

class TextViewTest : public BacklogScreenTest {
protected:
    std::filesystem::path directory;

    void SetUp() override {
        BacklogScreenTest::SetUp();
        directory = testing_support::makeTemporaryDirectory("chat3-view");
        // A fatal failure in SetUp makes gtest skip the test body, so no test writes its files to
        // a path without a directory.
        ASSERT_FALSE(directory.empty());
        startChatWindows();
        // TextView is global, so a position or file left by an earlier test would otherwise shift
        // the first shown line.
        TextView = TextViewRecord{};
        OfflineMode = 0;
    }
    void TearDown() override {
        // The view is forgotten before its file is deleted, and the base fixture is taken down
        // last, in the reverse order of SetUp.
        forgetTextView();
        viewMode = OpenView::None;
        OfflineMode = 0;
        std::filesystem::remove_all(directory);
        BacklogScreenTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = (directory / name).string();
        // Binary mode keeps CR LF and control bytes as given. The unnamed stream closes at the end
        // of this statement, so the file is complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string numberedFile(int lines) {
        std::string bytes;
        for (int n = 1; n <= lines; ++n) bytes += "line " + std::to_string(n) + "\r\n";
        return write("numbered.txt", bytes);
    }
    static void repeat(int function, int times) {
        for (int i = 0; i < times; ++i) textViewFunction(function);
    }
};

TEST_F(TextViewTest, TwentyLinesFromTheStartToTheEndAndDownToOneLine) {
    ASSERT_TRUE(openTextView(numberedFile(20)));
    EXPECT_EQ(viewMode, OpenView::TextFile);
    EXPECT_EQ(shownRows(), expectedRows(1, 14));
    std::string separator(80, '-');
    // Offset 36 counts from 0, so the label fills columns 37 to 42. Six characters replace six and
    // the row stays 80 wide; column 38, checked below, is the 'f' of the label.
    separator.replace(36, 6, " file ");
    EXPECT_EQ(rowText(TextViewSeparatorRow), separator);
    EXPECT_EQ(attributeAt(TextViewSeparatorRow, 1), services::YellowAttribute);
    EXPECT_EQ(attributeAt(TextViewSeparatorRow, 38), services::YellowAttribute);

    // The end position is the last full block: 20 - 14 + 1 = 7 is the top line.
    textViewFunction(17); // to the end
    EXPECT_EQ(shownRows(), expectedRows(7, 20));
    // Single steps may go past the last full block. The top line moves from 7 to 8, which leaves
    // 13 lines and one blank row.
    textViewFunction(19);
    EXPECT_EQ(shownRows(), expectedRows(8, 20));
    repeat(19, 11);
    EXPECT_EQ(shownRows(), expectedRows(19, 20));
    repeat(19, 3); // one line is always left
    EXPECT_EQ(shownRows(), expectedRows(20, 20));
    EXPECT_EQ(TextView.textViewLines, 1);

    textViewFunction(18);
    EXPECT_EQ(shownRows(), expectedRows(19, 20));
    repeat(18, 30); // stops at the start of the file
    EXPECT_EQ(shownRows(), expectedRows(1, 14));
    textViewFunction(17);
    textViewFunction(16);
    EXPECT_EQ(shownRows(), expectedRows(1, 14));
}

TEST_F(TextViewTest, ShortFileHasNoOtherEnd) {
    ASSERT_TRUE(openTextView(numberedFile(5)));
    textViewFunction(17);
    EXPECT_EQ(shownRows(), expectedRows(1, 5));
    textViewFunction(19);
    EXPECT_EQ(shownRows(), expectedRows(2, 5));
    textViewPage(true);
    EXPECT_EQ(shownRows(), expectedRows(1, 5));
}

TEST_F(TextViewTest, MousePagesMoveTwelveLines) {
    ASSERT_TRUE(openTextView(numberedFile(40)));
    textViewPage(false);
    EXPECT_EQ(shownRows(), expectedRows(13, 26));
    textViewPage(false);
    textViewPage(true);
    EXPECT_EQ(shownRows(), expectedRows(13, 26));
}

TEST_F(TextViewTest, LongLinesAreCutToTheViewWidth) {
    std::string longLine(100, 'x');
    ASSERT_TRUE(openTextView(write("long.txt", "\t" + longLine + "\r\n")));
    // The untrimmed row is compared, to include its last column: 7 blanks from the tab and 72 of
    // the 100 letters fill 79 columns, and column 80 stays blank.
    EXPECT_EQ(rowText(1), std::string(7, ' ') + std::string(72, 'x') + " ");
}

TEST_F(TextViewTest, BinaryFilesAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool text;
    };
    // The limit lies between ten and eleven control characters among the first 100 characters. In
    // the two-byte case 100 lead bytes pair up into 50 characters, so the eleven control
    // characters are numbers 51 to 61 and count; a limit of 100 bytes would miss them. The NUL
    // case builds its string by count, because a literal would end at the first NUL.
    const std::vector<Case> cases = {
        {"plain text", "hello\r\nworld\r\n", true},
        {"ten control characters", std::string(10, '\x01') + "abc", true},
        {"eleven control characters", std::string(11, '\x01') + "abc", false},
        {"NUL bytes count", std::string(11, '\0') + "abc", false},
        {"TAB, LF, VT, FF and CR are allowed", std::string(40, '\t') + "\n\v\f\r\n\n\n", true},
        {"only the first 100 characters are looked at",
         std::string(100, 'a') + std::string(50, '\x02'), true},
        {"a two-byte character counts once", std::string(100, '\x82') + std::string(11, '\x03'),
         false},
        {"empty file", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted file sets viewMode to TextFile, so it is put back before each case; a
        // refused file must leave it at None.
        viewMode = OpenView::None;
        EXPECT_EQ(openTextView(write("probe.bin", c.bytes)), c.text);
        EXPECT_EQ(viewMode, c.text ? OpenView::TextFile : OpenView::None);
        forgetTextView();
    }
}

TEST_F(TextViewTest, SearchStartsBelowTheTopLine) {
    ASSERT_TRUE(openTextView(
        write("search.txt",
              "alpha needle\r\nbeta\r\ngamma needle\r\ndelta\r\nneedle epsilon\r\nzeta\r\n")));
    searchTextFile("alpha"); // only in the top line: not found
    EXPECT_EQ(trimmedRow(1), "alpha needle");
    searchTextFile("needle");
    EXPECT_EQ(trimmedRow(1), "gamma needle");
    EXPECT_EQ(trimmedRow(4), "zeta");
    searchTextFile("needle");
    EXPECT_EQ(trimmedRow(1), "needle epsilon");
    searchTextFile("needle"); // no further hit: the view stays
    EXPECT_EQ(trimmedRow(1), "needle epsilon");
    textViewFunction(18);
    EXPECT_EQ(trimmedRow(1), "delta");
    EXPECT_EQ(messageDepth, 0);
}

TEST_F(TextViewTest, QuoteTypesTheTopLine) {
    ASSERT_TRUE(openTextView(numberedFile(20)));
    repeat(19, 3);
    textViewFunction(21);
    EXPECT_EQ(services::TypeAheadText.view(), "line 4");
    services::TypeAheadText.clear();
    textViewFunction(19); // the position did not move
    EXPECT_EQ(trimmedRow(1), "line 5");
}

TEST_F(TextViewTest, OfflineSendingGoesFromTheTopLineToTheEnd) {
    OfflineMode = 1;
    // The pattern decides how a returned remark is framed; sentRemarks cuts the text behind the
    // ']' and depends on this choice.
    parseDelimiterList("[::]");
    choosePattern(1);
    resetMemberList();
    ASSERT_TRUE(openTextView(numberedFile(20)));
    repeat(19, 9);
    ASSERT_EQ(trimmedRow(1), "line 10");
    sendViewedFile();
    EXPECT_EQ(LastSentLine.view(), "line 20");
    EXPECT_EQ(trimmedRow(1), "line 10"); // the view does not move
    // Each line came back as a remark; the newest are in the live rows.
    EXPECT_NE(rowText(21).find("line 20"), std::string::npos);
    EXPECT_NE(rowText(16).find("line 15"), std::string::npos);
    std::vector<std::string> expected = expectedRows(10, 20);
    expected.resize(11);
    EXPECT_EQ(sentRemarks(), expected);
    textViewFunction(19);
    EXPECT_EQ(trimmedRow(1), "line 11");
}

TEST_F(TextViewTest, EmptyLinesAreSentAsOneBlank) {
    OfflineMode = 1;
    parseDelimiterList("[::]");
    choosePattern(1);
    ASSERT_TRUE(openTextView(write("gap.txt", "first\r\n\r\nlast\r\n")));
    sendViewedFile();
    // Offline, an empty line would come back as nothing at all.
    EXPECT_EQ(sentRemarks().size(), 3u);
    EXPECT_EQ(LastSentLine.view(), "last");
}

TEST_F(TextViewTest, SendingWithoutAViewOnlyBeeps) {
    // A sent line would replace this text, as the offline tests show, so finding it unchanged
    // proves that nothing was sent.
    LastSentLine.assign("unchanged");
    sendViewedFile();
    EXPECT_EQ(LastSentLine.view(), "unchanged");
}

TEST_F(TextViewTest, ClosingReturnsToTheChosenLayout) {
    chooseMultiLayout(3);
    ASSERT_TRUE(openTextView(numberedFile(3)));
    // The view runs in the single layout, so the chosen 3 has to be remembered apart from
    // WindowLayout until function 22 closes the view.
    EXPECT_EQ(WindowLayout, 1);
    textViewFunction(22);
    EXPECT_EQ(viewMode, OpenView::None);
    EXPECT_EQ(WindowLayout, 3);
}

TEST_F(TextViewTest, HelpShowsTheHelpFileOrElseTheKeyFile) {
    // ProgramDirectory is global and is restored in the last line. The checks in between are
    // EXPECT, not ASSERT, so a failed one does not return early and skip that.
    ShortText savedDirectory = ProgramDirectory;
    ProgramDirectory.assign(directory.string() + "/");
    write("CHAT3.HLP", "help line 1\r\nhelp line 2\r\n");
    write("CHAT3.KEY", "; key file\r\nF1 45\r\n");
    showHelp();
    EXPECT_EQ(viewMode, OpenView::TextFile);
    EXPECT_EQ(trimmedRow(1), "help line 1");

    std::filesystem::remove(directory / "CHAT3.HLP");
    showHelp();
    EXPECT_EQ(viewMode, OpenView::TextFile);
    EXPECT_EQ(trimmedRow(1), "; key file");
    EXPECT_EQ(trimmedRow(2), "F1 45");

    std::filesystem::remove(directory / "CHAT3.KEY");
    // The view of the key file is still open at this point, so None shows that a failed call
    // closes the earlier view too.
    showHelp(); // the error is shown and the view closes
    EXPECT_EQ(viewMode, OpenView::None);
    EXPECT_EQ(TextView.textViewFromSelector, 0);
    ProgramDirectory = savedDirectory;
}

} // namespace
