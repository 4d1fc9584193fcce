// Checks of the end-to-end harness itself with small shell commands instead of chat3, so that a
// failing chat3 test can be trusted to be about chat3.

#include "harness.h"

#include <csignal>
#include <curses.h>
#include <filesystem>
#include <term.h>
#include <unistd.h>
// term.h names its capabilities as macros; these two collide with the harness's accessors.
#undef columns
#undef lines

namespace chat3::e2e {
namespace {

// Cells on row 3: the wide characters 日本語 fill columns 5 to 10, two each, A and B take 11 and 12,
// C is at 13, a blank at 14, and the half-width ｶﾅ at 15 and 16. The column numbers in the checks
// follow from this layout, so a change to the printed string shifts them.
TEST(HarnessSelfTest, ReadsCellsWideCharactersAndAttributes) {
    Terminal t;
    t.startShell("printf '\\033[2J\\033[3;5H日本語\\033[7mAB\\033[0m\\033[1;31mC\\033[0m ｶﾅ'"
                 "'\\033[10;20H'");
    int code = -1;
    // The screen checks below need the whole printf output to have been interpreted, so they come
    // after the wait for the exit.
    ASSERT_TRUE(t.waitForExit(code));
    EXPECT_EQ(code, 0);

    EXPECT_TRUE(t.textAt(3, 5, "日本語ABC ｶﾅ")) << t.dump();
    EXPECT_FALSE(t.textAt(3, 6, "日本語"));
    EXPECT_EQ(t.text(3, 5, 6), "日本語");
    EXPECT_EQ(t.text(3, 6, 3), "本"); // starting on the second half of 日 skips that half
    EXPECT_EQ(t.row(3), "    日本語ABC ｶﾅ");
    EXPECT_EQ(t.cellWidth(3, 5), 2);
    EXPECT_EQ(t.cellWidth(3, 6), 0);
    EXPECT_EQ(t.cellWidth(3, 15), 1); // half-width katakana take one cell
    EXPECT_EQ(t.text(3, 15, 2), "ｶﾅ");

    CellAttributes plain = t.cellAttributes(3, 5);
    EXPECT_FALSE(plain.reverse);
    EXPECT_FALSE(plain.bold);
    EXPECT_EQ(plain.foreground, -1);
    EXPECT_TRUE(t.cellAttributes(3, 11).reverse);
    EXPECT_TRUE(t.cellAttributes(3, 12).reverse);
    CellAttributes red = t.cellAttributes(3, 13);
    EXPECT_FALSE(red.reverse);
    EXPECT_TRUE(red.bold);
    EXPECT_EQ(red.foreground, 1);
    EXPECT_EQ(red.background, -1);
    // The prefix " 3 |" takes 4 characters, so 20 covers columns 1 to 16. C is both bold and red
    // but shows as 'b': the bold letter takes precedence over the colour index 1.
    EXPECT_EQ(t.attributeDump(3, 3).substr(0, 20), " 3 |..........rrb...");
    EXPECT_EQ(t.cursor(), (Position{10, 20}));
    EXPECT_TRUE(t.screenContains("ABC ｶﾅ"));
    EXPECT_EQ(t.findRow("語AB"), 3);
    // The text is on row 3, so a search starting at row 4 or ending at row 2 must miss it. The
    // call above leaves bottom at 0, which sets no lower limit.
    EXPECT_EQ(t.findRow("語AB", 4), 0);
    EXPECT_EQ(t.findRow("語AB", 1, 2), 0);
    EXPECT_FALSE(t.screenContains("ABCD"));
}

TEST(HarnessSelfTest, FollowsAlternateScreenCursorTitleBellAndExitCode) {
    Terminal t;
    // The two literals join into one printf argument, as the shell concatenates adjacent quoted
    // strings. `read x` holds the program in the alternate screen while the first checks run;
    // without it the modes would be restored at once.
    t.startShell("printf '\\033]2;e2e title\\007\\033[?1049h\\033[?25l\\033[?1003h\\033[?1006h'"
                 "'ALT\\007'; read x; printf '\\033[?25h\\033[?1003l\\033[?1049l'; exit 3");
    ASSERT_TRUE(t.waitForText(1, "ALT"));
    EXPECT_TRUE(t.altScreen());
    EXPECT_FALSE(t.cursorVisible());
    EXPECT_EQ(t.title(), "e2e title");
    // The first \007 ends the title sequence and must not count as a bell; the one after ALT does.
    EXPECT_EQ(t.bellCount(), 1);
    EXPECT_EQ(t.mouseMode(), VTERM_PROP_MOUSE_MOVE); // reporting every motion
    EXPECT_TRUE(t.running());

    // Completes the line `read x` is waiting for, which lets the script restore the modes and
    // exit.
    t.key(Key::Enter);
    int code = -1;
    ASSERT_TRUE(t.waitForExit(code));
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(t.altScreen());
    EXPECT_TRUE(t.cursorVisible());
    EXPECT_EQ(t.mouseMode(), VTERM_PROP_MOUSE_NONE);
    EXPECT_FALSE(t.screenContains("ALT")); // the normal screen is back
}

TEST(HarnessSelfTest, WaitingTimesOutWithTheScreenInTheMessage) {
    Terminal t;
    // `exec cat` keeps the program alive, so the second wait ends by its timeout and not because
    // the process is gone.
    t.startShell("printf 'shown'; exec cat");
    ASSERT_TRUE(t.waitForText(1, "shown"));
    auto result = t.waitForText(1, "never", 100ms);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(" 1 |shown"), std::string::npos)
        << result.message();
}

// What `cat -v` shows for bytes: the way the keys are compared on the screen.
std::string visible(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
    // into the control-character branch.
    for (unsigned char b : bytes) {
        if (b == 0x7F) {
            out += "^?";
        } else if (b < 0x20) {
            out += '^';
            // Adding 64 gives the caret letter: ESC is 27, 27 + 64 = 91 is '[', so it shows as
            // "^[".
            out += static_cast<char>(b + 64);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string terminfoString(const char* capability) {
    // The static initializer runs setupterm once per process. Passing &error makes a missing entry
    // come back as a return value; with a null pointer setupterm would print a message and exit
    // the test program.
    static bool loaded = [] {
        int error = 0;
        return setupterm(const_cast<char*>("xterm-256color"), STDOUT_FILENO, &error) == OK;
    }();
    if (!loaded) return "<no xterm-256color terminfo>";
    // tigetstr returns null for an absent capability and (char*)-1 for a name that is not a string
    // capability. Both become a readable placeholder, so the key comparison fails with the
    // capability's name in its message.
    char* value = tigetstr(const_cast<char*>(capability));
    if (value == nullptr || value == reinterpret_cast<char*>(-1))
        return std::string("<no ") + capability + ">";
    return value;
}

// Everything `cat -v` wrote after READY, wrapped lines joined.
std::string catOutput(const Terminal& t) {
    std::string all;
    // Full-width rows are joined without separators, so output that wrapped at the last column
    // reads on unbroken.
    for (int r = 1; r <= t.rows(); ++r) all += t.text(r, 1, t.columns());
    all.erase(all.find_last_not_of(' ') + 1);
    // READY must already be on the screen: if find returned npos, adding 5 would wrap round to a
    // meaningless position. The 5 is the length of READY.
    return all.substr(all.find("READY") + 5);
}

// A program that switched the keypad on (as ncurses does) must receive exactly the strings of
// the terminfo entry it decodes keys with.
TEST(HarnessSelfTest, KeysAreTheTerminfoStringsOfXterm256color) {
    struct Case {
        Key key;
        unsigned modifiers;
        const char* capability;
    };
    // Terminfo numbers shifted function keys from 13, so Shift+Fn is kf(12 + n): Shift+F3 is kf15
    // and Shift+F10 is kf22. The suffix 5 in names such as kEND5 is xterm's modifier number for
    // Ctrl, 1 + 4.
    const Case cases[] = {
        {Key::F1, NoModifier, "kf1"},       {Key::F2, NoModifier, "kf2"},
        {Key::F4, NoModifier, "kf4"},       {Key::F5, NoModifier, "kf5"},
        {Key::F10, NoModifier, "kf10"},     {Key::F1, Shift, "kf13"},
        {Key::F3, Shift, "kf15"},           {Key::F5, Shift, "kf17"},
        {Key::F10, Shift, "kf22"},          {Key::Up, NoModifier, "kcuu1"},
        {Key::Down, NoModifier, "kcud1"},   {Key::Left, NoModifier, "kcub1"},
        {Key::Right, NoModifier, "kcuf1"},  {Key::PageUp, NoModifier, "kpp"},
        {Key::PageDown, NoModifier, "knp"}, {Key::Home, NoModifier, "khome"},
        {Key::End, NoModifier, "kend"},     {Key::Insert, NoModifier, "kich1"},
        {Key::Delete, NoModifier, "kdch1"}, {Key::Backspace, NoModifier, "kbs"},
        {Key::End, Ctrl, "kEND5"},          {Key::Home, Ctrl, "kHOM5"},
        {Key::Left, Ctrl, "kLFT5"},         {Key::Right, Ctrl, "kRIT5"},
        {Key::PageUp, Ctrl, "kPRV5"},       {Key::PageDown, Ctrl, "kNXT5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capability);
        Terminal t;
        // The mode switches and stty come before READY, so once READY is visible the terminal
        // encodes keys in application mode. Raw mode passes each byte on without waiting for a
        // line end, and -echo stops the tty from showing the keys a second time.
        t.startShell("printf '\\033[?1h\\033='; stty raw -echo; printf READY; exec cat -v");
        ASSERT_TRUE(t.waitForText(1, "READY"));
        t.key(c.key, c.modifiers);
        // The bar marks the end of the key's bytes. Without it, the comparison could succeed on a
        // matching beginning before surplus bytes had arrived.
        t.type("|");
        std::string expected = visible(terminfoString(c.capability)) + "|";
        ASSERT_TRUE(t.waitFor([&] { return catOutput(t) == expected; }, DefaultTimeout,
                              "cat -v to show " + expected));
    }
}

TEST(HarnessSelfTest, PlainKeysControlKeysAndMouseReports) {
    Terminal t;
    // -T makes cat show a tab as ^I, which -v alone would leave as a real tab.
    t.startShell("stty raw -echo; printf READY; exec cat -vT");
    ASSERT_TRUE(t.waitForText(1, "READY"));
    t.key(Key::Enter);
    t.key(Key::Tab);
    t.key(Key::Escape);
    t.ctrl('c');
    t.ctrl('Z');
    t.click(3, 5);
    t.moveMouse(24, 73);
    t.click(2, 80, MouseButton::Right);
    t.type("|");
    // Mouse reports read button;column;row, so click(3, 5) gives 0;5;3, with M for the press and m
    // for the release. Motion without a button is 32 + 3 = 35, and the right button is 2.
    const std::string expected = "^M^I^[^C^Z^[[<0;5;3M^[[<0;5;3m^[[<35;73;24M"
                                 "^[[<2;80;2M^[[<2;80;2m|";
    ASSERT_TRUE(t.waitFor([&] { return catOutput(t) == expected; }, DefaultTimeout,
                          "cat -v to show " + expected));
}

TEST(HarnessSelfTest, TypedUtf8ArrivesUnchanged) {
    Terminal t;
    t.startShell("stty raw -echo; printf READY; exec cat");
    ASSERT_TRUE(t.waitForText(1, "READY"));
    t.type("日本語ｶﾅabc");
    // READY fills columns 1 to 5, so the text starts at column 6. With echo off, what appears
    // there has passed through cat.
    EXPECT_TRUE(t.waitForTextAt(1, 6, "日本語ｶﾅabc"));
}

TEST(HarnessSelfTest, ResizeReachesTheProgramWithSigwinch) {
    Terminal t;
    // wait, unlike read, returns as soon as a trapped signal arrives.
    t.startShell(
        "trap 'echo; stty size' WINCH; printf READY; while :; do sleep 100 & wait $!; done");
    // READY is printed after the trap is set, so the resize cannot come before the handler exists.
    ASSERT_TRUE(t.waitForText(1, "READY"));
    t.resize(30, 100);
    EXPECT_EQ(t.rows(), 30);
    EXPECT_EQ(t.columns(), 100);
    // `stty size` prints rows, then columns, as the kernel holds them for this terminal.
    EXPECT_TRUE(t.waitForScreenContains("30 100"));
}

TEST(HarnessSelfTest, SignalsReachTheProgram) {
    Terminal t;
    t.startShell("trap 'exit 7' TERM; printf READY; while :; do sleep 100 & wait $!; done");
    ASSERT_TRUE(t.waitForText(1, "READY"));
    t.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(t.waitForExit(code));
    // Code 7 shows that the trap ran; death by an unhandled SIGTERM would give 128 + 15 = 143.
    EXPECT_EQ(code, 7);
}

TEST(HarnessSelfTest, DestructorKillsAProgramStillRunning) {
    pid_t pid = -1;
    {
        Terminal t;
        t.startShell("printf READY; exec sleep 1000");
        ASSERT_TRUE(t.waitForText(1, "READY"));
        // Because of exec, this is the pid of sleep itself. It is copied out because the terminal
        // is destroyed at the end of the block.
        pid = t.pid();
    }
    // Signal 0 delivers nothing and merely tests whether the process exists. An unreaped zombie
    // would still count as existing.
    EXPECT_EQ(kill(pid, 0), -1); // killed and reaped: no such process any more
}

TEST(HarnessSelfTest, HostLineCarriesShiftJisBothWays) {
    Terminal t;
    HostLine host;
    // Host bytes reach consumeThrough by way of this callback, which runs while t pumps; the waits
    // below depend on it.
    t.watch(host.masterFd(), [&](std::string_view bytes) { host.received(bytes); });
    t.startShell("exec 3<>" + host.devicePath() +
                 "; printf 'hello\\r\\n' >&3; IFS= read -r line <&3; "
                 "printf 'back:%s\\n' \"$line\" >&3; printf DONE");
    ASSERT_TRUE(t.waitFor([&] { return host.consumeThrough("hello\r\n") != std::string::npos; }));
    host.sendLine("こんにちは");
    // The \r here is the one sendLine appended: `read` strips just the LF, and the script's printf
    // adds a new one. `read -r` keeps backslash bytes, which can be the second half of a Shift-JIS
    // character.
    const std::string echoed = "back:" + toShiftJis("こんにちは") + "\r\n";
    ASSERT_TRUE(t.waitFor([&] { return host.consumeThrough(echoed) != std::string::npos; }));
    EXPECT_TRUE(t.waitForText(1, "DONE"));
    EXPECT_EQ(host.unread(), "");
}

TEST(HarnessSelfTest, HostLineHangUpEndsTheProgramsReads) {
    Terminal t;
    HostLine host;
    // cat's error output is discarded too, so a read error caused by the hang-up cannot put text
    // between READY and END.
    t.startShell("exec 3<>" + host.devicePath() +
                 "; printf READY; cat <&3 >/dev/null 2>&1; printf END");
    ASSERT_TRUE(t.waitForText(1, "READY"));
    host.hangUp();
    EXPECT_TRUE(t.waitForText(1, "READYEND"));
}

TEST(HarnessSelfTest, HostLineCanBeAnInheritedDescriptor) {
    Terminal t;
    HostLine host;
    t.watch(host.masterFd(), [&](std::string_view bytes) { host.received(bytes); });
    // The descriptor keeps its number in the child, so the same value serves in the redirection,
    // in LINE and in the expected text.
    std::string fd = std::to_string(host.slaveFd());
    t.start("/bin/sh", {"sh", "-c", "printf 'via %s' \"$LINE\" >&" + fd}, {"LINE=" + fd}, "/",
            {host.slaveFd()});
    EXPECT_TRUE(t.waitFor([&] { return host.consumeThrough("via " + fd) != std::string::npos; }));
}

TEST(HarnessSelfTest, ProgramDirectoryFilesAreShiftJisWithCrLf) {
    std::string directory;
    {
        Chat3Options options;
        // Without the data files the directory holds no CHAT3.KEY, which the check below relies
        // on. The program is never started here.
        options.copyDataFiles = false;
        Chat3Run chat(options);
        directory = chat.directory();
        // The input mixes both line ends: the bare LF must become CR LF, while the existing CR LF
        // must not gain a second CR.
        chat.writeTextFile("HANDLE.TXT", "太郎\nｶﾅ\r\n");
        EXPECT_EQ(chat.readRawFile("HANDLE.TXT"), "\x91\xbe\x98\x59\r\n\xb6\xc5\r\n");
        EXPECT_EQ(chat.readTextFile("HANDLE.TXT"), "太郎\r\nｶﾅ\r\n");
        EXPECT_FALSE(chat.fileExists("CHAT3.KEY"));
        chat.removeFile("HANDLE.TXT");
        EXPECT_FALSE(chat.fileExists("HANDLE.TXT"));
        EXPECT_THROW(chat.writeTextFile("BAD.TXT", "\xF0\x9F\x98\x80"), std::runtime_error);
    }
    EXPECT_FALSE(std::filesystem::exists(directory)); // removed with the run
}

TEST(HarnessSelfTest, ShiftJisConversion) {
    // Fixed byte values are compared because a round trip alone would also pass if both directions
    // shared the same mistake.
    EXPECT_EQ(toShiftJis("入力＞"), "\x93\xfc\x97\xcd\x81\x84");
    EXPECT_EQ(toShiftJis("ｶﾅ"), "\xb6\xc5");
    EXPECT_EQ(fromShiftJis("\x93\xfc\x97\xcd\x81\x84"), "入力＞");
    EXPECT_THROW(toShiftJis("\xF0\x9F\x98\x80"), std::runtime_error); // no CP932 form
}

} // namespace
} // namespace chat3::e2e
