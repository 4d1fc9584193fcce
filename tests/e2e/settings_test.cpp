// The settings as a user meets them from outside: the usage text, the command-line options and
// their errors, and CHAT.ENV as it is written at the first start, carried into later runs and
// reset by /I, read back byte by byte after the program has ended.

#include "environment_record.h"
#include "harness.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace chat3::e2e {
namespace {

// The orderly end that saves the settings, as when the terminal is closed.

// Waits for the chat screen, noting whether the announcement of a reset showed on the way.
testing::AssertionResult waitForChatScreenNotingReset(Chat3Run& chat, bool& announced) {
    announced = false;
    auto up = chat.waitFor(
        [&] {
            announced = announced || chat.screenContains("環境を初期化しました");
            return chat.textAt(22, 1, "入力＞") && chat.cursor().row == 22 && chat.cursorVisible();
        },
        DefaultTimeout, "the chat screen");
    announced = announced || chat.screenContains("環境を初期化しました");
    return up;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// ---------------------------------------------------------------------------------------------
// The usage text

const char* const UsageLines[] = {
    "/I n　　　　　初期化 n はポート番号 1～2",
    "/E ﾊﾟｽ名　　　環境ファイル(CHAT.ENV)パス指定",
    "/K1 　　　　　ＦＥＰコントロール可",
    "/K0 　　　　　同・抑止",
    "/A1 　　　　　A～T でウインド項目選択可",
    "/A0 　　　　　同・抑止",
    "/T3 　　　　　経過時間表示、時刻記録",
    "/T2 　　　　　経過時間表示",
    "/T1 　　　　　時刻記録",
    "/T0 　　　　　どちらもしない",
    "/B0 　　　　　バックログ行数(最大799)",
};

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(SettingsUsage, PrintsTheUsageExactlyAndTouchesNothing) {
    Chat3Options options;
    options.arguments = GetParam().arguments;
    Chat3Run chat(options);
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    // The terminal's output processing turns each LF the program writes into CR LF, so the
    // program's CR LF arrives as CR CR LF.
    std::string expected;
    for (const char* line : UsageLines) expected += std::string("\r\r\n") + line;
    expected += "\r\r\n";
    // Every byte the program wrote: the text in UTF-8 and nothing else, no mode switches.
    EXPECT_EQ(chat.rawOutput(), expected);
    EXPECT_FALSE(chat.altScreen());
    // Each description starts at column 15 (the full-width blanks line them up).
    int first = chat.findRow("/I n");
    ASSERT_GT(first, 0) << chat.dump();
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(UsageLines[i]);
        EXPECT_NE(chat.text(first + i, 15, 1), " ") << chat.dump();
    }
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsUsage,
                         testing::Values(UsageCase{"SlashQuestionMark", {"/?"}},
                                         UsageCase{"AfterAnOption", {"/I1", "?"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Options that end the program before the chat screen

struct OptionErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const OptionErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsOptionError : public testing::TestWithParam<OptionErrorCase> {};

TEST_P(SettingsOptionError, EndsWithItsMessageAndExitCodeOne) {
    Chat3Options options;
    options.arguments = GetParam().arguments;
    Chat3Run chat(options);
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(chat.screenContains(GetParam().message)) << chat.dump();
    EXPECT_FALSE(chat.altScreen());
    EXPECT_TRUE(chat.cursorVisible());
    EXPECT_FALSE(chat.fileExists("CHAT.ENV")); // nothing was loaded, so nothing is saved
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsOptionError,
    testing::Values(
        OptionErrorCase{"BacklogAbove799", {"/B800"}, "/B800：パラメータが異常です。"},
        OptionErrorCase{"NegativeTimeMode", {"/T-1"}, "/T-1：パラメータが異常です。"},
        OptionErrorCase{"TimeModeFour", {"/T4"}, "/T4：パラメータが異常です。"},
        OptionErrorCase{"BacklogWithoutNumber", {"/B"}, "/B：パラメータが異常です。"},
        OptionErrorCase{"PortZero", {"/I0"}, "/I0：パラメータが異常です。"},
        OptionErrorCase{"PortThree", {"/I", "3"}, "/I3：パラメータが異常です。"},
        OptionErrorCase{"NotANumber", {"/Kx"}, "/KX：パラメータが異常です。"},
        OptionErrorCase{"UnknownOption", {"/Q"}, "/Q：パラメータが異常です。"},
        OptionErrorCase{
            "EnvironmentWithoutPath", {"/E"}, "環境パスが有りません：パラメータが異常です。"},
        OptionErrorCase{"EnvironmentMissing",
                        {"/E", "/nonexistent-chat3-directory"},
                        "環境ファイルのパスが書き込み禁止です。"},
        // Even root cannot create a file here.
        OptionErrorCase{"EnvironmentNotWritable",
                        {"/E", "/proc/self"},
                        "環境ファイルのパスが書き込み禁止です。"},
        OptionErrorCase{
            "HandleWordTooLong", {"/H", "abcdefghijk"}, "abcdefghijk：パラメータが異常です。"},
        OptionErrorCase{
            "HandleLastWordTooShort", {"/H", "[:]", "x"}, "[:] x：パラメータが異常です。"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// CHAT.ENV

TEST(SettingsEnvironment, FirstStartAnnouncesAndWritesTheDefaults) {
    Chat3Run chat;
    ASSERT_FALSE(chat.fileExists("CHAT.ENV"));
    chat.start();
    ASSERT_TRUE(chat.waitForScreenContains("環境を初期化しました"));
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(endBySignal(chat));
    std::string record = chat.readRawFile("CHAT.ENV");
    ASSERT_EQ(record.size(), RecordSize);

    struct Field {
        size_t offset;
        unsigned value;
        const char* name;
    };
    const Field words[] = {
        {0x000, 0, "serialPort"},       {0x002, 0, "lineSpeed"},
        {0x004, 0, "mouseEnabled"},     {0x006, 1, "showCommands"},
        {0x008, 2, "receiveBell"},      {0x00A, 1, "honorific"},
        {0x00C, 2, "messageRecording"}, {0x00E, 1, "autoRegister"},
        {0x010, 1, "monochromeScreen"}, {0x012, 0, "letterSelection"},
        {0x014, 0, "fepControl"},       {0x12A, 2, "handlePatternIndex"},
        {0x12C, 3, "timeMode"},         {0x12E, 1, "echoSetting"},
        {0x130, 200, "backlogLines"},   {0x132, 1, "highlightOwnAddressed"},
        {0x1B5, 0, "sendOnSelect"},
    };
    for (const Field& field : words) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(word(record, field.offset), field.value);
    }
    std::string directory = programDirectory(chat);
    EXPECT_EQ(text(record, LogDirectory), directory);
    EXPECT_EQ(text(record, SelectionFile), directory + "CHAT.SEL");
    EXPECT_EQ(text(record, HandlePatternList), "(,) [::] ～<>");
    EXPECT_EQ(text(record, HandlePattern), "[::]"); // pattern 2 of the list
    EXPECT_EQ(record.substr(0x134, 0x1B5 - 0x134), std::string(0x1B5 - 0x134, '\0'));
    EXPECT_EQ(record.substr(0x1B7), std::string(RecordSize - 0x1B7, '\0'));
}

// The record as written goes through a run unchanged, reserved bytes included, and without the
// announcement of a reset.
TEST(SettingsEnvironment, ALoadedRecordIsWrittenBackUnchanged) {
    Chat3Run chat;
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, ReceiveBell, 0);
    setWord(record, BacklogLines, 321);
    record[0x150] = 0x5A; // reserved, kept as loaded
    record[0x1F0] = 0x11;
    chat.writeRawFile("CHAT.ENV", record);
    chat.start();
    bool announced = true;
    ASSERT_TRUE(waitForChatScreenNotingReset(chat, announced));
    EXPECT_FALSE(announced);
    ASSERT_TRUE(endBySignal(chat));
    EXPECT_EQ(chat.readRawFile("CHAT.ENV"), record);
}

// A start that ends before the defaults are filled in must not leave an all-zero record
// behind, which the next start would take for the user's settings.
TEST(SettingsEnvironment, FailedFirstStartWritesNoZeroRecord) {
    Chat3Run chat;
    chat.removeFile("CHAT3.KEY");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(chat.screenContains("キー定義ファイルが有りません。")) << chat.dump();
    if (chat.fileExists("CHAT.ENV")) {
        std::string record = chat.readRawFile("CHAT.ENV");
        EXPECT_NE(record, std::string(record.size(), '\0'));
        EXPECT_EQ(word(record, BacklogLines), 200u);
        EXPECT_EQ(text(record, HandlePatternList), "(,) [::] ～<>");
    }
}

struct StoredOptionCase {
    const char* name;
    std::vector<std::string> arguments;
    size_t offset;
    unsigned value;
};

void PrintTo(const StoredOptionCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsStoredOption : public testing::TestWithParam<StoredOptionCase> {};

TEST_P(SettingsStoredOption, IsSavedInTheRecord) {
    Chat3Options options;
    options.arguments = GetParam().arguments;
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(endBySignal(chat));
    std::string record = chat.readRawFile("CHAT.ENV");
    ASSERT_EQ(record.size(), RecordSize);
    EXPECT_EQ(word(record, GetParam().offset), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsStoredOption,
    testing::Values(StoredOptionCase{"BacklogBelow25Gives25", {"/B10"}, BacklogLines, 25},
                    StoredOptionCase{"BacklogZeroGives25", {"/B0"}, BacklogLines, 25},
                    StoredOptionCase{"BacklogMaximum", {"/B799"}, BacklogLines, 799},
                    StoredOptionCase{"BacklogAsNextField", {"/B", "300"}, BacklogLines, 300},
                    StoredOptionCase{"BacklogFullWidthDigits", {"/B３００"}, BacklogLines, 300},
                    StoredOptionCase{"TimeModeLowerCase", {"/t1"}, TimeMode, 1},
                    StoredOptionCase{"TimeModeZero", {"/T0"}, TimeMode, 0},
                    StoredOptionCase{"FepControl", {"/K1"}, FepControl, 1},
                    StoredOptionCase{"LetterSelection", {"/A1"}, LetterSelection, 1},
                    StoredOptionCase{"SeveralInOneField", {"/T2", "/A1"}, TimeMode, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings live in the /E directory: given once, an option stays in effect in later runs;
// /I2 starts again from the defaults with the second port, whose line is then the one used.
TEST(SettingsEnvironment, OptionsPersistAndSlashI2ResetsToTheSecondPort) {
    ScratchDirectory settings;
    const std::string settingsDirectory = settings.path() + "/";
    {
        Chat3Options options;
        options.arguments = {"/E", settings.path(), "/B300", "/T1"};
        Chat3Run chat(options);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        ASSERT_TRUE(endBySignal(chat));
        EXPECT_FALSE(chat.fileExists("CHAT.ENV")); // not beside the program
    }
    std::string first = readFile(settingsDirectory + "CHAT.ENV");
    ASSERT_EQ(first.size(), RecordSize);
    EXPECT_EQ(word(first, BacklogLines), 300u);
    EXPECT_EQ(word(first, TimeMode), 1u);
    {
        Chat3Options options;
        options.arguments = {"/E", settingsDirectory};
        Chat3Run chat(options);
        chat.start();
        bool announced = true;
        ASSERT_TRUE(waitForChatScreenNotingReset(chat, announced));
        EXPECT_FALSE(announced);
        ASSERT_TRUE(endBySignal(chat));
    }
    std::string second = readFile(settingsDirectory + "CHAT.ENV");
    EXPECT_EQ(word(second, BacklogLines), 300u);
    EXPECT_EQ(word(second, TimeMode), 1u);

    HostLine secondPort;
    {
        Chat3Options options;
        options.arguments = {"/E", settingsDirectory, "/I2"};
        options.environment = {"CHAT3_PORT1=" + secondPort.devicePath()};
        Chat3Run chat(options);
        std::string sentOnSecondPort;
        chat.watch(secondPort.masterFd(),
                   [&](std::string_view bytes) { sentOnSecondPort.append(bytes); });
        chat.start();
        ASSERT_TRUE(chat.waitForScreenContains("環境を初期化しました"));
        ASSERT_TRUE(chat.waitForChatScreen());
        chat.type("via port two");
        chat.key(Key::Enter);
        ASSERT_TRUE(chat.waitFor(
            [&] { return sentOnSecondPort.find("via port two\r") != std::string::npos; },
            DefaultTimeout, "the line on the second port"));
        EXPECT_EQ(chat.host().allReceived(), "");
        ASSERT_TRUE(endBySignal(chat));
        chat.unwatch(secondPort.masterFd());
    }
    std::string reset = readFile(settingsDirectory + "CHAT.ENV");
    EXPECT_EQ(word(reset, SerialPort), 1u);
    EXPECT_EQ(word(reset, BacklogLines), 200u);
    EXPECT_EQ(word(reset, TimeMode), 3u);
}

// /H takes the rest of the command line, other options included.
struct HandleOptionCase {
    const char* name;
    std::vector<std::string> arguments;
    bool resets;
    const char* patternList;
};

void PrintTo(const HandleOptionCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsHandleOption : public testing::TestWithParam<HandleOptionCase> {};

TEST_P(SettingsHandleOption, AppendsToThePatternList) {
    Chat3Options options;
    options.arguments = GetParam().arguments;
    Chat3Run chat(options);
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, ReceiveBell, 0); // not the default: shows whether the record was reset
    setWord(record, SerialPort, 0);
    chat.writeRawFile("CHAT.ENV", record);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(endBySignal(chat));
    std::string saved = chat.readRawFile("CHAT.ENV");
    EXPECT_EQ(text(saved, HandlePatternList), GetParam().patternList);
    EXPECT_EQ(word(saved, ReceiveBell), GetParam().resets ? 2u : 0u);
    EXPECT_EQ(word(saved, SerialPort), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsHandleOption,
    testing::Values(
        HandleOptionCase{"AfterAReset", {"/I1", "/H", "[:]"}, true, "(,) [::] ～<> [:]"},
        HandleOptionCase{
            "SwallowsLaterOptions", {"/H", "[:]", "/I1"}, false, "(,) [::] ～<> [:] /I1"},
        HandleOptionCase{
            "QuotedLowerCase", {"/h", "\"{:}", "<:>\""}, false, "(,) [::] ～<> {:} <:>"}),
    [](const auto& info) { return std::string(info.param.name); });

// An appended pattern is one the user can choose; as the current one it reads the host's
// remarks.
TEST(SettingsEnvironment, AppendedPatternReadsRemarksWhenChosen) {
    Chat3Options options;
    options.arguments = {"/H", "{:}"};
    Chat3Run chat(options);
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, 0x12A, 4); // the fourth pattern: the one /H appends
    chat.writeRawFile("CHAT.ENV", record);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    int bells = chat.bellCount();
    chat.sendHostLine("{abc:太郎}hello");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "{abc:太郎}hello"));
    // Read as a remark of a newcomer, it rings the bell; a line without a speaker would not.
    EXPECT_EQ(chat.bellCount(), bells + 1);
    ASSERT_TRUE(endBySignal(chat));
    EXPECT_EQ(text(chat.readRawFile("CHAT.ENV"), HandlePattern), "{:}");
}

// However /I 2 is written, the second port's line is used and the record starts afresh.
class SettingsSecondPort : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SettingsSecondPort, UsesTheSecondLineAndResets) {
    HostLine secondPort;
    Chat3Options options;
    options.arguments = GetParam();
    options.environment = {"CHAT3_PORT1=" + secondPort.devicePath()};
    Chat3Run chat(options);
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, BacklogLines, 500);
    chat.writeRawFile("CHAT.ENV", record);
    std::string sent;
    chat.watch(secondPort.masterFd(), [&](std::string_view bytes) { sent.append(bytes); });
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("second");
    chat.key(Key::Enter);
    EXPECT_TRUE(chat.waitFor([&] { return sent == "second\r"; }, DefaultTimeout,
                             "the line on the second port"))
        << sent;
    EXPECT_EQ(chat.host().allReceived(), "");
    EXPECT_TRUE(endBySignal(chat));
    chat.unwatch(secondPort.masterFd());
    std::string saved = chat.readRawFile("CHAT.ENV");
    EXPECT_EQ(word(saved, SerialPort), 1u);
    EXPECT_EQ(word(saved, BacklogLines), 200u);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsSecondPort,
                         testing::Values(std::vector<std::string>{"/i2"},
                                         std::vector<std::string>{"/I", "2"},
                                         std::vector<std::string>{"/I２"}),
                         [](const auto& info) { return "Form" + std::to_string(info.index); });

// A file too short to hold the record counts as unreadable: defaults, announced, written whole.
TEST(SettingsEnvironmentFile, ShortFileIsReplacedByTheDefaults) {
    Chat3Run chat;
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, BacklogLines, 400);
    chat.writeRawFile("CHAT.ENV", record.substr(0, 300));
    chat.start();
    ASSERT_TRUE(chat.waitForScreenContains("環境を初期化しました"));
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(endBySignal(chat));
    std::string saved = chat.readRawFile("CHAT.ENV");
    ASSERT_EQ(saved.size(), RecordSize);
    EXPECT_EQ(word(saved, BacklogLines), 200u);
    EXPECT_EQ(text(saved, HandlePatternList), "(,) [::] ～<>");
}

// The record is written over the start of the file in place: what a longer file holds after
// its first 512 bytes stays.
TEST(SettingsEnvironmentFile, LongerFileKeepsItsTail) {
    Chat3Options options;
    options.arguments = {"/B333"};
    Chat3Run chat(options);
    std::string record = defaultRecord(programDirectory(chat));
    const std::string tail = "tail of the file\r\n";
    chat.writeRawFile("CHAT.ENV", record + tail);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(endBySignal(chat));
    std::string saved = chat.readRawFile("CHAT.ENV");
    ASSERT_EQ(saved.size(), RecordSize + tail.size());
    EXPECT_EQ(saved.substr(RecordSize), tail);
    EXPECT_EQ(word(saved, BacklogLines), 333u);
}

// A settings file that cannot be written is reported on the restored screen once the program
// has ended in order, and the exit code tells the failure.
TEST(SettingsEnvironmentFile, UnwritableFileIsReportedAtExit) {
    Chat3Run chat;
    std::filesystem::create_directory(std::filesystem::path(chat.directory()) / "CHAT.ENV");
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(chat.altScreen());
    EXPECT_TRUE(chat.screenContains("環境が保存できません")) << chat.dump();
    EXPECT_TRUE(chat.screenContains("/CHAT.ENV：Is a directory")) << chat.dump();
}

} // namespace
} // namespace chat3::e2e
