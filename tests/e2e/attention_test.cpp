// chat3.conf at start-up, and what the program does when a remark is
// addressed to the user: the bell, the title count, the notify command, the
// list of such remarks and the completion of handles.
#include "harness.h"
#include "traffic_support.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

// Writes the user's chat3.conf where a program started with the harness's
// HOME looks for it.
void writeConfig(Chat3Run& chat, std::string_view text) {
    fs::create_directories(chat.directory() + "/home/.config/chat3");
    std::ofstream out(chat.directory() + "/home/.config/chat3/chat3.conf", std::ios::binary);
    out << text;
}

TEST(ConfigFile, ABadLineEndsTheStartWithPathLineAndReason) {
    // The message names the file by its whole path, which under a long TMPDIR is wider than 80
    // columns; a wide terminal keeps it on one row.
    Chat3Options wide;
    wide.columns = 200;
    Chat3Run chat(wide);
    writeConfig(chat, "# settings\nmention_bell = off\nbeep = on\n");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    std::string path = chat.directory() + "/home/.config/chat3/chat3.conf";
    EXPECT_TRUE(chat.screenContains(path + ":3: 不明なキー「beep」です")) << chat.dump();
    EXPECT_FALSE(chat.altScreen()) << chat.dump();
    // Nothing of the chat was started: no settings were written.
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

TEST(ConfigFile, NoFileAndAGoodFileBothStartTheChat) {
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with a file" : "without a file");
        Chat3Run chat;
        if (withFile) writeConfig(chat, "title = off\n\n[bbs]\nline = tcp:127.0.0.1:9\n");
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
        ASSERT_TRUE(endBySignal(chat));
    }
}

// A remark as the host sends it under the default pattern.
std::string remark(std::string_view handle, std::string_view text) {
    return "[12:00:" + std::string(handle) + "]" + std::string(text);
}

std::size_t bellsIn(std::string_view bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\a'));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's HANDLE.TXT names them はるこ; the harness starts under xterm-256color.
class Attention : public testing::Test {
protected:
    explicit Attention(Chat3Options options = {}) : chat(std::move(options)) {
        chat.writeTextFile("HANDLE.TXT", "はるこ\n");
    }
    void startChat(std::string_view config = {}) {
        if (!config.empty()) writeConfig(chat, config);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    }
    // Sends a host line and waits until it stands on row 21, the newest row.
    testing::AssertionResult receive(const std::string& line) {
        chat.sendHostLine(line);
        return chat.waitForText(21, line);
    }
    // Everything the program wrote to its terminal from `from` on, once a plain host line
    // sent after it is on the screen: whatever the earlier lines made it write is in.
    std::string outputSince(std::size_t from) {
        static int marks = 0;
        std::string mark = "-- mark " + std::to_string(++marks) + " --";
        EXPECT_TRUE(receive(mark)) << chat.dump();
        return chat.rawOutput().substr(from);
    }
    std::string inputRow() const { return chat.row(22); }
    testing::AssertionResult waitForInputRow(std::string_view text) {
        std::string want = "入力＞" + std::string(text);
        return chat.waitFor([&] { return chat.row(22) == want; }, DefaultTimeout,
                            "input row \"" + want + "\"");
    }
    Chat3Run chat;
};

struct BellCase {
    const char* name;
    int receiveBell;    // -1: no CHAT.ENV, the defaults (newcomers ring)
    const char* config; // chat3.conf, empty for none
    bool firstRemark;   // the remark is its speaker's first: a newcomer
    const char* text;   // what Mike says
    std::size_t bells;
};

void PrintTo(const BellCase& c, std::ostream* out) {
    *out << c.name;
}

class MentionBell : public Attention, public testing::WithParamInterface<BellCase> {};

// Exactly one BEL for a remark that names the user, whatever the receive bell says about the
// same remark; none for a remark that names nobody.
TEST_P(MentionBell, RingsOncePerAddressedRemark) {
    const BellCase& c = GetParam();
    if (c.receiveBell >= 0) {
        TrafficSettings settings;
        settings.receiveBell = c.receiveBell;
        writeSettings(chat, settings);
    }
    startChat(c.config);
    if (!c.firstRemark) {
        ASSERT_TRUE(receive(remark("Mike", "first")));
    }
    std::size_t from = chat.rawOutput().size();
    ASSERT_TRUE(receive(remark("Mike", c.text)));
    EXPECT_EQ(bellsIn(outputSince(from)), c.bells) << chat.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Attention, MentionBell,
    testing::Values(
        BellCase{"NamedByAMember", -1, "", false, "はるこさん、こんにちは", 1},
        BellCase{"NamedByANewcomer", -1, "", true, "はるこさん、こんにちは", 1},
        BellCase{"NamingNobody", -1, "", false, "hello all", 0},
        BellCase{"NamingNobodyAsANewcomer", -1, "", true, "hello all", 1}, // the newcomer bell
        BellCase{"EveryRemarkRings", 1, "", false, "はるこさん、こんにちは", 1},
        BellCase{"EveryRemarkRingsNamingNobody", 1, "", false, "hello all", 1},
        BellCase{"ReceiveBellOff", 0, "", false, "はるこさん、こんにちは", 1},
        BellCase{"MentionBellOff", -1, "mention_bell = off\n", false, "はるこさん", 0},
        BellCase{"MentionBellOffEveryRemarkRings", 1, "mention_bell = off\n", false, "はるこ", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's own remark names them only by accident: it rings nothing.
TEST_F(Attention, TheUsersOwnRemarkRingsNoBell) {
    TrafficSettings settings;
    settings.receiveBell = 0;
    writeSettings(chat, settings);
    startChat();
    chat.type("はるこ is back");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("はるこ is back\r"));
    std::size_t from = chat.rawOutput().size();
    ASSERT_TRUE(receive(remark("ME", "はるこ is back")));
    EXPECT_EQ(bellsIn(outputSince(from)), 0u);
}

const std::string TitleTwo = "\x1b]2;chat3 (2)\x1b\\";
const std::string TitlePlain = "\x1b]2;chat3\x1b\\";
const std::string PushTitle = "\x1b[22t";
const std::string PopTitle = "\x1b[23t";

TEST_F(Attention, TheTitleCountsAddressedRemarksUntilAKey) {
    startChat();
    ASSERT_TRUE(receive(remark("Mike", "はるこ, look")));
    ASSERT_TRUE(receive(remark("Mike", "one more, はるこ")));
    ASSERT_TRUE(chat.waitFor([&] { return chat.title() == "chat3 (2)"; })) << chat.title();
    const std::string& out = chat.rawOutput();
    std::size_t push = out.find(PushTitle);
    std::size_t two = out.find(TitleTwo);
    ASSERT_NE(push, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(push, two);
    // A remark naming nobody leaves the count alone.
    ASSERT_TRUE(receive(remark("Mike", "anyone?")));
    EXPECT_EQ(chat.title(), "chat3 (2)");

    chat.type("x");
    ASSERT_TRUE(chat.waitFor([&] { return chat.title() == "chat3"; })) << chat.title();
    EXPECT_NE(chat.rawOutput().find(TitlePlain, two), std::string::npos);
    std::size_t afterKey = chat.rawOutput().size();
    ASSERT_TRUE(endBySignal(chat));
    EXPECT_NE(chat.rawOutput().find(PopTitle, afterKey), std::string::npos);
}

// tmux's terminfo entry names its title strings (tsl, fsl) rather than XT: those are used.
TEST(TerminalTitle, UsesTheStatusLineStringsTheTerminalNames) {
    Chat3Options options;
    options.environment = {"TERM=tmux-256color"};
    Chat3Run chat(options);
    chat.writeTextFile("HANDLE.TXT", "はるこ\n");
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    chat.sendHostLine(remark("Mike", "はるこ, look"));
    ASSERT_TRUE(chat.waitFor([&] { return chat.title() == "chat3 (1)"; })) << chat.title();
    EXPECT_NE(chat.rawOutput().find("\x1b]0;chat3 (1)\x07"), std::string::npos);
    ASSERT_TRUE(endBySignal(chat));
    EXPECT_NE(chat.rawOutput().find(PopTitle), std::string::npos);
}

struct NoTitleCase {
    const char* name;
    const char* term;
    const char* config;
};

void PrintTo(const NoTitleCase& c, std::ostream* out) {
    *out << c.name;
}

class NoTitle : public testing::TestWithParam<NoTitleCase> {};

// A terminal whose terminfo entry names no title (vt100), or title = off: not one byte of a
// title sequence, and no title stack to pop.
TEST_P(NoTitle, WritesNoTitleSequence) {
    Chat3Options options;
    options.environment = {std::string("TERM=") + GetParam().term};
    Chat3Run chat(options);
    chat.writeTextFile("HANDLE.TXT", "はるこ\n");
    if (*GetParam().config) writeConfig(chat, GetParam().config);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    chat.sendHostLine(remark("Mike", "はるこ, look"));
    ASSERT_TRUE(chat.waitForText(21, "look"));
    chat.type("x");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "x"));
    ASSERT_TRUE(endBySignal(chat));
    const std::string& out = chat.rawOutput();
    for (const char* title : {"\x1b]0;", "\x1b]1;", "\x1b]2;"})
        EXPECT_EQ(out.find(title), std::string::npos) << out.substr(out.find(title), 20);
    EXPECT_EQ(out.find(PushTitle), std::string::npos);
    EXPECT_EQ(out.find(PopTitle), std::string::npos);
    EXPECT_EQ(chat.title(), "");
}

INSTANTIATE_TEST_SUITE_P(Attention, NoTitle,
                         testing::Values(NoTitleCase{"TerminalWithoutTitle", "vt100", ""},
                                         NoTitleCase{"TitleOff", "xterm-256color",
                                                     "title = off\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Attention, NotifyGetsSpeakerAndTextInUtf8ThroughItsEnvironment) {
    std::string file = chat.directory() + "/notified";
    startChat("notify = printf '%s|%s\\n' \"$CHAT3_SPEAKER\" \"$CHAT3_TEXT\" >> " + file + "\n");
    ASSERT_TRUE(receive(remark("はなこ", "はるこさん、元気？")));
    ASSERT_TRUE(receive(remark("Mike", "hello all")));
    // Text from the host never becomes shell syntax.
    ASSERT_TRUE(receive(remark("Mike", "はるこ $(touch pwned) `touch pwned` ';touch pwned'")));
    std::string want = "はなこ|はるこさん、元気？\n"
                       "Mike|はるこ $(touch pwned) `touch pwned` ';touch pwned'\n";
    EXPECT_TRUE(chat.waitFor([&] { return readFile(file) == want; }, DefaultTimeout, "notified"))
        << readFile(file);
    EXPECT_FALSE(fs::exists(chat.directory() + "/pwned"));
    EXPECT_FALSE(fs::exists(chat.directory() + "/home/pwned"));
}

// A notify command that never ends holds nothing up, and one per remark never piles up: a few
// run at once, the rest are dropped.
TEST_F(Attention, AHangingNotifyNeitherDelaysTheChatNorPilesUp) {
    std::string file = chat.directory() + "/started";
    startChat("notify = echo started >> " + file + "; sleep 60\n");
    ASSERT_TRUE(receive(remark("Mike", "はるこ, first")));
    for (int i = 0; i < 10; ++i) chat.sendHostLine(remark("Mike", "はるこ, again"));
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(receive("the next host line"));
    auto shown = std::chrono::steady_clock::now() - sent;
    // Waiting for one `sleep 60` would take a minute; a frame or two is what it may cost.
    EXPECT_LT(shown, std::chrono::seconds(2));
    ASSERT_TRUE(
        chat.waitFor([&] { return readFile(file) == "started\nstarted\nstarted\nstarted\n"; },
                     DefaultTimeout, "four commands started"))
        << readFile(file);
    ASSERT_TRUE(receive("one more line"));
    EXPECT_EQ(readFile(file), "started\nstarted\nstarted\nstarted\n");
    ASSERT_TRUE(endBySignal(chat));
}

// Guards the fault where a notify command that left a child running in the background counted as
// ended as soon as its shell had: every addressed remark left one more process behind, and a host
// naming the user over and over filled the process table.
TEST_F(Attention, ANotifyWhoseChildOutlivesItStillCountsAsRunning) {
    std::string file = chat.directory() + "/started";
    startChat("notify = sleep 30 & echo started >> " + file + "\n");
    std::string lines;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(receive(remark("Mike", "はるこ, " + std::to_string(i))));
        lines += "started\n";
        // The shell has written its line and ends at once; only its child stays.
        ASSERT_TRUE(chat.waitFor([&] { return readFile(file) == lines; }, DefaultTimeout,
                                 std::to_string(i) + " started"))
            << readFile(file);
    }
    for (int i = 5; i <= 8; ++i)
        ASSERT_TRUE(receive(remark("Mike", "はるこ, " + std::to_string(i))));
    ASSERT_TRUE(receive("one more line"));
    EXPECT_EQ(readFile(file), lines);
    ASSERT_TRUE(endBySignal(chat));
}

// "HH:MM" of a list row: two digits, a colon, two digits, a blank.
bool startsWithTime(std::string_view text) {
    if (text.size() < 6) return false;
    for (int i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9') return false;
    return text[2] == ':' && text[5] == ' ';
}

class AddressedList : public Attention {
protected:
    AddressedList() : Attention(withLocalTime()) {}
    void openList() {
        chat.ctrl('X');
        chat.type("a");
    }
    // The list's item rows: the text inside the frame on the rows between its title and its
    // bottom frame.
    std::vector<std::string> listRows() {
        std::vector<std::string> rows;
        int title = chat.findRow("自分宛て");
        if (title == 0) return rows;
        for (int row = title + 1; row <= 23; ++row) {
            std::string text = chat.row(row);
            std::size_t open = text.find("│");
            std::size_t close = text.rfind("│");
            if (open == std::string::npos || close == open) break;
            std::string item = text.substr(open + 3, close - open - 3);
            item.erase(item.find_last_not_of(' ') + 1);
            rows.push_back(item);
        }
        return rows;
    }
};

TEST_F(AddressedList, ListsAddressedRemarksNewestFirstAndOpensTheViewAtOne) {
    startChat();
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(receive(remark("はなこ", "はるこさん、おはよう")));
    ASSERT_TRUE(receive(remark("Mike", "not for you")));
    ASSERT_TRUE(receive(remark("Mike", "はるこ, hi")));
    ASSERT_TRUE(receive(remark("はるか", " ＞はるこさん 元気？")));
    std::time_t after = std::time(nullptr);
    // The oldest leaves the screen: only the back-scroll ring still has it.
    for (int i = 1; i <= 25; ++i) ASSERT_TRUE(receive("filler " + std::to_string(i)));
    ASSERT_EQ(chat.findRow("おはよう"), 0);

    openList();
    ASSERT_TRUE(chat.waitForScreenContains("自分宛て")) << chat.dump();
    std::vector<std::string> rows;
    ASSERT_TRUE(chat.waitFor([&] {
        rows = listRows();
        return rows.size() == 3;
    })) << chat.dump();
    const char* const Want[] = {"はるか ＞はるこさん 元気？", "Mike はるこ, hi",
                                "はなこ はるこさん、おはよう"};
    auto timeOf = [](std::time_t when) {
        std::tm local{};
        localtime_r(&when, &local);
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
        return std::string(text);
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i]);
        ASSERT_TRUE(startsWithTime(rows[i]));
        std::string time = rows[i].substr(0, 5);
        EXPECT_TRUE(time == timeOf(before) || time == timeOf(after));
        EXPECT_EQ(rows[i].substr(6), Want[i]);
    }
    chat.key(Key::Down);
    chat.key(Key::Down);
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitForText(1, "[12:00:はなこ]はるこさん、おはよう")) << chat.dump();
    EXPECT_EQ(chat.findRow("自分宛て"), 0);
    EXPECT_TRUE(chat.waitForText(15, "----"));
}

TEST_F(AddressedList, EscapeClosesTheListAndAnEmptyListOnlyRings) {
    startChat();
    int bells = chat.bellCount();
    openList();
    ASSERT_TRUE(chat.waitFor([&] { return chat.bellCount() == bells + 1; })) << chat.dump();
    EXPECT_EQ(chat.findRow("自分宛て"), 0);
    ASSERT_TRUE(receive(remark("Mike", "はるこ, hi")));
    openList();
    ASSERT_TRUE(chat.waitForScreenContains("自分宛て")) << chat.dump();
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("自分宛て") == 0; })) << chat.dump();
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
}

// A remark the back-scroll ring no longer holds is still listed, but Enter only rings.
class AddressedListSmallRing : public AddressedList {
protected:
    AddressedListSmallRing() {
        TrafficSettings settings;
        settings.backlogLines = 25;
        writeSettings(chat, settings);
    }
};

TEST_F(AddressedListSmallRing, EnterOnARemarkGoneFromTheRingRings) {
    startChat();
    ASSERT_TRUE(receive(remark("Mike", "はるこ, long ago")));
    for (int i = 1; i <= 30; ++i) chat.sendHostLine("filler " + std::to_string(i));
    ASSERT_TRUE(chat.waitForText(21, "filler 30"));
    openList();
    ASSERT_TRUE(chat.waitForScreenContains("long ago")) << chat.dump();
    int bells = chat.bellCount();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return chat.bellCount() == bells + 1; })) << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("自分宛て") == 0; }));
    EXPECT_FALSE(chat.screenContains("long ago")) << chat.dump();
}

class Completion : public Attention {
protected:
    void startWithSpeakers() {
        startChat();
        // The user's own handle, learned from the echo of a sent line, is never offered.
        chat.type("hi");
        chat.key(Key::Enter);
        ASSERT_TRUE(chat.readHostUntil("hi\r"));
        ASSERT_TRUE(receive(remark("はるひ", "hi")));
        for (const char* handle : {"はなこ", "Mike", "はるか"})
            ASSERT_TRUE(receive(remark(handle, std::string("hello from ") + handle)));
    }
    void clearLine() {
        chat.ctrl('Y');
        ASSERT_TRUE(waitForInputRow(""));
    }
    // Each step: TAB, then the input row it must show.
    void tabs(const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
            chat.key(Key::Tab);
            ASSERT_TRUE(waitForInputRow(row)) << chat.dump();
        }
    }
};

TEST_F(Completion, TabOffersTheMostRecentSpeakerFirstAndComesBackToTheWord) {
    startWithSpeakers();
    chat.type("hi は");
    ASSERT_TRUE(waitForInputRow("hi は"));
    tabs({"hi はるか", "hi はなこ", "hi は", "hi はるか"});
    // Typing goes on after the completion.
    chat.type(" and");
    ASSERT_TRUE(waitForInputRow("hi はるか and"));
    clearLine();

    chat.type("hi mi");
    tabs({"hi Mike", "hi mi"});
    clearLine();
}

TEST_F(Completion, AtTheLinesStartTheHandleBecomesTheAddressTag) {
    startWithSpeakers();
    chat.type("は");
    ASSERT_TRUE(waitForInputRow("は"));
    tabs({"＞はるかさん", "＞はなこさん", "は"});
    clearLine();
    tabs({"＞はるかさん", "＞Mikeさん", "＞はなこさん", ""});
    // A word after the tag sign is a bare handle.
    chat.type("＞M");
    tabs({"＞Mike"});
}

TEST_F(Completion, NothingToCompleteInsertsBlanksToTheNextTabStop) {
    startWithSpeakers();
    for (std::string text : {"hi zz", "hi "}) {
        SCOPED_TRACE(text);
        clearLine();
        chat.type(text);
        ASSERT_TRUE(chat.waitFor(
            [&] { return chat.cursor().column == 7 + static_cast<int>(text.size()); }));
        chat.key(Key::Tab);
        // The input line starts in column 7; the blanks reach its eighth column.
        ASSERT_TRUE(chat.waitFor([&] { return chat.cursor().column == 7 + 8; })) << chat.dump();
        EXPECT_EQ(inputRow(), "入力＞" + text.substr(0, text.find_last_not_of(' ') + 1));
    }
    clearLine();
    chat.type("はる");
    tabs({"＞はるかさん", "はる"}); // not the user's own はるひ, though later than はるか
}

// At the host's password prompt TAB is only blanks: no member's handle goes into a secret.
TEST_F(Completion, APasswordGetsBlanksNotAHandle) {
    startWithSpeakers();
    chat.sendHostBytes("Password: ");
    ASSERT_TRUE(chat.waitForScreenContains("Password:"));
    chat.type("は");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞*"; })) << chat.dump();
    chat.key(Key::Tab);
    chat.type("x");
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw(toShiftJis("は") + "      x\r")) << chat.dump();
}

TEST(CompletionWithoutSpeakers, TabOnAnEmptyLineInsertsBlanks) {
    Chat3Run chat;
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::Tab);
    ASSERT_TRUE(chat.waitFor([&] { return chat.cursor().column == 7 + 8; })) << chat.dump();
}

} // namespace
} // namespace chat3::e2e
