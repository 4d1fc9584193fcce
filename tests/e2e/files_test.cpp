// The program's files under stress: two programs in one directory, a day's log that is a link,
// a FIFO or in a directory that cannot be listed, special files where settings, messages,
// names and help are expected, SIGINT, saves that fail at the end, an environment
// directory named by a path that holds "/h" or by a relative path, one too long for its texts,
// a read-only CHAT.ENV that must still be locked, and links where the directory probe goes.
#include "traffic_support.h"
#include "unprivileged_user.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

// What the user must not wait longer for; a sanitizer build runs the program several times
// slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr Milliseconds PromptLimit = 3000ms;
#else
constexpr Milliseconds PromptLimit = 1000ms;
#endif

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string numberedLine(std::string_view handle, std::string_view text, int n) {
    char line[80];
    std::snprintf(line, sizeof line, "[12:34:%.*s]%.*s %06d", static_cast<int>(handle.size()),
                  handle.data(), static_cast<int>(text.size()), text.data(), n);
    return line;
}

// The end as the system asks for it, and the code it ended with.
int exitCodeAfterSignal(Chat3Run& chat, int signal = SIGTERM) {
    chat.sendSignal(signal);
    int code = -1;
    EXPECT_TRUE(chat.waitForExit(code)) << chat.dump();
    return code;
}

// A pop-up list takes keys once its item is highlighted (keys before that are dropped).
testing::AssertionResult waitForListRunning(Chat3Run& chat, std::string_view item) {
    return chat.waitFor(
        [&] {
            int row = chat.findRow(item);
            if (row == 0) return false;
            for (int column = 1; column <= 80; ++column)
                if (chat.textAt(row, column, item)) return chat.cellAttributes(row, column).reverse;
            return false;
        },
        DefaultTimeout, "the list with " + std::string(item) + " highlighted");
}

// chat3 started as an unprivileged user in its scratch directory, which (with the host line)
// becomes that user's.
void startAsUser(Chat3Run& chat, const UnprivilegedUser& user,
                 const std::vector<std::string>& arguments = {},
                 const std::vector<std::string>& environment = {}) {
    std::string program = chat.directory() + "/chat3";
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", program,
                  fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    giveTo(user, chat.directory());
    if (user.switchUser && chown(chat.host().devicePath().c_str(), user.uid, user.gid) != 0)
        FAIL() << "chown " << chat.host().devicePath() << ": " << strerror(errno);
    std::vector<std::string> argv = commandAs(user, program, arguments);
    std::vector<std::string> env =
        programEnvironment(chat.directory() + "/home", chat.host().devicePath());
    env.insert(env.end(), environment.begin(), environment.end());
    chat.Terminal::start(argv.front(), argv, env, chat.directory());
}

// ---------------------------------------------------------------------------------------------
// Two programs, one directory

TEST(Files, TwoProgramsInOneDirectoryLoseNoLineAndOnlyTheFirstSaves) {
    ScratchDirectory shared;
    std::time_t started = std::time(nullptr);
    writeFile(shared.path() + "/CHAT.ENV", settingsImage(shared.path(), TrafficSettings{}));
    writeFile(shared.path() + "/CHAT.MES", toShiftJis("よろしく\r\n"));
    Chat3Options firstOptions = withLocalTime();
    firstOptions.arguments = {"/E", shared.path()};
    Chat3Options secondOptions = withLocalTime();
    // Settings of its own that would show in CHAT.ENV if the second program saved it.
    secondOptions.arguments = {"/E", shared.path(), "/B300", "/T0"};
    Chat3Run first(firstOptions), second(secondOptions);
    first.start();
    ASSERT_TRUE(first.waitForChatScreen());
    EXPECT_FALSE(first.screenContains("環境ファイルは他のchat3が使用中です"));
    second.start();
    ASSERT_TRUE(second.waitForScreenContains("環境ファイルは他のchat3が使用中です"))
        << second.dump();
    ASSERT_TRUE(second.waitForChatScreen());

    // Both at full speed at once, in batches that each line takes whole.
    const int count = 3000;
    for (int n = 0; n < count; n += 50) {
        std::string a, b;
        for (int k = n; k < n + 50; ++k) {
            a += numberedLine("AAA", "first", k) + "\r\n";
            b += numberedLine("BBB", "second", k) + "\r\n";
        }
        first.sendHostBytes(a);
        second.sendHostBytes(b);
        first.pump();
        second.pump();
    }
    ASSERT_TRUE(waitForAreaRow(first, 21, numberedLine("AAA", "first", count - 1), 30000ms));
    ASSERT_TRUE(waitForAreaRow(second, 21, numberedLine("BBB", "second", count - 1), 30000ms));

    int code = -1;
    ASSERT_TRUE(exitNormally(first, code));
    EXPECT_EQ(code, 0);
    std::string settings = readFile(shared.path() + "/CHAT.ENV");
    ASSERT_EQ(settings.size(), 512u);
    // Changed behind the programs' back after the first one ended: the second must leave it.
    writeFile(shared.path() + "/CHAT.MES", toShiftJis("後から\r\n"));
    ASSERT_TRUE(exitNormally(second, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(shared.path() + "/CHAT.ENV"), settings);
    EXPECT_EQ(fromShiftJis(readFile(shared.path() + "/CHAT.MES")), "後から\r\n");

    std::string log = readFile(shared.path() + "/" + logFileNameFor(started));
    std::vector<std::string> lines = logLines(fromShiftJis(log));
    std::vector<std::string> fromFirst, fromSecond, other;
    for (const std::string& line : remarks(lines))
        (line.starts_with("[12:34:AAA]")   ? fromFirst
         : line.starts_with("[12:34:BBB]") ? fromSecond
                                           : other)
            .push_back(line);
    EXPECT_TRUE(other.empty()) << other.front();
    ASSERT_EQ(fromFirst.size(), static_cast<size_t>(count));
    ASSERT_EQ(fromSecond.size(), static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(fromFirst[static_cast<size_t>(n)], numberedLine("AAA", "first", n));
        ASSERT_EQ(fromSecond[static_cast<size_t>(n)], numberedLine("BBB", "second", n));
    }
    EXPECT_TRUE(log.ends_with("\r\n"));
}

// ---------------------------------------------------------------------------------------------
// The day's log as something other than a file of its own

struct OddLogCase {
    const char* name;
    // Puts the odd thing where the log goes; `directory` is the program's.
    std::function<void(const std::string& directory, const std::string& log)> prepare;
};

const OddLogCase OddLogCases[] = {
    {"LinkToAFile",
     [](const std::string& directory, const std::string& log) {
         writeFile(directory + "/target.txt", "not the log\r\n");
         fs::create_symlink(directory + "/target.txt", log);
     }},
    {"DanglingLink",
     [](const std::string& directory, const std::string& log) {
         fs::create_symlink(directory + "/target.txt", log);
     }},
    {"LinkToADevice",
     [](const std::string&, const std::string& log) { fs::create_symlink("/dev/full", log); }},
    {"Fifo", [](const std::string&, const std::string& log) { mkfifo(log.c_str(), 0644); }},
    {"Directory", [](const std::string&, const std::string& log) { fs::create_directory(log); }},
};

void PrintTo(const OddLogCase& c, std::ostream* out) {
    *out << c.name;
}

class OddLog : public testing::TestWithParam<OddLogCase> {};

TEST_P(OddLog, IsRefusedWithTheMessageAndTheChatGoesOn) {
    std::time_t started = std::time(nullptr);
    Chat3Run chat(withLocalTime());
    writeSettings(chat, {});
    std::string log = chat.directory() + "/" + logFileNameFor(started);
    GetParam().prepare(chat.directory(), log);
    chat.start();
    ASSERT_TRUE(chat.waitForScreenContains("記録ファイルが作れません", 2000ms)) << chat.dump();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]shown without a log");
    EXPECT_TRUE(waitForAreaRow(chat, 21, "[12:34:ABC]shown without a log"));
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    EXPECT_FALSE(chat.altScreen());
    EXPECT_EQ(chat.readRawFile("CHAT.ENV").size(), 512u);
    // Nothing was written through the link, nor created where it leads.
    if (fs::exists(chat.directory() + "/target.txt")) {
        EXPECT_EQ(chat.readRawFile("target.txt"), "not the log\r\n");
    }
    if (std::string(GetParam().name) == "DanglingLink") {
        EXPECT_FALSE(fs::exists(chat.directory() + "/target.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OddLog, testing::ValuesIn(OddLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log directory that may be entered and written but not listed (mode 0300): the day's file
// is found by opening it, and what it held survives.
TEST(Files, LogInADirectoryThatCannotBeListedKeepsItsLines) {
    UnprivilegedUser user = unprivilegedUser();
    if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
    std::time_t started = std::time(nullptr);
    Chat3Run chat(withLocalTime());
    std::string logs = chat.directory() + "/logs";
    fs::create_directory(logs);
    std::string image = settingsImage(chat.directory(), TrafficSettings{});
    std::string path = logs + "/";
    image[0x016] = static_cast<char>(path.size());
    image.replace(0x01A, path.size(), path);
    chat.writeRawFile("CHAT.ENV", image);
    std::string log = logs + "/" + logFileNameFor(started);
    writeFile(log, "[12:00:OLD]earlier today\r\n");
    giveTo(user, chat.directory());
    chmod(logs.c_str(), 0300);
    startAsUser(chat, user);
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    EXPECT_FALSE(chat.screenContains("記録ファイルが作れません"));
    chat.sendHostLine("[12:34:ABC]later today");
    ASSERT_TRUE(waitForAreaRow(chat, 21, "[12:34:ABC]later today"));
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    chmod(logs.c_str(), 0700);
    std::vector<std::string> lines = remarks(logLines(readFile(log)));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[12:00:OLD]earlier today", "[12:34:ABC]later today"}));
}

// ---------------------------------------------------------------------------------------------
// Special files where the program reads its own

TEST(Files, SpecialFilesNeitherHoldUpTheStartNorTheHelp) {
    Chat3Run chat;
    std::string directory = chat.directory();
    int readers[3] = {-1, -1, -1};
    int at = 0;
    for (const char* name : {"CHAT.ENV", "CHAT.MES", "CHAT.SEL"}) {
        std::string path = directory + "/" + name;
        chat.removeFile(name);
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        // A reader on each FIFO, so that anything written into it would be seen.
        readers[at++] = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    chat.removeFile("CHAT3.HLP");
    ASSERT_EQ(mkfifo((directory + "/CHAT3.HLP").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", directory + "/HANDLE.TXT");
    chat.start();
    // The settings count as unreadable: the first notice of the start comes at once.
    ASSERT_TRUE(chat.waitForScreenContains("環境を初期化しました", PromptLimit)) << chat.dump();
    ASSERT_TRUE(chat.waitForScreenContains("選択ファイルが読み出せません")) << chat.dump();
    ASSERT_TRUE(chat.waitForChatScreen());
    // The help file is no file: the key file is shown in its place, without waiting.
    chat.ctrl('x');
    chat.type("h");
    ASSERT_TRUE(chat.waitForScreenContains("CHAT3.KEY  キー定義ファイル", PromptLimit))
        << chat.dump();
    EXPECT_EQ(exitCodeAfterSignal(chat), 1);
    EXPECT_FALSE(chat.altScreen());
    EXPECT_TRUE(chat.screenContains("環境が保存できません")) << chat.dump();
    EXPECT_TRUE(chat.screenContains("/CHAT.ENV：not a regular file")) << chat.dump();
    for (int reader : readers) {
        char byte = 0;
        EXPECT_LE(read(reader, &byte, 1), 0) << "the program wrote into a FIFO";
        close(reader);
    }
}

// ---------------------------------------------------------------------------------------------
// The end

TEST(Files, SigintDuringAFloodEndsInOrderWithEverythingSaved) {
    std::time_t started = std::time(nullptr);
    Chat3Run chat(withLocalTime());
    writeSettings(chat, {});
    chat.writeTextFile("CHAT.MES", "またね\n");
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.removeFile("CHAT.ENV");
    chat.removeFile("CHAT.MES");
    std::string flood;
    for (int n = 0; n < 2000; ++n) flood += numberedLine("ABC", "flood", n) + "\r\n";
    for (size_t from = 0; from < flood.size(); from += 1500) {
        chat.sendHostBytes(flood.substr(from, 1500));
        chat.pump();
    }
    EXPECT_EQ(exitCodeAfterSignal(chat, SIGINT), 0);
    EXPECT_FALSE(chat.altScreen());
    std::vector<std::string> log = logLines(logOfRun(chat, started));
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(isOpeningStamp(log.front()));
    EXPECT_TRUE(isClosingStamp(log.back())) << log.back();
    std::vector<std::string> lines = remarks(log);
    for (size_t n = 0; n < lines.size(); ++n)
        ASSERT_EQ(lines[n], numberedLine("ABC", "flood", static_cast<int>(n)));
    EXPECT_EQ(chat.readRawFile("CHAT.ENV").size(), 512u);
    EXPECT_EQ(chat.readTextFile("CHAT.MES"), "またね\r\n");
}

// Received lines wait in the ring while the "登録" flash runs; the exit chosen right after it
// must not lose them.
TEST(Files, ALineReceivedDuringAFlashBeforeTheExitIsLogged) {
    std::time_t started = std::time(nullptr);
    Chat3Run chat(withLocalTime());
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("memo");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "memo"));
    chat.key(Key::F2, Shift);
    chat.sendHostLine("[12:34:ABC]during the flash");
    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines = remarks(logLines(logOfRun(chat, started)));
    EXPECT_EQ(lines, std::vector<std::string>{"[12:34:ABC]during the flash"});
}

struct FailedSaveCase {
    const char* name;
    const char* file;
    bool needsUser;
    const char* reason;
};

const FailedSaveCase FailedSaveCases[] = {
    {"SettingsNotWritable", "CHAT.ENV", true, "Permission denied"},
    {"MessagesNotWritable", "CHAT.MES", true, "Permission denied"},
    {"MessagesTurnedIntoADirectory", "CHAT.MES", false, "Is a directory"},
};

void PrintTo(const FailedSaveCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedSave : public testing::TestWithParam<FailedSaveCase> {};

TEST_P(FailedSave, IsReportedOnTheRestoredScreenWithExitCodeOne) {
    const FailedSaveCase& c = GetParam();
    UnprivilegedUser user = unprivilegedUser();
    if (c.needsUser && !user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
    Chat3Run chat;
    writeSettings(chat, {});
    chat.writeTextFile("CHAT.MES", "よろしく\n");
    if (c.needsUser)
        startAsUser(chat, user);
    else
        chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    std::string path = chat.directory() + "/" + c.file;
    if (c.needsUser) {
        // The user owns the directory; the file alone refuses writing.
        chmod(path.c_str(), 0444);
    } else {
        fs::remove(path);
        fs::create_directory(path);
    }
    EXPECT_EQ(exitCodeAfterSignal(chat), 1);
    EXPECT_FALSE(chat.altScreen());
    EXPECT_TRUE(chat.screenContains("環境が保存できません")) << chat.dump();
    EXPECT_TRUE(chat.screenContains("/" + std::string(c.file) + "：" + c.reason)) << chat.dump();
}

INSTANTIATE_TEST_SUITE_P(Files, FailedSave, testing::ValuesIn(FailedSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Where the settings go

TEST(Files, EnvironmentPathHoldingSlashHKeepsThePatternList) {
    ScratchDirectory elsewhere;
    std::string settings = elsewhere.path() + "/hdir";
    fs::create_directory(settings);
    Chat3Options options;
    options.arguments = {"/E", settings};
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    std::string record = readFile(settings + "/CHAT.ENV");
    ASSERT_EQ(record.size(), 512u);
    std::string patterns = record.substr(0x0C2, static_cast<unsigned char>(record[0x0BE]));
    EXPECT_EQ(fromShiftJis(patterns), "(,) [::] ～<>");
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

struct RelativeCase {
    const char* name;
    const char* argument; // relative to the directory the program starts in (its own)
    const char* directory;
};

void PrintTo(const RelativeCase& c, std::ostream* out) {
    *out << c.name;
}

class RelativeEnvironment : public testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeEnvironment, StaysWhereTheProgramStartedWhateverTheSelectorVisits) {
    Chat3Options options;
    options.arguments = {"/E", GetParam().argument};
    Chat3Run chat(options);
    const std::string settings = GetParam().directory;
    fs::create_directories(chat.directory() + "/" + settings);
    fs::create_directory(chat.directory() + "/docs");
    chat.writeTextFile("docs/INNER.TXT", "inside\n");
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("canned");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "canned"));
    chat.key(Key::F2, Shift);
    // The file selector walks into docs: the working directory is docs from then on.
    chat.key(Key::F3, Shift);
    ASSERT_TRUE(waitForListRunning(chat, "ドライブ切り換え"));
    chat.key(Key::Enter); // the first item: a path of one's own
    ASSERT_TRUE(chat.waitForScreenContains("パス名（ドライブ指定可）"));
    chat.type(chat.directory() + "/docs/");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForScreenContains("INNER")) << chat.dump();
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("INNER"); }));
    ASSERT_TRUE(chat.waitForChatScreen());
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    EXPECT_EQ(chat.readRawFile(settings + "CHAT.ENV").size(), 512u);
    EXPECT_EQ(chat.readTextFile(settings + "CHAT.MES"), "canned\r\n");
    EXPECT_FALSE(chat.fileExists("docs/CHAT.ENV"));
    EXPECT_FALSE(chat.fileExists("docs/CHAT.MES"));
}

INSTANTIATE_TEST_SUITE_P(Files, RelativeEnvironment,
                         testing::Values(RelativeCase{"Dot", ".", ""},
                                         RelativeCase{"Subdirectory", "./settings", "settings/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// "/E /home/me/chat" once took "/home" for the /H option: the field after a bare /E is its
// path whatever it starts with, and an option letter counts only at a field's start.
struct SlashHPathCase {
    const char* name;
    std::vector<std::string> (*arguments)(const std::string& directory);
    const char* patterns;
};

void PrintTo(const SlashHPathCase& c, std::ostream* out) {
    *out << c.name;
}

const SlashHPathCase SlashHPathCases[] = {
    {"Bare",
     [](const std::string& d) {
         return std::vector<std::string>{"/E", d};
     },
     "(,) [::] ～<>"},
    {"BareLowerCase",
     [](const std::string& d) {
         return std::vector<std::string>{"/e", d};
     },
     "(,) [::] ～<>"},
    {"Attached", [](const std::string& d) { return std::vector<std::string>{"/E" + d}; },
     "(,) [::] ～<>"},
    {"WithHandleOption",
     [](const std::string& d) {
         return std::vector<std::string>{"/E", d, "/H", "\"[*]\""};
     },
     "(,) [::] ～<> [*]"},
};

class SlashHPath : public testing::TestWithParam<SlashHPathCase> {};

TEST_P(SlashHPath, KeepsTheEnvironmentThereAndThePatternsAsGiven) {
    // A directory below /home, so that the path itself starts with "/h".
    char name[] = "/home/chat3-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) GTEST_SKIP() << "cannot make a directory below /home";
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{name};
    Chat3Options options;
    options.arguments = GetParam().arguments(name);
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    std::string record = readFile(std::string(name) + "/CHAT.ENV");
    ASSERT_EQ(record.size(), 512u);
    std::string patterns = record.substr(0x0C2, static_cast<unsigned char>(record[0x0BE]));
    EXPECT_EQ(fromShiftJis(patterns), GetParam().patterns);
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

INSTANTIATE_TEST_SUITE_P(Files, SlashHPath, testing::ValuesIn(SlashHPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Installed where the program's directory cannot be written, a settings directory too long
// for the 80-byte path texts once ended the start with the false word that the directory
// cannot be written.
TEST(Files, SettingsDirectoryTooLongForItsTextsEndsTheStartNamingIt) {
    UnprivilegedUser user = unprivilegedUser();
    if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
    Chat3Run chat;
    std::string config = chat.directory() + "/";
    ASSERT_LT(config.size(), 70u);
    config += std::string(70 - config.size(), 'c');
    // The program's directory takes no files; the binary is put there before.
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3");
    struct ReadOnly {
        std::string path;
        ~ReadOnly() { chmod(path.c_str(), 0755); }
    } readOnly{chat.directory()};
    chmod(chat.directory().c_str(), 0555);
    startAsUser(chat, user, {}, {"XDG_CONFIG_HOME=" + config});
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code)) << chat.dump();
    EXPECT_EQ(code, 1);
    int row = chat.findRow("環境ファイルのパスが長すぎます。");
    ASSERT_NE(row, 0) << chat.dump();
    EXPECT_EQ(chat.row(row + 1), config + "/chat3/") << chat.dump();
    EXPECT_FALSE(chat.screenContains("書き込み禁止"));
}

// A CHAT.ENV of mode 0444 once turned the lock off: opened for writing, which failed, so the
// second program ran as if alone and both saved.
TEST(Files, ReadOnlySettingsStillTellTheSecondProgram) {
    UnprivilegedUser user = unprivilegedUser();
    if (!user.unavailable.empty()) GTEST_SKIP() << user.unavailable;
    Chat3Run first, second;
    writeSettings(first, {});
    std::string shared = first.directory();
    chmod((shared + "/CHAT.ENV").c_str(), 0444);
    startAsUser(first, user, {"/E", shared});
    ASSERT_TRUE(first.waitForChatScreen()) << first.dump();
    EXPECT_FALSE(first.screenContains("環境ファイルは他のchat3が使用中です"));
    startAsUser(second, user, {"/E", shared});
    EXPECT_TRUE(second.waitForScreenContains("環境ファイルは他のchat3が使用中です"))
        << second.dump();
}

// The probe that tests whether a directory takes files once was a fixed name opened with
// O_CREAT|O_TRUNC, following links: a link of that name in the program's or the log's
// directory truncated any file of the user's at every start, and a dangling one created its
// target. Links of the fixed name and of the name with the process id are left as they are.
struct ProbeLinkCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const ProbeLinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ProbeLinks : public testing::TestWithParam<ProbeLinkCase> {};

TEST_P(ProbeLinks, NeitherFollowedNorRemoved) {
    std::time_t started = std::time(nullptr);
    Chat3Run chat(withLocalTime());
    std::string logs = chat.directory() + "/logs";
    fs::create_directory(logs);
    std::string image = settingsImage(chat.directory(), TrafficSettings{});
    std::string path = logs + "/";
    image[0x016] = static_cast<char>(path.size());
    image.replace(0x01A, path.size(), path);
    chat.writeRawFile("CHAT.ENV", image);
    ScratchDirectory elsewhere;
    std::string target = elsewhere.path() + "/precious";
    if (GetParam().targetExists) writeFile(target, "kept whole\r\n");
    // The shell's process id is the program's: it execs it.
    std::string links;
    for (const std::string& directory : {chat.directory(), logs})
        for (const char* suffix : {"", "$$"})
            links += "ln -s '" + target + "' '" + directory + "/'\\$D\\$D\\$D\\$D" + suffix + "; ";
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3",
                  fs::copy_options::overwrite_existing);
    std::vector<std::string> env =
        programEnvironment(chat.directory() + "/home", chat.host().devicePath());
    chat.Terminal::start("/bin/sh", {"sh", "-c", links + "exec ./chat3"}, env, chat.directory());
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    EXPECT_FALSE(chat.screenContains("記録ファイルが作れません")) << chat.dump();
    EXPECT_EQ(exitCodeAfterSignal(chat), 0);
    if (GetParam().targetExists)
        EXPECT_EQ(readFile(target), "kept whole\r\n");
    else
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // The program's settings and log were written beside the links, which are all still there.
    EXPECT_EQ(chat.readRawFile("CHAT.ENV").size(), 512u);
    int found = 0;
    for (const std::string& directory : {chat.directory(), logs})
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().filename().string().starts_with("$D$D$D$D")) {
                EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
                ++found;
            }
    EXPECT_EQ(found, 4);
    EXPECT_TRUE(fs::exists(logs + "/" + logFileNameFor(started)));
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeLinks,
                         testing::Values(ProbeLinkCase{"ToAFileWithContent", true},
                                         ProbeLinkCase{"ToAMissingPath", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
