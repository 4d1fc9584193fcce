// The extra names of HANDLE.TXT and the test that marks a remark as
// addressed to the user.
#include "logging/member_options.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "traffic/receive_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace chat3;
namespace fs = std::filesystem;

namespace {

const std::string Yamada = "\x8E\x52\x93\x63"; // 山田

class AddressNamesTest : public ::testing::Test {
protected:
    // The names, the handle and the settings are process-wide, so each test starts from its own
    // empty directory and from values set here.
    void SetUp() override {
        // Paths the program accepts are short: a counter, not the test name.
        static int serial = 0;
        // The process id keeps test programs running side by side apart, the counter the tests
        // within one process.
        directory = fs::path(::testing::TempDir()) /
                    ("c3n" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(directory);
        fs::create_directories(directory);
        ProgramDirectory = ShortText(directory.string() + "/");
        EnvironmentRecord = {};
        // Set after the record is cleared, since clearing it switches the highlighting off.
        EnvironmentRecord.highlightOwnAddressed = 1;
        OwnHandle.clear();
    }
    void TearDown() override { fs::remove_all(directory); }
    // Binary mode keeps the line ends as given. The stream is a temporary, so the file is written
    // and closed before the caller loads it.
    void writeNames(const std::string& bytes) {
        std::ofstream(directory / "HANDLE.TXT", std::ios::binary) << bytes;
    }
    fs::path directory;
};

// The empty line still takes an entry, hence the count of 2. An empty name is contained in every
// text, so without a special case "hello everybody" would count as addressed to the user.
TEST_F(AddressNamesTest, EmptyLineNeverMatchesTheNextNameDoes) {
    writeNames("\r\n" + Yamada + "\r\n");
    loadAddressNames();
    EXPECT_EQ(AddressNameCount, 2);
    EXPECT_EQ(addressedToUser("hello " + Yamada + "san"), 2);
    EXPECT_EQ(addressedToUser("hello everybody"), 0);
}

// Twelve lines are written: the alphabet, cut to its first 20 letters, then name2 to name12. The
// tenth entry is name10, so name11 is dropped. There is no name1, which would be found inside "hi
// name11".
TEST_F(AddressNamesTest, OnlyTenNamesOfTwentyColumns) {
    std::string file = "abcdefghijklmnopqrstuvwxyz\n";
    for (int i = 2; i <= 12; ++i) file += "name" + std::to_string(i) + "\n";
    writeNames(file);
    loadAddressNames();
    EXPECT_EQ(AddressNameCount, 10);
    EXPECT_EQ(AddressNames[0].view(), "abcdefghijklmnopqrst");
    EXPECT_EQ(addressedToUser(">abcdefghijklmnopqrst"), 2);
    EXPECT_EQ(addressedToUser("hi name10"), 2);
    EXPECT_EQ(addressedToUser("hi name11"), 0);
}

// The load has to set the count to 0 even when there is nothing to read, or names from an earlier
// load would go on matching.
TEST_F(AddressNamesTest, MissingFileGivesNoNames) {
    loadAddressNames();
    EXPECT_EQ(AddressNameCount, 0);
    EXPECT_EQ(addressedToUser("anything"), 0);
}

TEST_F(AddressNamesTest, OwnHandleMarksARemarkUnlessTheSettingIsOff) {
    // A handle is padded with blanks to 20 columns; the padding must not take part in the
    // comparison, or "taro!" could not match.
    OwnHandle = HandleText("taro                ");
    struct Case {
        uint16_t setting;
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {1, "hello taro!", 2},  {1, "hello Taro", 0}, // letters compare exactly
        {1, "\xB1taro", 2},                           // after a one-byte katakana
        {0, "hello taro!", 0},                        // "強調しない"
        {1, "hello hanako", 0},
    };
    for (const Case& c : cases) {
        EnvironmentRecord.highlightOwnAddressed = c.setting;
        EXPECT_EQ(addressedToUser(c.text), c.expected) << c.text;
    }
}

TEST_F(AddressNamesTest, MatchNeverStartsOnATrailByte) {
    OwnHandle = HandleText("A                   ");
    EXPECT_EQ(addressedToUser("\x83\x41"), 0); // 0x8341 has the trail byte "A"
    // The literal is split because a hex escape takes in every hex digit after it, and "A" is one.
    EXPECT_EQ(addressedToUser("\x83\x41"
                              "A"),
              2);
}

} // namespace
