// The receive path from host bytes to the screen, the member list and the
// back-scroll ring: line assembly, escape sequences, classification, the
// bells, the own handle and the 79-column pieces.
#include "traffic_test_support.h"

#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

using ReceivePath = TrafficTest;

TEST_F(ReceivePath, RemarkIsParsedShownAndStored) {
    feedHost("[12:34:ABC]hello\r\n");
    EXPECT_EQ(SpeakerHandle.view(), padded("ABC", 20));
    EXPECT_EQ(RemarkText.view(), "hello");
    EXPECT_TRUE(ReceiveLine.empty());
    EXPECT_EQ(trimmedRow(21), "[12:34:ABC]hello");
    EXPECT_EQ(rowAttribute(21), services::NormalAttribute);
    EXPECT_EQ(storedLines(), std::vector<std::string>{"[12:34:ABC]hello"});
    EXPECT_EQ(MemberList.memberCount, 3);
    EXPECT_EQ(MemberList.entry(3).handleText(), padded("ABC", 20));

    feedHost("notice\n");
    EXPECT_TRUE(SpeakerHandle.empty());
    EXPECT_EQ(RemarkText.view(), "notice");
    EXPECT_EQ(trimmedRow(20), "[12:34:ABC]hello"); // the area scrolled up
    EXPECT_EQ(trimmedRow(21), "notice");
}

TEST_F(ReceivePath, LineEndsAndControlBytes) {
    feedHost("a\tb\x07"
             "c\r\n");
    EXPECT_EQ(trimmedRow(21), "abc");
    feedHost("plain\n");
    EXPECT_EQ(trimmedRow(21), "plain");
    EXPECT_EQ(storedLines(), (std::vector<std::string>{"abc", "plain"}));
}

TEST_F(ReceivePath, EscapeSequencesVanish) {
    feedHost("\x1b[2J[1:2:ABC]he\x1b[0mllo\r\n");
    EXPECT_EQ(RemarkText.view(), "hello");
    EXPECT_EQ(trimmedRow(21), "[1:2:ABC]hello");
}

TEST_F(ReceivePath, EscapeSequenceSplitAcrossBursts) {
    feedHost("abc\x1b[3");
    EXPECT_TRUE(SkippingEscape);
    EXPECT_EQ(ReceiveLine.view(), "abc");
    feedHost("1;4");
    EXPECT_EQ(ReceiveLine.view(), "abc");
    feedHost("mdef\n");
    EXPECT_FALSE(SkippingEscape);
    EXPECT_EQ(trimmedRow(21), "abcdef");
}

TEST_F(ReceivePath, EscapeSequenceEndsAtALineEndOrACharacter) {
    // The byte after ESC is a lead byte: it ends the sequence, and its
    // character is kept whole.
    feedHost(std::string("x\x1b\x81") + "Ayz\n");
    EXPECT_EQ(trimmedRow(21), "x\x81\x41yz");
    // A line feed inside a sequence ends it and the line.
    feedHost("p\x1b[\n1mq\n");
    EXPECT_EQ(trimmedRow(20), "p");
    EXPECT_EQ(trimmedRow(21), "1mq");
}

TEST_F(ReceivePath, OverlongLineKeepsItsFirst256Bytes) {
    feedHost(std::string(300, 'a') + "\n");
    std::vector<std::string> lines = storedLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(79, 'a'));
    EXPECT_EQ(lines[3], std::string(256 - 3 * 79, 'a'));
}

TEST_F(ReceivePath, TwoByteCharacterNeverSplitAtTheLimit) {
    const std::string Kanji = "\x8A\xBF";
    feedHost(std::string(255, 'b') + Kanji + "c\n");
    // 255 bytes leave one byte of room: the kanji is dropped, the "c" kept.
    std::string all;
    for (const std::string& line : storedLines()) all += line;
    EXPECT_EQ(all, std::string(255, 'b') + "c");
}

TEST_F(ReceivePath, WideLineIsCutInto79ColumnPieces) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += static_cast<char>('0' + i % 10);
    feedHost(line + "\n");
    EXPECT_EQ(storedLines(), (std::vector<std::string>{line.substr(0, 79), line.substr(79, 79),
                                                       line.substr(158, 42)}));
    EXPECT_EQ(trimmedRow(19), line.substr(0, 79));
    EXPECT_EQ(trimmedRow(21), line.substr(158, 42));
}

TEST_F(ReceivePath, PiecesEndAtTheWidthOrBeforeTheCharacterThatCrossesIt) {
    // 漢 is 8A BF; a lead byte followed by a control byte is a character too,
    // which takes the line the slower way, byte by byte.
    const std::string kanji = "\x8A\xBF", paired = "\x8A\x01";
    struct Case {
        std::string line;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {std::string(79, 'a'), {std::string(79, 'a')}},
        {std::string(80, 'a'), {std::string(79, 'a'), "a"}},
        {std::string(77, 'a') + kanji, {std::string(77, 'a') + kanji}},
        {std::string(78, 'a') + kanji, {std::string(78, 'a'), kanji}},
        {std::string(77, 'a') + paired, {std::string(77, 'a') + paired}},
        {std::string(78, 'a') + paired, {std::string(78, 'a'), paired}},
    };
    for (const Case& c : cases) {
        std::size_t before = storedLines().size();
        feedHost(c.line + "\n");
        std::vector<std::string> stored = storedLines();
        stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(stored, c.pieces) << c.line.size();
    }
}

TEST_F(ReceivePath, CommandRepliesFollowTheDisplaySetting) {
    EnvironmentRecord.showCommands = 0;
    feedHost("before\n");
    feedHost("abc|x[1]\n");
    EXPECT_EQ(trimmedRow(21), "before");
    EXPECT_EQ(storedLines(), std::vector<std::string>{"before"});
    EXPECT_EQ(LineClass.display, 0);
    EXPECT_EQ(LineClass.log, 1); // messageRecording 2 logs them
    EnvironmentRecord.messageRecording = 1;
    feedHost("abc|x[1]\n");
    EXPECT_EQ(LineClass.log, 0);

    EnvironmentRecord.showCommands = 1;
    feedHost("abc|x[1]\n");
    EXPECT_EQ(trimmedRow(21), "abc|x[1]");
    // A remark is never a command reply, whatever its text.
    EnvironmentRecord.showCommands = 0;
    feedHost("[1:2:ABC]abc|x[1]\n");
    EXPECT_EQ(trimmedRow(21), "[1:2:ABC]abc|x[1]");
    EXPECT_EQ(LineClass.log, 1);
}

TEST_F(ReceivePath, Bells) {
    struct Case {
        uint16_t setting;
        int bells; // for three remarks of one newcomer and a host notice
    };
    for (Case c : {Case{0, 0}, Case{1, 3}, Case{2, 1}}) {
        SetUp();
        EnvironmentRecord.receiveBell = c.setting;
        BellCounter counter;
        feedHost("[1:2:NEW]one\n[1:2:NEW]two\nnotice\n[1:2:NEW]three\n");
        EXPECT_EQ(counter.bells(), c.bells) << c.setting;
    }
}

TEST_F(ReceivePath, EchoOfTheLastSentLineTeachesTheOwnHandle) {
    LastSentLine.assign("hello");
    feedHost("[1:2:OTHER]hello there\n");
    EXPECT_TRUE(OwnHandle.empty());
    feedHost("[1:2:ME]hello\n");
    EXPECT_EQ(OwnHandle.view(), padded("ME", 20));
    EXPECT_EQ(trimmedRow(21), "[1:2:ME]hello");
    // The own remark did not take a window by itself; another speaker does.
    EXPECT_EQ(WindowSlots[1].handle.view(), padded("OTHER", 20));
    EXPECT_TRUE(WindowSlots[2].handle.empty());
    feedHost("[1:2:YOU]hi\n");
    EXPECT_EQ(WindowSlots[2].handle.view(), padded("YOU", 20));
    // A slot given to the own handle by hand is still found.
    WindowSlots[3].handle.assign(padded("ME", 20));
    feedHost("[1:2:ME]hello\n");
    EXPECT_EQ(WindowSlots[3].history[HistoryLines - 1].view().substr(0, 5), "hello");
    // A handle-less line equal to the sent line teaches nothing.
    feedHost("hello\n");
    EXPECT_EQ(OwnHandle.view(), padded("ME", 20));
}

TEST_F(ReceivePath, OfflineTheEchoTakesAWindow) {
    OfflineMode = 1;
    LastSentLine.assign("hello");
    feedHost("[::handle]hello\n");
    EXPECT_EQ(WindowSlots[1].handle.view(), padded("handle", 20));
}

TEST_F(ReceivePath, HighlightedSpeakerIsEmphasised) {
    HighlightList[0].assign(padded("STAR", 20));
    feedHost("[1:2:STAR]shine\n");
    EXPECT_EQ(rowAttribute(21), services::EmphasisAttribute);
    EXPECT_EQ(LineClass.attributeClass, 1);
    EXPECT_EQ(Backlog.records[0].attribute, services::EmphasisAttribute);
    feedHost("[1:2:PLAIN]text\n");
    EXPECT_EQ(rowAttribute(21), services::NormalAttribute);
}

TEST_F(ReceivePath, WhileAViewIsOpenOnlyTheLiveRowsScroll) {
    for (int i = 1; i <= 30; ++i) feedHost("line " + std::to_string(i) + "\n");
    openView();
    std::string top = screenRow(1);
    feedHost("fresh\n");
    EXPECT_EQ(screenRow(1), top);
    EXPECT_EQ(trimmedRow(15), std::string(80, '-'));
    EXPECT_EQ(trimmedRow(20), "line 30");
    EXPECT_EQ(trimmedRow(21), "fresh");
}

TEST_F(ReceivePath, MultiWindowLayoutLeavesTheFullWidthAreaAlone) {
    chooseMultiLayout(2);
    feedHost("[1:2:ABC]hello\n");
    EXPECT_NE(trimmedRow(21), "[1:2:ABC]hello");
    // The ring still has it, for the next redraw of the full-width area.
    EXPECT_EQ(storedLines(), std::vector<std::string>{"[1:2:ABC]hello"});
}

} // namespace
