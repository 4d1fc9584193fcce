// The selection file and the canned messages: reading, cutting, the escapes,
// the 40 and 60 limits, and reloading only when a file's stamp changed.
#include "screen/canned_messages.h"

#include "app/environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace chat3;
namespace fs = std::filesystem;

namespace {

// Runs the routines that load, translate and save two text lists against real files in a private
// directory. A test writes bytes with writeFile, calls a load or add function, and checks the
// globals SelectionList and CannedMessages, which SetUp clears so that no entries carry over
// between tests. Selections come from CHAT.SEL, where the first lines of a long file win; messages
// come from CHAT.MES, where the last ones win. To change a file that was already loaded, call
// writeFile and then touchLater, or the new content may go unnoticed.
class CannedMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Paths the program accepts are short: a counter, not the test name.
        static int serial = 0;
        // The process id keeps test programs running side by side apart, and the counter separates
        // the tests within one of them.
        directory = fs::path(::testing::TempDir()) /
                    ("c3c" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(directory);
        fs::create_directories(directory);
        EnvironmentRecord = {};
        EnvironmentDirectory = ShortText(directory.string() + "/");
        EnvironmentRecord.selectionFile.assign((directory / "CHAT.SEL").string());
        SelectionList = {};
        CannedMessages = {};
    }
    void TearDown() override {
        closeLines();
        fs::remove_all(directory);
    }
    // Binary mode keeps CR LF as given, and the temporary stream closes when the statement ends,
    // so the bytes are in the file before the next load.
    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(directory / name, std::ios::binary) << bytes;
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(directory / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Moves the file's modification time so that its stamp surely differs.
    void touchLater(const std::string& name) {
        auto path = directory / name;
        // Counts from the file's own time, so it must follow the write: a later write would set
        // the time back to the present.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(7));
    }
    fs::path directory;
};

TEST_F(CannedMessagesTest, SelectionFileKeepsTheFirstFortyNonEmptyLinesCutTo73Columns) {
    std::string file;
    for (int i = 1; i <= 45; ++i) {
        file += "entry " + std::to_string(i) + "  \r\n";
        // Neither the empty line nor the one of blanks and a tab may use up one of the forty
        // places.
        if (i % 7 == 0) file += "\r\n \t \r\n";
    }
    file.insert(0, std::string(100, 'w') + "\r\n");
    writeFile("CHAT.SEL", file + "no line end");
    loadSelectionFile();
    ASSERT_EQ(SelectionList.selectionCount, 40);
    EXPECT_EQ(SelectionList.entries[0].view(), std::string(73, 'w'));
    EXPECT_EQ(SelectionList.entries[1].view(), "entry 1");
    // The line of w takes the first place, which leaves 39 for the numbered entries.
    EXPECT_EQ(SelectionList.entries[39].view(), "entry 39");
}

TEST_F(CannedMessagesTest, LastLineWithoutLineEndIsAnEntry) {
    writeFile("CHAT.SEL", "first\r\nsecond");
    loadSelectionFile();
    ASSERT_EQ(SelectionList.selectionCount, 2);
    EXPECT_EQ(SelectionList.entries[1].view(), "second");
}

TEST_F(CannedMessagesTest, OverLongLinesAreCutNotFatal) {
    // A hand-edited file with a line far beyond the reader's 1024 bytes
    // must not end a running chat.
    writeFile("CHAT.SEL", std::string(3000, 'x') + "\r\nnext\r\n");
    loadSelectionFile();
    // The rest of the 3000 bytes must not turn up as further entries.
    ASSERT_EQ(SelectionList.selectionCount, 2);
    EXPECT_EQ(SelectionList.entries[0].view(), std::string(73, 'x'));
    EXPECT_EQ(SelectionList.entries[1].view(), "next");
    writeFile("CHAT.MES", std::string(2000, 'y') + "\r\nlast\r\n");
    loadMessages();
    // How many messages the long line yields is left open; the test fixes just the last one.
    ASSERT_GE(CannedMessages.messageCount, 1);
    EXPECT_EQ(CannedMessages.messages[CannedMessages.messageCount - 1].view(), "last");
}

TEST_F(CannedMessagesTest, UnchangedSelectionFileIsNotReadAgain) {
    writeFile("CHAT.SEL", "one\r\ntwo\r\nthree\r\n");
    loadSelectionFile();
    // Serves as a marker: reading the file sets this to 1, as the end of the test shows, so a
    // surviving 3 proves that nothing was read.
    SelectionList.lastChosenSelection = 3;
    loadSelectionFile();
    EXPECT_EQ(SelectionList.lastChosenSelection, 3);

    writeFile("CHAT.SEL", "changed\r\n");
    touchLater("CHAT.SEL");
    loadSelectionFile();
    EXPECT_EQ(SelectionList.selectionCount, 1);
    EXPECT_EQ(SelectionList.entries[0].view(), "changed");
    EXPECT_EQ(SelectionList.lastChosenSelection, 1);
}

TEST_F(CannedMessagesTest, SelectionEscapes) {
    struct Case {
        std::string entry, typed;
    };
    // An unescaped % becomes Enter and ^ becomes Escape; a backslash makes the next character
    // literal and vanishes at the end of the entry. In the last case, taking the trail byte for a
    // backslash would leave a literal % instead of Enter.
    const Case cases[] = {
        {"hello%", "hello\r"},
        {"12\\%", "12%"},
        {"^", "\x1B"},
        {"\\^x", "^x"},
        {"a\\\\b", "a\\b"},
        {"end\\", "end"},
        {"%go%", "\rgo\r"},
        {"\x95\x5C%", "\x95\x5C\r"}, // a two-byte character whose trail byte is "\"
    };
    for (const Case& c : cases) EXPECT_EQ(translateSelection(c.entry).view(), c.typed) << c.entry;
}

TEST_F(CannedMessagesTest, SixtyFirstMessageDropsTheOldest) {
    for (int i = 1; i <= 61; ++i) EXPECT_TRUE(addCannedMessage("message " + std::to_string(i)));
    EXPECT_EQ(CannedMessages.messageCount, 60);
    EXPECT_EQ(CannedMessages.messages[0].view(), "message 2");
    EXPECT_EQ(CannedMessages.messages[59].view(), "message 61");
    // This number counts from 1, so 60 means messages[59].
    EXPECT_EQ(CannedMessages.lastChosenMessage, 60); // the list opens on the newest
}

TEST_F(CannedMessagesTest, BlankInputRegistersNothing) {
    // 0x81 0x40 is the two-byte blank, which counts as blank like the ASCII one.
    registerMessage("  \x81\x40 ");
    EXPECT_EQ(CannedMessages.messageCount, 0);
    EXPECT_FALSE(addCannedMessage(""));
    EXPECT_TRUE(addCannedMessage("kept  "));
    EXPECT_EQ(CannedMessages.messages[0].view(), "kept");
}

TEST_F(CannedMessagesTest, NothingIsWrittenWithoutMessages) {
    writeFile("CHAT.MES", "old\r\n");
    saveMessages();
    EXPECT_EQ(readFile("CHAT.MES"), "old\r\n");
}

TEST_F(CannedMessagesTest, LongMessageFileKeepsItsLastSixtyLines) {
    std::string file;
    for (int i = 1; i <= 70; ++i) file += "m" + std::to_string(i) + "\r\n\r\n";
    writeFile("CHAT.MES", file);
    loadMessages();
    ASSERT_EQ(CannedMessages.messageCount, 60);
    // Empty lines don't count, so 70 messages less the oldest ten leave m11 first.
    EXPECT_EQ(CannedMessages.messages[0].view(), "m11");
    EXPECT_EQ(CannedMessages.messages[59].view(), "m70");
}

TEST_F(CannedMessagesTest, SavedMessagesAreReloadedOnlyWhenTheFileChanged) {
    addCannedMessage("first");
    addCannedMessage("with % and ^ as they are");
    saveMessages();
    EXPECT_EQ(readFile("CHAT.MES"), "first\r\nwith % and ^ as they are\r\n");

    addCannedMessage("not saved");
    loadMessages(); // the file is as this run wrote it: memory stays
    // Reading the file again would have lost the unsaved third message.
    EXPECT_EQ(CannedMessages.messageCount, 3);

    writeFile("CHAT.MES", "edited\r\n");
    touchLater("CHAT.MES");
    loadMessages();
    // A reload replaces the list: one message, not three and one.
    ASSERT_EQ(CannedMessages.messageCount, 1);
    EXPECT_EQ(CannedMessages.messages[0].view(), "edited");
}

TEST_F(CannedMessagesTest, MissingMessageFileLoadsNothingSilently) {
    loadMessages();
    EXPECT_EQ(CannedMessages.messageCount, 0);
}

} // namespace
