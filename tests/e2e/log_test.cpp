// The log file seen end to end: named for today, time stamps at opening and closing only with
// the time-stamp bit of /T, an earlier file of the same day continued after its last line, the
// stamp written however the program is ended in order, and the back-scroll ring copied in.

#include "traffic_support.h"
#include "windows_fixture.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

long secondsOfDay(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
}

// "+--12:34:56-->" -> seconds since midnight.
long stampSeconds(const std::string& stamp) {
    return std::stol(stamp.substr(3, 2)) * 3600 + std::stol(stamp.substr(6, 2)) * 60 +
           std::stol(stamp.substr(9, 2));
}

struct TimeModeCase {
    const char* option;
    bool stamps;
};

const TimeModeCase TimeModeCases[] = {
    {"/T0", false},
    {"/T1", true},
    {"/T2", false},
    {"/T3", true},
};

TEST(Log, TodaysFileHoldsTheLinesWithStampsOnlyWhenTheTimeModeAsksForThem) {
    for (const TimeModeCase& c : TimeModeCases) {
        SCOPED_TRACE(c.option);
        Chat3Options options = withLocalTime();
        options.arguments = {c.option};
        Chat3Run chat(options);
        writeSettings(chat, {}); // no reset notice to wait for
        std::time_t started = std::time(nullptr);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        chat.sendHostLine("[12:34:ABC]こんにちは");
        chat.sendHostLine("*** notice ***");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, "*** notice ***"));
        int code = -1;
        ASSERT_TRUE(exitNormally(chat, code));
        EXPECT_EQ(code, 0);
        // Read as the program reads the time of day: time() runs on a coarse clock that
        // turns to the next second a few milliseconds late.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::time_t ended = now.tv_sec;

        std::string name = logFileNameFor(started);
        ASSERT_TRUE(chat.fileExists(name)) << name;
        std::vector<std::string> lines = withoutIntervalStamps(logLines(chat.readTextFile(name)));
        std::vector<std::string> host = {"[12:34:ABC]こんにちは", "*** notice ***"};
        if (!c.stamps) {
            EXPECT_EQ(lines, host);
            continue;
        }
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(isOpeningStamp(lines[0])) << lines[0];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3), host);
        EXPECT_TRUE(isClosingStamp(lines[3])) << lines[3];
        // The stamps carry the local time of the run (unless it passed midnight).
        if (secondsOfDay(ended) >= secondsOfDay(started)) {
            EXPECT_GE(stampSeconds(lines[0]), secondsOfDay(started));
            EXPECT_LE(stampSeconds(lines[0]), stampSeconds(lines[3]));
            EXPECT_LE(stampSeconds(lines[3]), secondsOfDay(ended));
        }
    }
}

struct EarlierFileCase {
    const char* name;
    std::string stored; // the file as an earlier run (or another program) left it
    std::string kept;   // what stays of it in front of the new lines
};

const EarlierFileCase EarlierFileCases[] = {
    {"end-of-file mark", "earlier line\r\n\x1a", "earlier line\r\n"},
    {"marks and NULs", std::string("earlier line\r\n\x1a\x1a\0\0", 18), "earlier line\r\n"},
    {"plain CR LF", "earlier line\r\n", "earlier line\r\n"},
};

TEST(Log, EarlierFileOfTheDayIsContinuedAfterItsLastLine) {
    for (const EarlierFileCase& c : EarlierFileCases) {
        SCOPED_TRACE(c.name);
        Chat3Options options = withLocalTime();
        options.arguments = {"/T1"};
        Chat3Run chat(options);
        writeSettings(chat, {}); // no reset notice to wait for
        std::time_t started = std::time(nullptr);
        std::string name = logFileNameFor(started);
        chat.writeRawFile(name, c.stored);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        chat.sendHostLine("[12:34:ABC]new line");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]new line"));
        int code = -1;
        ASSERT_TRUE(exitNormally(chat, code));

        std::string log = chat.readRawFile(name);
        ASSERT_TRUE(log.starts_with(c.kept)) << log;
        std::vector<std::string> added =
            withoutIntervalStamps(logLines(std::string_view(log).substr(c.kept.size())));
        ASSERT_EQ(added.size(), 3u) << log;
        EXPECT_TRUE(isOpeningStamp(added[0])) << added[0];
        EXPECT_EQ(added[1], "[12:34:ABC]new line");
        EXPECT_TRUE(isClosingStamp(added[2])) << added[2];
        EXPECT_TRUE(log.ends_with("--+\r\n"));
        EXPECT_EQ(log.find('\x1a'), std::string::npos);
        EXPECT_EQ(log.find('\0'), std::string::npos);
    }
}

// Ending the program by a signal from the system is an orderly end too: the log gets its
// closing stamp.
TEST(Log, TerminationBySignalClosesTheLogWithItsStamp) {
    Chat3Options options = withLocalTime();
    options.arguments = {"/T1"};
    Chat3Run chat(options);
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]last words");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]last words"));
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines = withoutIntervalStamps(logLines(logOfRun(chat, started)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[12:34:ABC]last words");
    EXPECT_TRUE(isClosingStamp(lines[2])) << lines[2];
}

struct BacklogAnswerCase {
    const char* name;
    const char* answer; // the key pressed at the question
    bool copied;
};

void PrintTo(const BacklogAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// Switching recording back on offers to copy the back-scroll ring into the log: CR copies it
// under its heading, blank lines in between included; any other key copies nothing at all.
class LogBacklog : public WindowsFixture, public testing::WithParamInterface<BacklogAnswerCase> {
protected:
    void chooseRecording(std::string_view item) {
        ASSERT_TRUE(openList(Key::F9, Shift, "環境変更"));
        choose("環境変更", "ログ記録");
        ASSERT_TRUE(waitForList("メッセージ記録"));
        choose("メッセージ記録", item);
        ASSERT_TRUE(waitForListGone("メッセージ記録"));
    }
    void leaveMenu() {
        ASSERT_TRUE(waitForList("環境変更"));
        chat.key(Key::Escape);
        ASSERT_TRUE(waitForListGone("環境変更"));
    }
    // The day's log, whatever the day: the only CB.* file of the directory.
    std::string log() const {
        for (const auto& entry : std::filesystem::directory_iterator(chat.directory()))
            if (entry.path().filename().string().starts_with("CB."))
                return chat.readTextFile(entry.path().filename().string());
        return "";
    }
};

const BacklogAnswerCase BacklogAnswerCases[] = {
    {"Cr", "\r", true},
    {"OtherKey", "n", false},
};

TEST_P(LogBacklog, RecordingSwitchedOnAgainOffersTheRing) {
    const BacklogAnswerCase& c = GetParam();
    writeSettings(chat, {});
    startChat();
    for (const char* line : {"[12:00:A]one", "   ", "[12:00:A]two"}) chat.sendHostLine(line);
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:A]two"));

    chooseRecording("記 録 し な い");
    leaveMenu();
    chooseRecording("メッセージのみ");
    ASSERT_TRUE(chat.waitForScreenContains("バックログを記録しますか(CR=yes,他=no)"));
    chat.type(c.answer);
    leaveMenu();
    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));

    std::vector<std::string> lines = withoutIntervalStamps(logLines(log()));
    std::vector<std::string> hostLines = {"[12:00:A]one", "   ", "[12:00:A]two"};
    ASSERT_GE(lines.size(), 7u) << log();
    EXPECT_TRUE(isOpeningStamp(lines[0]));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4), hostLines);
    EXPECT_TRUE(isClosingStamp(lines[4])); // recording switched off
    std::vector<std::string> reopened(lines.begin() + 5, lines.end());
    std::vector<std::string> expected;
    if (c.copied) expected = {"+--back log-->", "[12:00:A]one", "", "[12:00:A]two"};
    ASSERT_EQ(reopened.size(), expected.size() + 2) << log();
    EXPECT_EQ(std::vector<std::string>(reopened.begin(), reopened.end() - 2), expected);
    EXPECT_TRUE(isOpeningStamp(reopened[reopened.size() - 2]));
    EXPECT_TRUE(isClosingStamp(reopened.back()));
}

INSTANTIATE_TEST_SUITE_P(Log, LogBacklog, testing::ValuesIn(BacklogAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

enum class AfterBurst { Sleeps, HangsUp, Terminated };

struct BurstCase {
    const char* name;
    int lines;
    AfterBurst after;
};

void PrintTo(const BurstCase& c, std::ostream* out) {
    *out << c.name;
}

// A burst of short remarks, from one line to many frames' worth.
const BurstCase BurstCases[] = {
    {"OneLineThenSleep", 1, AfterBurst::Sleeps},
    {"UnderFourKilobytesThenSleep", 100, AfterBurst::Sleeps},
    {"ManyFramesThenSleep", 3000, AfterBurst::Sleeps},
    {"OneLineThenHangUp", 1, AfterBurst::HangsUp},
    {"ManyFramesThenHangUp", 3000, AfterBurst::HangsUp},
    {"FewLinesThenSignal", 40, AfterBurst::Terminated},
};

class LogBurst : public testing::TestWithParam<BurstCase> {};

// The log's lines wait for the frame that shows them, and only that long:
// when the program goes to sleep, when the line hangs up and at the orderly
// end every line is on disk, whole and in order, while the program still runs
// (or, ended by a signal, after it).
TEST_P(LogBurst, EveryLineReachesTheDiskWholeAndInOrder) {
    const BurstCase& c = GetParam();
    Chat3Options options = withLocalTime();
    options.arguments = {"/T0"};
    Chat3Run chat(options);
    writeSettings(chat, {});
    std::time_t started = std::time(nullptr);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    std::vector<std::string> sent;
    std::string burst;
    for (int i = 0; i < c.lines; ++i) {
        sent.push_back("[20:13:hanako" + std::to_string(i % 30) + "]今日は寒いですね" +
                       std::to_string(i));
        burst += toShiftJis(sent.back()) + "\r\n";
    }
    chat.sendHostBytes(burst);
    auto logged = [&] { return withoutIntervalStamps(logLines(logOfRun(chat, started))); };
    if (c.after == AfterBurst::Terminated) {
        chat.sendSignal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(chat.waitForExit(code));
        EXPECT_EQ(logged(), sent);
        return;
    }
    ASSERT_TRUE(chat.waitForScreenContains(sent.back(), 20000ms));
    if (c.after == AfterBurst::HangsUp) {
        chat.hangUpHost();
        ASSERT_TRUE(chat.waitForScreenContains("回線が切断されました", 20000ms));
    }
    EXPECT_TRUE(chat.waitFor([&] { return logged() == sent; }, 20000ms))
        << logged().size() << " of " << sent.size() << " lines in the log";
    // Still running: the lines came with their frames, not with an end.
    int code = -1;
    EXPECT_FALSE(chat.waitForExit(code, 100ms));
}

INSTANTIATE_TEST_SUITE_P(Log, LogBurst, testing::ValuesIn(BurstCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
