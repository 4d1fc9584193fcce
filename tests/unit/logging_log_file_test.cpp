// The log file: its name by date, appending after the old end, the time
// stamps, the back-log block, which host lines are recorded, and stopping
// when the directory or the disk fails.
#include "traffic_test_support.h"

#include "services/clock.h"
#include "support/temporary_directory.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace chat3;
using namespace chat3::testing;

namespace {

class LogFileTest : public TrafficTest {
protected:
    void SetUp() override {
        TrafficTest::SetUp();
        directory_ = testing_support::makeTemporaryDirectory("chat3-log");
        ASSERT_FALSE(directory_.empty());
        EnvironmentRecord.logDirectory.assign(directory_ + "/");
    }
    void TearDown() override {
        TrafficTest::TearDown();
        std::filesystem::remove_all(directory_);
    }
    // The file of the day the log was opened on; the name comes from the
    // same clock the log used, so the test holds on any date.
    std::string logPath() const { return directory_ + "/" + LogFileName.str(); }
    std::string logContents() const {
        std::ifstream file(logPath(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string directory_;
};

const std::string Stamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

TEST(LogFileName, MonthIsOneHexDigit) {
    struct Case {
        int month, day;
        const char* name;
    };
    for (Case c : {Case{10, 9, "CB.A09"}, Case{12, 10, "CB.C10"}, Case{1, 31, "CB.131"},
                   Case{12, 5, "CB.C05"}, Case{9, 30, "CB.930"}})
        EXPECT_EQ(logFileNameFor(c.month, c.day).view(), c.name);
}

TEST_F(LogFileTest, TodaysFileWithStampsAndHostPieces) {
    EnvironmentRecord.timeMode = 1;
    openLog(0);
    ASSERT_EQ(LogOpen, 1);
    services::Date date = services::today();
    EXPECT_EQ(LogFileName.view(), logFileNameFor(date.month, date.day).view());
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += static_cast<char>('a' + i % 26);
    feedHost("[1:2:ABC]hi\r\n" + wide + "\n");
    closeLog();
    EXPECT_EQ(LogOpen, 0);
    std::regex expected("\\+--" + Stamp + "-->\r\n\\[1:2:ABC\\]hi\r\n" + wide.substr(0, 79) +
                        "\r\n" + wide.substr(79, 79) + "\r\n" + wide.substr(158) + "\r\n<--" +
                        Stamp + "--\\+\r\n");
    EXPECT_TRUE(std::regex_match(logContents(), expected)) << logContents();
}

TEST_F(LogFileTest, NoStampsWithoutBitZero) {
    for (uint16_t mode : {0, 2}) {
        EnvironmentRecord.timeMode = mode;
        openLog(0);
        feedHost("only host\n");
        writeLogLine("stamp");
        closeLog();
        // writeLogLine itself writes whatever it is given; it is the stamps that stay away.
        EXPECT_EQ(logContents(), "only host\r\nstamp\r\n") << mode;
        std::filesystem::remove(logPath());
    }
}

TEST_F(LogFileTest, AppendsAfterTheOldEndOverwritingTheEofMark) {
    openLog(0);
    closeLog();
    {
        std::ofstream old(logPath(), std::ios::binary | std::ios::trunc);
        old << "old line\r\n\x1a";
    }
    openLog(0);
    feedHost("new line\n");
    closeLog();
    EXPECT_EQ(logContents(), "old line\r\nnew line\r\n");
}

TEST_F(LogFileTest, RecordingSettingDecidesWhatIsLogged) {
    EnvironmentRecord.showCommands = 0;
    EnvironmentRecord.messageRecording = 1;
    openLog(0);
    feedHost("who|list[1]\n[1:2:ABC]hi\n");
    closeLog();
    EXPECT_EQ(logContents(), "[1:2:ABC]hi\r\n");
    EnvironmentRecord.messageRecording = 2;
    openLog(0);
    feedHost("who|list[1]\n");
    closeLog();
    EXPECT_EQ(logContents(), "[1:2:ABC]hi\r\nwho|list[1]\r\n");

    EnvironmentRecord.messageRecording = 0;
    openLog(0);
    EXPECT_EQ(LogOpen, 0);
}

TEST_F(LogFileTest, BacklogBlockOnlyWhenAnsweredWithEnter) {
    addBacklogLine(services::NormalAttribute, "first,  ");
    addBacklogLine(services::NormalAttribute, "");
    addBacklogLine(services::NormalAttribute, "third");
    services::PendingKey = 'n';
    openLog(1);
    closeLog();
    EXPECT_EQ(logContents(), "");
    services::PendingKey = 13;
    openLog(1);
    closeLog();
    EXPECT_EQ(logContents(), "+--back log-->\r\nfirst\r\n\r\nthird\r\n");
}

TEST_F(LogFileTest, EmptyRingAsksNothing) {
    services::PendingKey = 13;
    openLog(1);
    EXPECT_EQ(services::PendingKey, 13); // the key was never read
    services::PendingKey = 0;
    closeLog();
    EXPECT_EQ(logContents(), "");
}

TEST_F(LogFileTest, MissingDirectoryMeansNoLog) {
    EnvironmentRecord.logDirectory.assign(directory_ + "/missing/");
    BellCounter counter; // the alert box rings
    openLog(0);
    EXPECT_EQ(counter.bells(), 1);
    EXPECT_EQ(LogOpen, 0);
    feedHost("still shown\n");
    EXPECT_EQ(trimmedRow(21), "still shown");
}

TEST_F(LogFileTest, ReadOnlyDirectoryMeansNoLog) {
    // Root writes into a directory without write permission, but not into
    // /proc, which no one can create files in.
    bool root = geteuid() == 0;
    if (root)
        EnvironmentRecord.logDirectory.assign("/proc/");
    else
        chmod(directory_.c_str(), 0555);
    openLog(0);
    if (!root) chmod(directory_.c_str(), 0755);
    EXPECT_EQ(LogOpen, 0);
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + LogFileName.str()));
}

TEST_F(LogFileTest, WriteErrorStopsTheRecording) {
    openLog(0);
    ASSERT_EQ(LogOpen, 1);
    feedHost("fits\n");
    // Host lines wait in the log's buffer until the ring runs dry.
    flushLog();
    // The file may not grow any more: the next write fails.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = std::filesystem::file_size(logPath());
    setrlimit(RLIMIT_FSIZE, &limit);
    BellCounter counter;
    feedHost("too much\n");
    flushLog();
    int bells = counter.bells();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(bells, 1); // "記録を中止します"
    EXPECT_EQ(LogOpen, 0);
    feedHost("after\n");
    EXPECT_EQ(trimmedRow(21), "after");
    EXPECT_EQ(logContents(), "fits\r\n");
}

} // namespace
