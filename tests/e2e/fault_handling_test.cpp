// Faults from outside while the chat runs: a full disk under the log, a log
// directory that cannot take files, the line hung up in the middle of a line,
// SIGHUP and SIGTERM during a flood, resizing during a flood and a long flood
// with memory staying bounded. In each case nothing the user had is lost.
#include "traffic_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

std::string floodLine(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "[12:34:S%02d]flood line %06d", n % 30, n);
    return text;
}

// Sends the lines in small batches and lets the terminal be read between
// them, so neither side waits for the other.
void sendFlood(Chat3Run& chat, int first, int count, const std::function<void(int)>& between = {}) {
    std::string batch;
    for (int n = first; n < first + count; ++n) {
        batch += floodLine(n) + "\r\n";
        if ((n - first) % 50 == 49 || n == first + count - 1) {
            chat.sendHostBytes(batch);
            batch.clear();
            chat.pump();
            if (between) between(n);
        }
    }
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct FaultRun {
    std::time_t started = std::time(nullptr);
    Chat3Run chat{withLocalTime()};
    explicit FaultRun(const TrafficSettings& settings = {}) { writeSettings(chat, settings); }
    std::string logName() const { return logFileNameFor(started); }
};

// The file size limit of a running process, as `prlimit --fsize` sets it.
bool limitFileSize(pid_t pid, rlim_t bytes) {
    rlimit limit{};
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = bytes;
    return prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

TEST(Faults, AFullDiskStopsTheLogAndTheChatGoesOn) {
    FaultRun run;
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForChatScreen());
    // From here on the log cannot grow, as on a full disk.
    std::string log = run.chat.directory() + "/" + run.logName();
    ASSERT_TRUE(fs::exists(log));
    ASSERT_TRUE(limitFileSize(run.chat.pid(), fs::file_size(log)));
    sendFlood(run.chat, 0, 60);
    ASSERT_TRUE(run.chat.waitForScreenContains("記録を中止します"));
    EXPECT_TRUE(waitForAreaRow(run.chat, 21, floodLine(59)));
    run.chat.type("line 000000");
    EXPECT_TRUE(run.chat.waitForTextAt(22, 7, "line 000000"));
    // Reported once: the recording stopped instead of failing line by line.
    const std::string& output = run.chat.rawOutput();
    size_t first = output.find("記録を中止します");
    EXPECT_EQ(output.find("記録を中止します", first + 1), std::string::npos);
    // What the log could not keep is still in the back-scroll ring: search finds the first line.
    run.chat.key(Key::F5);
    EXPECT_TRUE(run.chat.waitFor(
        [&] { return viewOpen(run.chat) && areaRow(run.chat, 1) == floodLine(0); }));
    run.chat.key(Key::Escape);
    ASSERT_TRUE(run.chat.waitFor([&] { return !viewOpen(run.chat); }));
    // The settings go into a disk that has room again.
    ASSERT_TRUE(limitFileSize(run.chat.pid(), RLIM_INFINITY));
    int code = -1;
    ASSERT_TRUE(exitNormally(run.chat, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(run.chat.fileExists("CHAT.ENV"));
}

TEST(Faults, ALogDirectoryThatTakesNoFilesIsReportedAndTheChatGoesOn) {
    FaultRun run;
    std::string directory = run.chat.directory() + "/logs";
    fs::create_directory(directory);
    chmod(directory.c_str(), 0555);
    // The superuser writes into any directory; a read-only file system it cannot.
    if (access(directory.c_str(), W_OK) == 0) directory = "/sys";
    std::string image = settingsImage(run.chat.directory(), TrafficSettings{});
    std::string path = toShiftJis(directory + "/");
    image[0x016] = static_cast<char>(path.size());
    image[0x017] = 0;
    image.replace(0x01A, path.size(), path);
    run.chat.writeRawFile("CHAT.ENV", image);
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForScreenContains("記録ファイルが作れません"));
    ASSERT_TRUE(run.chat.waitForChatScreen());
    run.chat.sendHostLine("[12:34:ABC]shown without a log");
    EXPECT_TRUE(waitForAreaRow(run.chat, 21, "[12:34:ABC]shown without a log"));
    int code = -1;
    ASSERT_TRUE(exitNormally(run.chat, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(run.chat.fileExists(run.logName()));
    chmod((run.chat.directory() + "/logs").c_str(), 0755);
}

TEST(Faults, TheLineHungUpInTheMiddleOfALineKeepsWhatCameBefore) {
    FaultRun run;
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForChatScreen());
    run.chat.sendHostLine("[12:34:ABC]complete line");
    run.chat.sendHostBytes(toShiftJis("[12:34:ABC]half a li"));
    ASSERT_TRUE(waitForAreaRow(run.chat, 21, "[12:34:ABC]complete line"));
    run.chat.hangUpHost();
    ASSERT_TRUE(run.chat.waitForScreenContains("回線が切断されました"));
    ASSERT_TRUE(run.chat.waitFor([&] { return !run.chat.screenContains("回線が切断されました"); }));
    // The unfinished line ends with the line: it stays in sight where it stood and is logged
    // as a whole line of its own, before the notice.
    EXPECT_TRUE(waitForAreaRow(run.chat, 20, "[12:34:ABC]complete line"));
    EXPECT_TRUE(waitForAreaRow(run.chat, 21, "[12:34:ABC]half a li"));
    run.chat.type("typing goes on");
    EXPECT_TRUE(run.chat.waitForTextAt(22, 7, "typing goes on"));
    run.chat.key(Key::Backspace);
    int code = -1;
    ASSERT_TRUE(exitNormally(run.chat, code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> log = logLines(logOfRun(run.chat, run.started));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(isClosingStamp(log.back()));
    EXPECT_EQ(remarks(log),
              (std::vector<std::string>{"[12:34:ABC]complete line", "[12:34:ABC]half a li"}));
}

// SIGHUP (the terminal closed) and SIGTERM (the system going down) in the middle of a flood.
class SignalDuringFlood : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringFlood, EndsInOrderWithTheLogAndSettingsSaved) {
    FaultRun run;
    run.chat.writeTextFile("CHAT.MES", "よろしくお願いします\nまたね\n");
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForChatScreen());
    // What is found afterwards was written at the end.
    run.chat.removeFile("CHAT.ENV");
    run.chat.removeFile("CHAT.MES");
    sendFlood(run.chat, 0, 1000);
    ASSERT_TRUE(waitForAreaRow(run.chat, 21, floodLine(999)));
    // The signal arrives while more of the flood is still on its way in.
    std::string more;
    for (int n = 1000; n < 3000; ++n) more += floodLine(n) + "\r\n";
    run.chat.sendHostBytes(more);
    run.chat.sendSignal(GetParam());
    int code = -1;
    ASSERT_TRUE(run.chat.waitForExit(code));
    EXPECT_EQ(code, 0);

    std::vector<std::string> log = logLines(logOfRun(run.chat, run.started));
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(isOpeningStamp(log.front()));
    EXPECT_TRUE(isClosingStamp(log.back()));
    // Every line up to the last one on the screen, in order, none missing or cut.
    std::vector<std::string> lines = remarks(log);
    ASSERT_GE(lines.size(), 1000u);
    for (size_t n = 0; n < lines.size(); ++n) ASSERT_EQ(lines[n], floodLine(static_cast<int>(n)));

    ASSERT_TRUE(run.chat.fileExists("CHAT.ENV"));
    EXPECT_EQ(run.chat.readRawFile("CHAT.ENV").size(), 512u);
    ASSERT_TRUE(run.chat.fileExists("CHAT.MES"));
    EXPECT_EQ(run.chat.readTextFile("CHAT.MES"), "よろしくお願いします\r\nまたね\r\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalDuringFlood, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGHUP ? "SIGHUP" : "SIGTERM";
                         });

TEST(Faults, ResizingDuringAFloodLosesNothing) {
    FaultRun run;
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForChatScreen());
    const std::vector<std::pair<int, int>> sizes = {{30, 100}, {20, 60}, {25, 80},  {40, 132},
                                                    {24, 80},  {25, 81}, {50, 200}, {25, 80}};
    size_t next = 0;
    const int count = 800;
    sendFlood(run.chat, 0, count, [&](int) {
        auto [rows, columns] = sizes[next++ % sizes.size()];
        run.chat.resize(rows, columns);
    });
    run.chat.resize(25, 80);
    // The screen comes back whole, with the last lines where they belong.
    ASSERT_TRUE(waitForAreaRow(run.chat, 21, floodLine(count - 1)));
    EXPECT_EQ(areaRow(run.chat, 20), floodLine(count - 2));
    EXPECT_TRUE(run.chat.waitForChatScreen());
    int code = -1;
    ASSERT_TRUE(exitNormally(run.chat, code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines = remarks(logLines(logOfRun(run.chat, run.started)));
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) ASSERT_EQ(lines[static_cast<size_t>(n)], floodLine(n));
}

// A long flood: the resident memory stays where it was after the first lines. The size is
// CHAT3_FLOOD_BYTES (default 4 MB; a gigabyte is a run of its own, not for every test run).
TEST(Faults, MemoryStaysBoundedDuringALongFlood) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine; measured without it";
#endif
    double wanted = 4e6;
    if (const char* bytes = std::getenv("CHAT3_FLOOD_BYTES")) wanted = std::atof(bytes);
    TrafficSettings settings;
    settings.messageRecording = 0; // the log would only fill the disk
    FaultRun run(settings);
    run.chat.start();
    ASSERT_TRUE(run.chat.waitForChatScreen());
    const int lineBytes = static_cast<int>(floodLine(0).size()) + 2;
    const long count = static_cast<long>(wanted / lineBytes);
    long afterWarmUp = 0, highest = 0;
    const long chunk = 2000;
    for (long first = 0; first < count; first += chunk) {
        sendFlood(run.chat, static_cast<int>(first % 1000000), static_cast<int>(chunk));
        long rss = residentKilobytes(run.chat.pid());
        ASSERT_GT(rss, 0);
        if (first < 5 * chunk)
            afterWarmUp = std::max(afterWarmUp, rss);
        else
            highest = std::max(highest, rss);
    }
    sendFlood(run.chat, 999999, 1);
    ASSERT_TRUE(waitForAreaRow(run.chat, 21, floodLine(999999), 30000ms));
    highest = std::max(highest, residentKilobytes(run.chat.pid()));
    RecordProperty("rss_after_warm_up_kb", std::to_string(afterWarmUp));
    RecordProperty("rss_highest_kb", std::to_string(highest));
    std::fprintf(stderr, "flood of %ld lines: resident %ld kB after warm-up, at most %ld kB\n",
                 count, afterWarmUp, highest);
    EXPECT_LE(highest, afterWarmUp + 512) << "memory grew during the flood";
    EXPECT_LT(highest, 8 * 1024);
    int code = -1;
    ASSERT_TRUE(exitNormally(run.chat, code));
}

} // namespace
} // namespace chat3::e2e
