// What the file selector lists for a directory, how it names the entries,
// and how it shortens a long directory in the list title.
#include "screen/file_selector.h"

#include "backlog_screen_test_support.h"
#include "support/temporary_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace chat3;
using namespace chat3::backlog_screen_testing;

namespace {

// Builds the selector's list from the current directory and checks what lands in two globals:
// PopupList holds the texts shown, and FileSelector the real names and directory flags. SetUp
// therefore moves the process into a fresh temporary directory, which the tests fill with touch
// before they call buildSelectorList. The plain tests at the end check the naming and title
// functions on strings alone.
class FileSelectorTest : public BacklogScreenTest {
protected:
    std::filesystem::path directory;
    std::filesystem::path startDirectory;

    void SetUp() override {
        BacklogScreenTest::SetUp();
        FileSelector = FileSelectorRecord{};
        directory = testing_support::makeTemporaryDirectory("chat3-selector");
        ASSERT_FALSE(directory.empty());
        startDirectory = std::filesystem::current_path();
        std::filesystem::current_path(directory);
    }
    void TearDown() override {
        // Leaves the directory before it is deleted, so that the process doesn't stay in one that
        // no longer exists.
        std::filesystem::current_path(startDirectory);
        std::filesystem::remove_all(directory);
        BacklogScreenTest::TearDown();
    }
    void touch(const std::string& name, bool executable = false) {
        std::ofstream(directory / name) << "text\r\n";
        if (executable) ::chmod((directory / name).c_str(), 0755);
    }
    static std::vector<std::string> items() {
        std::vector<std::string> texts;
        for (int i = 0; i < PopupList.itemCount; ++i)
            texts.emplace_back(PopupList.items[static_cast<std::size_t>(i)].view());
        return texts;
    }
};

// RUN.EXE, tool.com and Mixed.Exe drop out by extension in either case, script.sh by its execute
// permission. Capitals sort before small letters, so README precedes notes.txt.
TEST_F(FileSelectorTest, ListsDirectoriesAndTextFilesButNoProgramsOrDotFiles) {
    for (const char* name :
         {"CHAT.SEL", "notes.txt", "README", "RUN.EXE", "tool.com", "Mixed.Exe", ".hidden"})
        touch(name);
    touch("script.sh", true);
    std::filesystem::create_directory(directory / "sub");
    std::filesystem::create_directory(directory / ".config");

    buildSelectorList("title", {24, 30});
    EXPECT_EQ(items(), (std::vector<std::string>{sj("ドライブ切り換え"), ".. ", "CHAT SEL",
                                                 "README ", "notes txt", "sub "}));
    const FileSelectorRecord& selector = FileSelector;
    std::vector<int> directories;
    // The entry arrays count from 1 while PopupList.items counts from 0: items[1] is "..", which
    // is entry 2.
    for (int i = 1; i <= PopupList.itemCount; ++i)
        if (selector.entryIsDirectory[static_cast<std::size_t>(i)]) directories.push_back(i);
    EXPECT_EQ(directories, (std::vector<int>{2, 6}));
    // The stored name keeps its dot; the blank belongs to the shown text.
    EXPECT_EQ(selector.entryName[5].view(), "notes.txt");
    EXPECT_EQ(selector.entryName[2].view(), "..");
}

TEST_F(FileSelectorTest, TheRootHasNoParentEntry) {
    std::filesystem::current_path("/");
    buildSelectorList("/", {24, 30});
    for (const std::string& item : items()) EXPECT_NE(item, ".. ");
}

TEST_F(FileSelectorTest, AtMostSeventyNineEntriesBesideTheDriveChange) {
    // Starting at 100 gives the numbers three digits, so text order equals number order.
    for (int i = 0; i < 100; ++i) touch("file" + std::to_string(100 + i) + ".txt");
    buildSelectorList("title", {24, 30});
    EXPECT_EQ(PopupList.itemCount, SelectorItemsMax);
    EXPECT_EQ(items()[1], ".. ");
    // The drive change and ".." take two of the 80 places, which leaves 78 files: 100 to 177.
    EXPECT_EQ(items().back(), "file177 txt");
}

TEST(FileSelectorNames, ItemsReadNameBlankExtension) {
    // The last dot turns into the blank, and a name without one gets a blank at its end. ".." is
    // the exception and keeps both dots.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CHAT.SEL", "CHAT SEL"},   {"..", ".. "}, {"README", "README "}, {"a.tar.gz", "a.tar gz"},
        {"trailing.", "trailing "},
    };
    for (const auto& [name, item] : cases) EXPECT_EQ(selectorItem(name).view(), item) << name;
}

TEST(FileSelectorNames, LongDirectoriesAreShortenedInTheTitle) {
    const std::string midDots = "\xA5\xA5";
    EXPECT_EQ(selectorTitle("/tmp/").view(), "/tmp/");
    EXPECT_EQ(selectorTitle("/home/chat/ab/").view(), "/home/chat/ab/"); // 14 bytes
    // The path has 20 bytes, so its last 12 follow the two one-byte dots, again 14 in total.
    EXPECT_EQ(selectorTitle("/home/user/chat/log/").view(), midDots + "er/chat/log/");
    // A two-byte character across the cut is left out rather than split.
    std::string japanese = "/home/" + sj("日本語") + "/abcdefghi/";
    // The last 12 of 23 bytes would begin with the trail byte of the third character, so 11
    // remain. In the next case the cut falls just before that character, which stays whole.
    EXPECT_EQ(selectorTitle(japanese).view(), midDots + "/abcdefghi/");
    japanese = "/home/x" + sj("日本語") + "/abcdefgh/";
    EXPECT_EQ(selectorTitle(japanese).view(), midDots + sj("語") + "/abcdefgh/");
}

} // namespace
