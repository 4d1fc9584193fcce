// chat3 in the terminals users have: 80 x 24 windows with the Shift labels on row 25 where there
// is one, the keys of every TERM in the forms terminals and multiplexers send them, the user's
// normal screen kept around the messages, the locale's encoding, a terminal that cannot address
// its cursor, standard input that is no terminal, bogus sizes, and halves of two-byte characters.

#include "environment_record.h"
#include "harness.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

// The environment Chat3Run gives the program, for runs that start it through a shell.
std::vector<std::string> chatEnvironment(Chat3Run& chat, std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {
        "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + chat.directory() + "/home",
        "PATH=/usr/local/bin:/usr/bin:/bin", "CHAT3_PORT0=" + chat.host().devicePath()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    for (const auto& entry : extra) {
        std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        env.push_back(entry);
    }
    return env;
}

// Copies the binary beside the data files and runs `command` (which names ./chat3) in a shell.
void startThroughShell(Chat3Run& chat, const std::string& command,
                       std::vector<std::string> extra = {}) {
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3",
                  fs::copy_options::overwrite_existing);
    chat.Terminal::start("/bin/sh", {"sh", "-c", command}, chatEnvironment(chat, std::move(extra)),
                         chat.directory());
}

Chat3Options withArguments(std::vector<std::string> arguments,
                           std::vector<std::string> environment = {}) {
    Chat3Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    return options;
}

bool anyRowContains(const Terminal& t, std::string_view utf8, int first, int last) {
    for (int row = first; row <= last; ++row)
        if (t.row(row).find(utf8) != std::string::npos) return true;
    return false;
}

// --- 80 x 24 and row 25 ---

TEST(RealTerminal, EightyByTwentyFourShowsTheWholeWorkingScreen) {
    Chat3Options options;
    options.rows = 24;
    Chat3Run chat(options);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    EXPECT_TRUE(chat.waitForTextAt(24, 2, "SHIFT"));
    EXPECT_TRUE(chat.textAt(24, 9, " 宛先 "));
    chat.type("typed");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "typed"));
    chat.sendHostLine("[12:34:ABC]arrives");
    EXPECT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]arrives")) << chat.dump();
}

TEST(RealTerminal, RowTwentyFiveShowsTheShiftLabelsAndRunsThemOnAClick) {
    Chat3Run chat(withArguments({"/F"}));
    std::string record = defaultRecord(programDirectory(chat));
    setWord(record, 0x004, 1); // the mouse in use
    chat.writeRawFile("CHAT.ENV", record);
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    ASSERT_TRUE(
        chat.waitFor([&] { return chat.mouseMode() != 0; }, DefaultTimeout, "mouse reporting on"));
    // Automatic registration (Shift+F8, 自動) is on at start: its label is lit on row 25 as a
    // label that is on is lit on row 24.
    ASSERT_TRUE(
        chat.waitFor([&] { return chat.textAt(25, 9, "メンバ") && chat.textAt(25, 59, " 自動 "); },
                     DefaultTimeout, "the Shift labels on row 25"))
        << chat.dump();
    EXPECT_TRUE(chat.textAt(25, 73, " 終了 "));
    EXPECT_TRUE(chat.cellAttributes(25, 60).reverse);
    EXPECT_FALSE(chat.cellAttributes(25, 53).reverse); // 先頭 is no mode
    EXPECT_TRUE(chat.textAt(24, 23, " 選択 "));        // row 24 keeps the plain layer

    // A click on the label of PF13 opens what Shift+F3 opens: the file selector of ﾌｧｲﾙ.
    chat.moveMouse(25, 25);
    chat.click(25, 25);
    ASSERT_TRUE(chat.waitFor([&] { return anyRowContains(chat, "ドライブ切り換え", 1, 23); },
                             DefaultTimeout, "the file dialogue of Shift+F3"))
        << chat.dump();
    EXPECT_FALSE(anyRowContains(chat, "メッセージ選択", 1, 23)); // not F3's list
}

// --- keys under every TERM ---

struct TermCase {
    const char* name;
    const char* term;
    // The terminal's own forms of F1 and Shift+F1 (its terminfo kf1 and kf13), when they
    // differ from the xterm forms every TERM gets.
    const char* ownF1;
    const char* ownShiftF1;
};

void PrintTo(const TermCase& c, std::ostream* out) {
    *out << c.name;
}

class KeysUnderTerm : public testing::TestWithParam<TermCase> {};

// Each key in the forms a multiplexer or this terminal sends it; typed text before it survives.
TEST_P(KeysUnderTerm, FunctionAndEditingKeysInEveryForm) {
    Chat3Run chat(withArguments({"/F"}, {std::string("TERM=") + GetParam().term}));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
    chat.type("kept");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "kept"));

    struct Form {
        const char* bytes;
        const char* what;
        const char* shows; // text of the pop-up it opens, in rows 1..23
    };
    const Form popups[] = {
        {"\x1b[1;2P", "CSI 1;2P (Shift+F1, xterm)", "メンバ"},
        {"\x1b[11;2~", "CSI 11;2~ (Shift+F1, old xterm)", "メンバ"},
        {"\x1bOP", "SS3 P (F1)", "メンバ選択"},
        {"\x1b[11~", "CSI 11~ (F1, rxvt)", "メンバ選択"},
        {"\x1b[1;2R", "CSI 1;2R (Shift+F3)", "ドライブ切り換え"},
        {"\x1b[21;2~", "CSI 21;2~ (Shift+F10)", "終了しない"},
        {"\x1b[21~", "CSI 21~ (F10 is seven windows; then back)", nullptr},
    };
    std::vector<Form> forms(std::begin(popups), std::end(popups));
    if (GetParam().ownF1 != nullptr) forms.push_back({GetParam().ownF1, "kf1", "メンバ選択"});
    if (GetParam().ownShiftF1 != nullptr)
        forms.push_back({GetParam().ownShiftF1, "kf13", "メンバ"});
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        chat.sendBytes(form.bytes);
        if (form.shows == nullptr) {
            ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(24, 74).reverse; },
                                     DefaultTimeout, "the seven-window layout"))
                << chat.dump();
            chat.sendBytes("\x1b[17~"); // F6: back to one window
            ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(24, 46).reverse; }));
            continue;
        }
        ASSERT_TRUE(chat.waitFor([&] { return anyRowContains(chat, form.shows, 1, 23); },
                                 DefaultTimeout, form.shows))
            << chat.dump();
        chat.key(Key::Escape);
        ASSERT_TRUE(chat.waitFor([&] { return !anyRowContains(chat, form.shows, 1, 21); }));
        ASSERT_TRUE(chat.waitForTextAt(22, 7, "kept")) << chat.dump();
    }

    // Home and End in every form go to the ends of the back-scroll view.
    for (int i = 1; i <= 40; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "[12:34:ABC]line %02d", i);
        chat.sendHostLine(line);
    }
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]line 40"));
    chat.sendBytes("\x1b[5~"); // PgUp opens the view
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) == std::string(80, '-'); }, DefaultTimeout,
                             "the back-scroll view"));
    // The oldest end of the ring is its end marker, a row of ･.
    auto oldestShown = [&] { return chat.row(1).rfind("･･･", 0) == 0; };
    const std::pair<const char*, const char*> ends[] = {
        {"\x1b[1~", "\x1b[4~"}, {"\x1b[7~", "\x1b[8~"}, {"\x1b[H", "\x1bOF"}};
    for (auto [home, end] : ends) {
        SCOPED_TRACE(testing::PrintToString(std::string(home) + " " + end));
        chat.sendBytes(home);
        ASSERT_TRUE(chat.waitFor(oldestShown, DefaultTimeout, "the end marker on top"))
            << chat.dump();
        chat.sendBytes(end);
        ASSERT_TRUE(
            chat.waitFor([&] { return !oldestShown() && chat.row(15) == std::string(80, '-'); },
                         DefaultTimeout, "the newest lines"))
            << chat.dump();
    }
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) != std::string(80, '-'); }));
    // The cursor keys in both cursor modes edit the line.
    chat.ctrl('e'); // to the end of "kept"
    chat.sendBytes("\x1b[D\x1bOD\x1b[D");
    chat.type("^");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "k^ept")) << chat.dump();
    EXPECT_EQ(chat.row(22), "入力＞k^ept");
}

INSTANTIATE_TEST_SUITE_P(RealTerminal, KeysUnderTerm,
                         testing::Values(TermCase{"Xterm256", "xterm-256color", nullptr, nullptr},
                                         TermCase{"Screen256", "screen-256color", nullptr, nullptr},
                                         TermCase{"Tmux256", "tmux-256color", nullptr, nullptr},
                                         TermCase{"Linux", "linux", "\x1b[[A", "\x1b[25~"},
                                         TermCase{"Vt220", "vt220", nullptr, "\x1b[25~"}),
                         [](const testing::TestParamInfo<TermCase>& info) {
                             return std::string(info.param.name);
                         });

// tmux as a real peer: the outer terminal is an xterm, the keys reach chat3 as tmux sends them.
TEST(RealTerminal, KeysThroughTmux) {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    Chat3Run chat;
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3",
                  fs::copy_options::overwrite_existing);
    std::string socket = chat.directory() + "/tmux.socket";
    chat.Terminal::start(
        "/usr/bin/tmux",
        {"tmux", "-S", socket, "-f", "/dev/null", "new-session", "TERM=tmux-256color ./chat3 /F"},
        chatEnvironment(chat), chat.directory());
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("入力＞") != 0; }, DefaultTimeout,
                             "chat3 inside tmux"))
        << chat.dump();
    chat.key(Key::F1, Shift);
    EXPECT_TRUE(chat.waitFor([&] { return anyRowContains(chat, "メンバ", 1, 21); }, DefaultTimeout,
                             "Shift+F1 through tmux"))
        << chat.dump();
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !anyRowContains(chat, "メンバ", 1, 21); }, DefaultTimeout,
                             "the list closed"))
        << chat.dump();
    chat.key(Key::F10, Shift);
    EXPECT_TRUE(chat.waitForScreenContains("終了しない")) << chat.dump();
    system(("tmux -S " + socket + " kill-server >/dev/null 2>&1").c_str());
}

// --- the normal screen, the messages, the end of input ---

TEST(RealTerminal, MessagesAppearBelowWhatTheTerminalShowed) {
    struct Case {
        const char* what;
        const char* command;
        const char* message;
        int code;
    };
    const Case cases[] = {
        {"option error", "echo BEFORE; exec ./chat3 /Q", nullptr, 1},
        {"missing CHAT3.KEY", "echo BEFORE; rm CHAT3.KEY; exec ./chat3 /F",
         "キー定義ファイルが有りません。", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chat3Run chat;
        // The data files are copied beside the binary by start(); here they are copied by hand.
        for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
            fs::copy_file(fs::path(CHAT3_BINARY_DIR) / file, chat.directory() + "/" + file,
                          fs::copy_options::overwrite_existing);
        startThroughShell(chat, c.command);
        int code = -1;
        ASSERT_TRUE(chat.waitForExit(code)) << chat.dump();
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(chat.textAt(1, 1, "BEFORE")) << chat.dump();
        if (c.message != nullptr) {
            EXPECT_GT(chat.findRow(c.message), 1) << chat.dump();
        }
        // Something below BEFORE: the message stands under it, nothing was cleared.
        EXPECT_NE(chat.row(2) + chat.row(3), "") << chat.dump();
        // Once the alternate screen is left, nothing clears the normal one.
        size_t left = chat.rawOutput().rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        EXPECT_EQ(chat.rawOutput().find("\x1b[2J", left), std::string::npos);
    }
}

TEST(RealTerminal, NormalEndKeepsTheNormalScreen) {
    Chat3Run chat;
    for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
        fs::copy_file(fs::path(CHAT3_BINARY_DIR) / file, chat.directory() + "/" + file,
                      fs::copy_options::overwrite_existing);
    startThroughShell(chat, "echo BEFORE; ./chat3 /F; echo AFTER $?");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("入力＞") == 22; }));
    chat.key(Key::F10, Shift);
    ASSERT_TRUE(chat.waitForScreenContains("終了しない"));
    chat.key(Key::Down);
    ASSERT_TRUE(chat.waitFor([&] { return chat.cellAttributes(22, 70).reverse; }));
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("AFTER 0") != 0; }, DefaultTimeout,
                             "the shell going on after chat3"))
        << chat.dump();
    EXPECT_TRUE(chat.textAt(1, 1, "BEFORE")) << chat.dump();
    EXPECT_EQ(chat.findRow("AFTER 0"), 2) << chat.dump();
}

// chat3 </dev/null once drew its screen, ended at once with exit code 0 and wrote an empty
// open/close stamp pair into the day's log: standard input that is no terminal is refused
// before anything is drawn or written.
TEST(RealTerminal, StandardInputThatIsNoTerminalIsRefused) {
    Chat3Run chat;
    for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
        fs::copy_file(fs::path(CHAT3_BINARY_DIR) / file, chat.directory() + "/" + file,
                      fs::copy_options::overwrite_existing);
    startThroughShell(chat, "echo BEFORE; ./chat3 </dev/null; echo AFTER $?");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("AFTER") != 0; }, DefaultTimeout,
                             "the shell going on after chat3"))
        << chat.dump();
    EXPECT_TRUE(chat.textAt(1, 1, "BEFORE")) << chat.dump();
    EXPECT_EQ(chat.row(2), "標準入力が端末ではありません。") << chat.dump();
    EXPECT_EQ(chat.row(3), "AFTER 1") << chat.dump();
    EXPECT_EQ(chat.rawOutput().find("\x1b[?1049h"), std::string::npos); // never full-screen
    // No settings, no canned messages and no log: nothing was written.
    for (const auto& entry : fs::recursive_directory_iterator(chat.directory())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "CHAT.ENV" && name != "CHAT.MES" && !name.starts_with("CB.")) << name;
    }
}

TEST(RealTerminal, TerminalWithoutCursorAddressingIsRefused) {
    Chat3Run chat(withArguments({"/F"}, {"TERM=dumb"}));
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code)) << chat.dump();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(chat.screenContains("端末を初期化できません。")) << chat.dump();
}

TEST(RealTerminal, BogusTerminalSizeIsClampedAndTheProgramRuns) {
    Chat3Run chat;
    for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
        fs::copy_file(fs::path(CHAT3_BINARY_DIR) / file, chat.directory() + "/" + file,
                      fs::copy_options::overwrite_existing);
    startThroughShell(chat, "stty rows 40000 cols 40000; exec ./chat3 /F");
    // The screen is centred far below what libvterm shows; the program must still be running
    // and come back whole once the size is sane again.
    EXPECT_FALSE(chat.waitFor([&] { return !chat.running(); }, 1500ms, "an early end"));
    // Taking the screen up again after a stop asks the size anew. The
    // continue waits for the stop: one sent before it would be lost.
    chat.sendSignal(SIGTSTP);
    ASSERT_TRUE(chat.waitFor([&] { return processState(chat.pid()) == 'T'; }, DefaultTimeout,
                             "the process stopped"))
        << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return !chat.altScreen(); }, DefaultTimeout,
                             "the normal screen while stopped"))
        << chat.dump();
    chat.sendSignal(SIGCONT);
    ASSERT_TRUE(
        chat.waitFor([&] { return chat.altScreen(); }, DefaultTimeout, "the chat screen back"))
        << chat.dump();
    EXPECT_FALSE(chat.waitFor([&] { return !chat.running(); }, 500ms, "an end after the stop"));
    chat.resize(25, 80);
    EXPECT_TRUE(chat.waitFor([&] { return chat.textAt(22, 1, "入力＞"); }, DefaultTimeout,
                             "the chat screen after the resize"))
        << chat.dump();
    EXPECT_TRUE(chat.running());
}

TEST(RealTerminal, KeyFileLineInTheFatalMessageCannotSteerTheTerminal) {
    Chat3Run bad;
    // A key name that starts with an OSC title change: the line is wrong and is quoted.
    bad.writeRawFile("CHAT3.KEY", "F20 45\r\n\x1b]0;x\x07 5\r\n");
    bad.start();
    int code = -1;
    ASSERT_TRUE(bad.waitForExit(code)) << bad.dump();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(bad.screenContains("]0;x")) << bad.dump();
    EXPECT_EQ(bad.rawOutput().find("\x1b]0;x"), std::string::npos);
    EXPECT_EQ(bad.title(), "");
}

// --- the locale ---

// The ja_JP.eucJP locale, built once for the test run (machines rarely have it generated);
// empty when it cannot be built.
const std::string& eucJpLocale() {
    static const std::string path = [] {
        static ScratchDirectory directory;
        std::string command =
            "localedef -i ja_JP -f EUC-JP " + directory.path() + "/ja_JP.eucJP >/dev/null 2>&1";
        int status = system(command.c_str());
        return status == 0 || fs::exists(directory.path() + "/ja_JP.eucJP") ? directory.path()
                                                                            : std::string();
    }();
    return path;
}

TEST(RealTerminal, EucJpLocaleGetsEucJp) {
    const std::string& locales = eucJpLocale();
    if (locales.empty()) GTEST_SKIP() << "localedef could not build ja_JP.eucJP";
    Chat3Run chat(withArguments({"/F"}, {"LANG=ja_JP.eucJP", "LOCPATH=" + locales}));
    chat.start();
    ASSERT_TRUE(
        chat.waitFor([&] { return chat.rawOutput().find("\xC6\xFE\xCE\xCF") != std::string::npos; },
                     DefaultTimeout, "入力 in EUC-JP"))
        << chat.dump();
    EXPECT_EQ(chat.rawOutput().find(toShiftJis("入力")), std::string::npos);
    EXPECT_EQ(chat.rawOutput().find("入力"), std::string::npos);

    // Standard output too: the usage text's 初期化 and ～ (A1C1, as CP932's own ～ maps).
    Chat3Run usage(withArguments({"/?"}, {"LANG=ja_JP.eucJP", "LOCPATH=" + locales}));
    usage.start();
    int code = -1;
    ASSERT_TRUE(usage.waitForExit(code));
    EXPECT_EQ(code, 0);
    EXPECT_NE(usage.rawOutput().find("\xBD\xE9\xB4\xFC\xB2\xBD"), std::string::npos);
    EXPECT_NE(usage.rawOutput().find("1\xA1\xC1"
                                     "2"),
              std::string::npos);
}

} // namespace
} // namespace chat3::e2e

namespace chat3::e2e {
namespace {

// GNU screen as the terminal: with "cjkwidth on" it draws ambiguous characters two columns
// wide, as terminals set up for Japanese do, which libvterm cannot. Its hardcopy of a window
// holds one byte per cell: ASCII as itself, the low byte of the code point in the first cell of
// any other character, 0xFF in the second cell of a two-column one, and line drawing from the
// alternate character set as the low byte of its Unicode line.
class InsideGnuScreen {
public:
    InsideGnuScreen(Chat3Run& chat, bool cjkWidth, std::vector<std::string> extra)
        : chat_(chat), socketDirectory_(chat.directory() + "/screens") {
        fs::create_directory(socketDirectory_);
        fs::permissions(socketDirectory_, fs::perms::owner_all);
        std::ofstream(chat.directory() + "/screenrc")
            << "startup_message off\nvbell off\ndefutf8 on\ncjkwidth " << (cjkWidth ? "on" : "off")
            << "\n";
        for (const char* file : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"})
            fs::copy_file(fs::path(CHAT3_BINARY_DIR) / file, chat.directory() + "/" + file,
                          fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3",
                      fs::copy_options::overwrite_existing);
        extra.push_back("SCREENDIR=" + socketDirectory_);
        chat.Terminal::start(
            "/usr/bin/screen",
            {"screen", "-U", "-c", chat.directory() + "/screenrc", "-S", "chat", "./chat3"},
            chatEnvironment(chat, extra), chat.directory());
    }
    ~InsideGnuScreen() { command("quit"); }

    // The window's rows as screen holds them (row 1 first).
    std::vector<std::string> rows() {
        std::string file = chat_.directory() + "/hardcopy";
        fs::remove(file);
        command("hardcopy " + file);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    testing::AssertionResult waitForRow(int row, const std::function<bool(const std::string&)>& ok,
                                        std::string_view what) {
        std::vector<std::string> last;
        auto found = chat_.waitFor(
            [&] {
                last = rows();
                return static_cast<int>(last.size()) >= row && ok(last[row - 1]);
            },
            DefaultTimeout, what);
        if (found) return found;
        std::string shown;
        for (const std::string& line : last) shown += testing::PrintToString(line) + "\n";
        return found << "\nscreen's window:\n" << shown;
    }

private:
    void command(const std::string& what) {
        std::string line =
            "SCREENDIR=" + socketDirectory_ + " screen -S chat -X " + what + " >/dev/null 2>&1";
        [[maybe_unused]] int status = system(line.c_str());
    }
    Chat3Run& chat_;
    std::string socketDirectory_;
};

bool screenInstalled() {
    return system("command -v screen >/dev/null 2>&1") == 0;
}

struct WidthCase {
    const char* name;
    bool cjkWidth;
    const char* setting; // CHAT3_AMBIGUOUS; none: the program asks the terminal
    const char* bullet;  // ●hello as screen holds it
    const char* line;    // ─ ten times
    char frame;          // a vertical frame cell
};

void PrintTo(const WidthCase& c, std::ostream* out) {
    *out << c.name;
}

class AmbiguousWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(AmbiguousWidth, RowsKeepTheirColumnsAndLinesStayUnbroken) {
    if (!screenInstalled()) GTEST_SKIP() << "GNU screen is not installed";
    const WidthCase& c = GetParam();
    Chat3Run chat;
    std::vector<std::string> extra;
    if (c.setting != nullptr) extra.push_back(std::string("CHAT3_AMBIGUOUS=") + c.setting);
    InsideGnuScreen screen(chat, c.cjkWidth, extra);
    // 入力＞: three two-column characters.
    ASSERT_TRUE(screen.waitForRow(
        22, [](const std::string& row) { return row.rfind("e\xFF\x9B\xFF\x1E\xFF", 0) == 0; },
        "the prompt"));

    // h lands in column 3 after ●, whatever ● takes in this terminal.
    chat.sendHostLine("●hello");
    ASSERT_TRUE(screen.waitForRow(
        21, [&](const std::string& row) { return row.rfind(c.bullet, 0) == 0; }, "●hello"));
    chat.sendHostLine("──────────");
    ASSERT_TRUE(screen.waitForRow(
        21, [&](const std::string& row) { return row == std::string(c.line, 20); },
        "an unbroken line of ─"));

    // A row of ● under a pop-up: the frame keeps its columns, 69 and 80.
    chat.sendHostLine("●●●●●●●●●●" + std::string(58, 'a'));
    ASSERT_TRUE(screen.waitForRow(
        21, [](const std::string& row) { return row.size() >= 70; }, "the row of ●"));
    chat.key(Key::F10, Shift);
    // The frame is one column per frame cell: ￨ (U+FFE8) where ambiguous characters are
    // wide, the Unicode line │ (U+2502) in the narrow terminal.
    for (int row : {21, 22}) {
        EXPECT_TRUE(screen.waitForRow(
            row,
            [&](const std::string& r) {
                return r.size() == 80 && r[68] == c.frame && r[79] == c.frame;
            },
            "the frame of the exit confirmation in columns 69 and 80"))
            << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealTerminal, AmbiguousWidth,
    testing::Values(
        // The terminal answers the start-up probe with a two-column advance.
        WidthCase{
            "WideTerminalAsked", true, nullptr, "\xCF\xFFhello",
            "\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF",
            '\xE8'},
        WidthCase{
            "WideBySetting", true, "wide", "\xCF\xFFhello",
            "\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF",
            '\xE8'},
        // Narrow: ● and a blank, a horizontal line and a second copy of itself.
        WidthCase{
            "NarrowBySetting", false, "narrow", "\xCF hello",
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
            '\x02'},
        WidthCase{
            "NarrowTerminalAsked", false, nullptr, "\xCF hello",
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
            '\x02'}),
    [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e

namespace chat3::e2e {
namespace {

// Keys typed while the program starts (and asks the terminal for its cursor) are keys.
TEST(RealTerminal, KeysTypedAtStartArriveInOrder) {
    Chat3Run chat(withArguments({"/F"}));
    chat.start();
    chat.type("early");
    ASSERT_TRUE(chat.waitForChatScreen());
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "early")) << chat.dump();
    // A cursor report for row 2 that comes too late for the probe is no key; a report that
    // reads as Shift+F3 (row 1) is that key.
    chat.sendBytes("\x1b[2;3R");
    chat.type("!");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "early!")) << chat.dump();
    EXPECT_EQ(chat.row(22), "入力＞early!");
    chat.sendBytes("\x1b[1;2R");
    EXPECT_TRUE(chat.waitForScreenContains("ドライブ切り換え")) << chat.dump();
}

// Keys typed while the start-up question waited for its answer went back through curses'
// small push-back buffer: of 141 bytes typed at once, the first 5 never arrived. Whether the
// terminal answers late (after all of them) or never, every byte reaches the host in order.
TEST(RealTerminal, ManyKeysTypedAtStartAllArriveInOrder) {
    for (bool answersLate : {false, true}) {
        SCOPED_TRACE(answersLate ? "the terminal answers late" : "the terminal never answers");
        Chat3Run chat;
        chat.holdAnswers(true);
        chat.start();
        std::string typed;
        for (int n = 0; n < 141; ++n) typed += static_cast<char>('!' + n % 90);
        chat.type(typed);
        // 73 columns on row 22, the rest on row 23.
        ASSERT_TRUE(chat.waitFor(
            [&] {
                return chat.textAt(22, 1, "入力＞") &&
                       chat.text(22, 7, 73) == typed.substr(0, 73) &&
                       chat.text(23, 7, 68) == typed.substr(73);
            },
            DefaultTimeout, "all 141 bytes on the input line"))
            << chat.dump();
        if (answersLate) chat.holdAnswers(false);
        chat.key(Key::Enter);
        ASSERT_TRUE(chat.readHostUntilRaw(typed + "\r")) << chat.dump();
        EXPECT_EQ(chat.host().allReceived(), typed + "\r");
    }
}

// A pop-up over the middle of two-byte characters and its restore leave no stray halves.
TEST(RealTerminal, PopupOverHalvesLeavesNoStrayHalf) {
    Chat3Run chat(withArguments({"/F"}));
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    // One ASCII byte first: the exit confirmation's frame (columns 69 and 80) and its title row
    // then cut characters in the middle; ｹ is where a stray trail byte would show.
    std::string line = "x";
    for (int i = 0; i < 39; ++i) line += "け";
    chat.sendHostLine(line);
    ASSERT_TRUE(chat.waitForTextAt(21, 1, line));
    chat.key(Key::F10, Shift);
    ASSERT_TRUE(chat.waitForScreenContains("終了しない"));
    auto clean = [&] {
        for (int row = 1; row <= 25; ++row) {
            std::string text = chat.row(row);
            if (text.find("\xEF\xBF\xBD") != std::string::npos) return false; // U+FFFD
            for (const char* stray : {"ｹ", "｢", "ｱ"})
                if (text.find(stray) != std::string::npos) return false;
        }
        return true;
    };
    EXPECT_TRUE(clean()) << chat.dump();
    EXPECT_TRUE(chat.textAt(21, 69, "│")) << chat.dump();
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("終了しない"); }));
    EXPECT_TRUE(chat.waitForTextAt(21, 1, line)) << chat.dump(); // restored whole
    EXPECT_TRUE(clean()) << chat.dump();
}

} // namespace
} // namespace chat3::e2e
