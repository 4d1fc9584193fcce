// Host lines seen end to end: where a remark goes (full-width area, back-scroll ring, log,
// member list), the bell setting, what becomes of line ends, control bytes and escape
// sequences, over-long lines, and host command replies under the display and log settings;
// and lines to the host: the echo swallowed and the time waited for it.

#include "traffic_support.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

// Rows first..last of the full-width area, trailing blanks removed.
std::vector<std::string> rows(const Chat3Run& chat, int first, int last) {
    std::vector<std::string> result;
    for (int row = first; row <= last; ++row) result.push_back(chat.row(row));
    return result;
}

// The text cut into pieces of at most `width` bytes (the tests use one-byte text only).
std::vector<std::string> pieces(const std::string& text, size_t width = 79) {
    std::vector<std::string> result;
    for (size_t at = 0; at < text.size(); at += width) result.push_back(text.substr(at, width));
    return result;
}

// Digits that show where in a long line a byte came from.
std::string digits(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

// Searches the back-scroll ring for text with F5 and waits for the hit in the view's top row.
testing::AssertionResult searchShows(Chat3Run& chat, std::string_view text,
                                     std::string_view topRow) {
    chat.type(text);
    auto typed = chat.waitForTextAt(22, 7, text);
    if (!typed) return typed;
    chat.key(Key::F5);
    return chat.waitFor([&] { return viewOpen(chat) && areaRow(chat, 1) == topRow; },
                        DefaultTimeout, "the view with the hit in row 1");
}

TEST(Receive, RemarkReachesTheAreaTheRingTheLogAndTheMemberList) {
    Chat3Run chat(withLocalTime());
    std::time_t started = std::time(nullptr);
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostRawLine("[12:34:ABC]hello"); // CR LF
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]hello"));
    EXPECT_EQ(chat.row(21), "[12:34:ABC]hello");

    // The member list: the two fixed entries, then the new speaker.
    chat.key(Key::F1);
    int everybody = 0;
    ASSERT_TRUE(chat.waitFor(
        [&] {
            everybody = chat.findRow("皆さん");
            return chat.screenContains("メンバ選択") && everybody != 0 &&
                   chat.findRow("ＡＬＬ") == everybody + 1 &&
                   chat.findRow("ABC", everybody + 1) == everybody + 2;
        },
        DefaultTimeout, "メンバ選択 with 皆さん, ＡＬＬ and ABC"));
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !chat.screenContains("メンバ選択"); }));

    // The ring: a search brings the remark into the view's top row.
    ASSERT_TRUE(searchShows(chat, "hello", "[12:34:ABC]hello"));
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !viewOpen(chat); }));

    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));
    EXPECT_EQ(code, 0);
    std::vector<std::string> log = withoutIntervalStamps(logLines(logOfRun(chat, started)));
    ASSERT_EQ(log.size(), 3u) << logOfRun(chat, started);
    EXPECT_TRUE(isOpeningStamp(log[0])) << log[0];
    EXPECT_EQ(log[1], "[12:34:ABC]hello");
    EXPECT_TRUE(isClosingStamp(log[2])) << log[2];
}

struct BellCase {
    int receiveBell;
    std::vector<int> bells; // after ABC, ABC again, a host notice, XYZ
};

const BellCase BellCases[] = {
    {0, {0, 0, 0, 0}},
    {1, {1, 1, 0, 1}},
    {2, {1, 0, 0, 1}},
};

TEST(Receive, BellFollowsTheReceiveBellSetting) {
    for (const BellCase& c : BellCases) {
        SCOPED_TRACE("receiveBell " + std::to_string(c.receiveBell));
        Chat3Run chat;
        TrafficSettings settings;
        settings.receiveBell = c.receiveBell;
        writeSettings(chat, settings);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        const char* const lines[] = {"[12:34:ABC]first", "[12:34:ABC]again",
                                     "*** XYZ さんが入室しました ***", "[12:34:XYZ]hi"};
        for (size_t i = 0; i < 4; ++i) {
            int before = chat.bellCount();
            chat.sendHostLine(lines[i]);
            ASSERT_TRUE(chat.waitForTextAt(21, 1, lines[i]));
            EXPECT_EQ(chat.bellCount() - before, c.bells[i]) << lines[i];
        }
    }
}

struct LineCase {
    const char* bytes; // as the host sends them, line end included
    const char* shown; // row 21 afterwards
};

const LineCase LineCases[] = {
    {"[12:34:ABC]crlf\r\n", "[12:34:ABC]crlf"},
    {"[12:34:ABC]bare\n", "[12:34:ABC]bare"},
    {"[12:34:ABC]a\x1b[0mb\r\n", "[12:34:ABC]ab"},
    {"\x1b[2J\x1b[1;1H[12:34:ABC]no clear\r\n", "[12:34:ABC]no clear"},
    {"\x1b[1;31mred\x1b[m text\r\n", "red text"},
    {"tab\tbell\a cr\rend\r\n", "tabbell crend"},
    // Dropped bytes right before the line feed or an escape that ends them.
    {"two\r\r\x01 crs\r\r\n", "two crs"},
    {"esc\r\x1b[0m after\x07\x1b[1m\r\n", "esc after"},
};

// Each line adds exactly one row: the one before it is still right above.
TEST(Receive, LineEndsControlBytesAndEscapeSequencesLeaveOnlyTheText) {
    Chat3Run chat;
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]start");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]start"));
    std::string previous = "[12:34:ABC]start";
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.shown);
        chat.sendHostBytes(c.bytes);
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(21) == c.shown; }, DefaultTimeout,
                                 std::string("row 21 to read ") + c.shown));
        EXPECT_EQ(chat.row(20), previous) << chat.dump();
        previous = c.shown;
    }
    EXPECT_TRUE(chat.textAt(22, 1, "入力＞"));
}

// An escape sequence whose bytes arrive in two writes vanishes as well; the keys typed in
// between show that the first write was taken before the second came.
TEST(Receive, EscapeSequenceSplitAcrossTwoWritesVanishes) {
    Chat3Run chat;
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostBytes("[12:34:ABC]sp\x1b[3");
    chat.type("k");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "k"));
    chat.sendHostBytes("1mlit\r\n");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]split"));
    EXPECT_EQ(chat.row(21), "[12:34:ABC]split");
}

// A host that starts a sequence and never ends it must not hold up the keyboard.
TEST(Receive, UnfinishedEscapeSequenceLeavesTheKeysWorking) {
    Chat3Run chat;
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:34:ABC]before");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]before"));
    chat.sendHostBytes("\x1b");
    chat.type("still typing");
    EXPECT_TRUE(chat.waitForTextAt(22, 7, "still typing", 1500ms));
    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));
    EXPECT_EQ(code, 0);
}

struct LongLineCase {
    const char* name;
    std::string sent; // without the line end
    std::string kept; // what the line holds afterwards
};

std::vector<LongLineCase> longLineCases() {
    std::string head = "[12:34:ABC]";
    std::string fill = digits(300 - head.size());
    std::string upTo255 = head + digits(255 - head.size());
    return {
        {"300 bytes", head + fill, (head + fill).substr(0, 256)},
        // One byte of room left: a two-byte character does not fit, a later one-byte one does.
        {"two-byte at the end", upTo255 + toShiftJis("あ") + "z" + digits(40), upTo255 + "z"},
    };
}

TEST(Receive, OverlongLineKeepsItsFirst256Bytes) {
    Chat3Run chat;
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    for (const LongLineCase& c : longLineCases()) {
        SCOPED_TRACE(c.name);
        chat.sendHostRawLine(c.sent);
        std::vector<std::string> expected = pieces(c.kept);
        ASSERT_EQ(expected.size(), 4u);
        ASSERT_TRUE(chat.waitFor([&] { return rows(chat, 18, 21) == expected; }, DefaultTimeout,
                                 "the kept line in rows 18 to 21"));
        chat.sendHostLine("[12:34:ABC]next");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]next"));
        EXPECT_EQ(chat.row(20), expected.back()); // nothing of the rest came as a line
    }
}

// 200 columns become three rows on the screen, three records in the ring and three log lines.
TEST(Receive, TwoHundredColumnLineIsCutInto79_79And42Columns) {
    Chat3Run chat(withLocalTime());
    std::time_t started = std::time(nullptr);
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    std::string line = "[12:34:ABC]" + digits(189);
    std::vector<std::string> expected = {line.substr(0, 79), line.substr(79, 79), line.substr(158)};
    ASSERT_EQ(expected[2].size(), 42u);
    chat.sendHostRawLine(line);
    ASSERT_TRUE(chat.waitFor([&] { return rows(chat, 19, 21) == expected; }, DefaultTimeout,
                             "the three pieces in rows 19 to 21"));
    // Enough lines after it that the view, which opens on the upper 14 rows, shows the pieces.
    for (int i = 1; i <= 11; ++i) chat.sendHostLine("[12:34:XYZ]filler " + std::to_string(i));
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:XYZ]filler 11"));
    chat.key(Key::PageUp);
    // Three records, one under the other, in the upper rows of the view.
    auto inView = [&] {
        if (!viewOpen(chat)) return false;
        for (int row = 1; row <= 12; ++row)
            if (areaRow(chat, row) == expected[0].substr(0, 66) &&
                chat.row(row + 1) == expected[1] && chat.row(row + 2) == expected[2])
                return true;
        return false;
    };
    ASSERT_TRUE(chat.waitFor(inView, DefaultTimeout, "the three pieces in the view"));
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor([&] { return !viewOpen(chat); }));

    int code = -1;
    ASSERT_TRUE(exitNormally(chat, code));
    std::vector<std::string> log = withoutIntervalStamps(logLines(logOfRun(chat, started)));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 4), expected);
}

struct CommandReplyCase {
    int showCommands;
    int messageRecording;
    bool shown;
    bool logged;
};

const CommandReplyCase CommandReplyCases[] = {
    {1, 2, true, true},   {0, 2, false, true}, {1, 1, true, false},
    {0, 1, false, false}, {1, 0, true, false}, // no log at all
};

TEST(Receive, CommandRepliesFollowTheDisplayAndRecordingSettings) {
    const std::string reply = "abc|x[1]";
    for (const CommandReplyCase& c : CommandReplyCases) {
        SCOPED_TRACE("showCommands " + std::to_string(c.showCommands) + ", messageRecording " +
                     std::to_string(c.messageRecording));
        Chat3Run chat(withLocalTime());
        TrafficSettings settings;
        settings.showCommands = c.showCommands;
        settings.messageRecording = c.messageRecording;
        writeSettings(chat, settings);
        std::time_t started = std::time(nullptr);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
        chat.sendHostLine("[12:34:ABC]before");
        chat.sendHostLine(reply);
        chat.sendHostLine("[12:34:ABC]after");
        ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:34:ABC]after"));
        EXPECT_EQ(chat.row(20), c.shown ? reply : "[12:34:ABC]before");

        // Shown lines are in the ring, hidden ones nowhere: a search finds the reply or nothing.
        chat.type("x[1");
        ASSERT_TRUE(chat.waitForTextAt(22, 7, "x[1"));
        chat.key(Key::F5);
        if (c.shown) {
            EXPECT_TRUE(chat.waitFor([&] { return viewOpen(chat) && areaRow(chat, 1) == reply; }));
        } else {
            ASSERT_TRUE(waitForSearchDone(chat));
            EXPECT_FALSE(viewOpen(chat));
            EXPECT_FALSE(chat.screenContains(reply));
        }

        int code = -1;
        ASSERT_TRUE(exitNormally(chat, code));
        if (c.messageRecording == 0) {
            EXPECT_FALSE(chat.fileExists(logFileNameFor(started)));
            continue;
        }
        std::vector<std::string> log = withoutIntervalStamps(logLines(logOfRun(chat, started)));
        std::vector<std::string> expected = {"[12:34:ABC]before"};
        if (c.logged) expected.push_back(reply);
        expected.push_back("[12:34:ABC]after");
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end() - 1), expected);
    }
}

// --- the send path ---

class Send : public testing::Test {
protected:
    // The host of these tests echoes what it receives (/ECHO_ON).
    void startWithEcho() {
        TrafficSettings settings;
        settings.echoSetting = 0;
        writeSettings(chat, settings);
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen());
    }
    void say(const std::string& text) {
        chat.type(text);
        ASSERT_TRUE(chat.waitForTextAt(22, 7, text));
        chat.key(Key::Enter);
        ASSERT_TRUE(chat.readHostUntil(text + "\r"));
    }
    void receive(const std::string& line) {
        chat.sendHostLine(line);
        ASSERT_TRUE(chat.waitForTextAt(21, 1, line));
    }
    bool rowReversed(int row) const {
        for (int column = 1; column <= 80; ++column)
            if (chat.cellWidth(row, column) != 0 && !chat.cellAttributes(row, column).reverse)
                return false;
        return true;
    }
    Chat3Run chat;
};

TEST_F(Send, EchoIsSwallowedAndTheOwnRemarkTeachesTheHandle) {
    ASSERT_NO_FATAL_FAILURE(startWithEcho());
    receive("[12:00:B]ME, are you there?");
    EXPECT_FALSE(rowReversed(21)); // nobody knows yet that the user is ME
    say("hi");
    chat.sendHostBytes("hi\r\n");
    receive("[12:00:ME]hi");
    EXPECT_EQ(chat.row(20), "[12:00:B]ME, are you there?") << "the echo was shown";
    // The user's own remark came back under ME: remarks naming ME are emphasised now.
    receive("[12:00:B]ME, hello");
    EXPECT_TRUE(rowReversed(21)) << chat.attributeDump(19, 21);
    EXPECT_FALSE(rowReversed(20));
}

TEST_F(Send, LineOfAnotherSpeakerBeforeTheEchoIsShownAndTheEchoStillSwallowed) {
    ASSERT_NO_FATAL_FAILURE(startWithEcho());
    receive("[12:00:B]first");
    say("yo");
    chat.sendHostBytes("[12:00:C]in between\r\nyo\r\n");
    receive("[12:00:ME]yo");
    EXPECT_EQ(chat.row(20), "[12:00:C]in between");
    EXPECT_EQ(chat.row(19), "[12:00:B]first");
}

// The host never echoes: the first line waits 5 seconds for it, later ones 2 seconds. The
// keys typed meanwhile wait, so each line goes out when the wait for the one before ends.
TEST_F(Send, WithoutAnyEchoTheFirstLineWaitsFiveSecondsAndTheNextOnesTwo) {
    ASSERT_NO_FATAL_FAILURE(startWithEcho());
    using Clock = std::chrono::steady_clock;
    auto sendAndTime = [&](const std::string& text) {
        chat.type(text);
        chat.key(Key::Enter);
        EXPECT_TRUE(chat.readHostUntil(text + "\r", 15000ms));
        return Clock::now();
    };
    std::vector<std::string> before = rows(chat, 2, 21);
    Clock::time_point first = sendAndTime("one");
    Clock::time_point second = sendAndTime("two");
    Clock::time_point third = sendAndTime("three");
    double firstWait = std::chrono::duration<double>(second - first).count();
    double secondWait = std::chrono::duration<double>(third - second).count();
    // Whole seconds of the clock: a wait of n seconds lasts between n - 1 and n.
    EXPECT_GT(firstWait, 3.5);
    EXPECT_LT(firstWait, 7.5);
    EXPECT_GT(secondWait, 0.8);
    EXPECT_LT(secondWait, 3.5);
    // Nothing was shown of it all.
    EXPECT_EQ(rows(chat, 2, 21), before);
}

TEST_F(Send, EmptyLineGoesOutAsCrAlone) {
    writeSettings(chat, {}); // no reset notice to wait for
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntilRaw("\r"));
    say("after");
    EXPECT_EQ(chat.host().allReceived(), "\rafter\r");
}

// Automatic registration gives a window to every new speaker but the user: the remark that
// echoes the user's line goes to the catch-all window. Offline, the echo is the only speaker
// there is, and it takes a window.
TEST_F(Send, OwnRemarkTakesAWindowByItselfOnlyOffline) {
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::F7); // two windows
    ASSERT_TRUE(waitForAreaRow(chat, 12, " その他大勢"));
    say("hi");
    chat.sendHostLine("[12:00:ME]hi");
    ASSERT_TRUE(chat.waitFor([&] { return chat.findRow("[12:00:ME]hi", 13, 21) != 0; },
                             DefaultTimeout, "the own remark in the catch-all window"));
    EXPECT_EQ(areaRow(chat, 1), "");
    chat.sendHostLine("[12:00:B]hello");
    EXPECT_TRUE(waitForAreaRow(chat, 1, " B")); // the first window was still free
}

TEST(SendOffline, OwnRemarkTakesTheFirstWindow) {
    Chat3Options options;
    options.arguments = {"/F"};
    Chat3Run chat(options);
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.key(Key::F7);
    ASSERT_TRUE(waitForAreaRow(chat, 12, " その他大勢"));
    chat.type("hello");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "hello"));
    chat.key(Key::Enter);
    ASSERT_TRUE(waitForAreaRow(chat, 1, " handle"));
    EXPECT_TRUE(chat.waitFor([&] { return chat.textAt(2, 3, "hello"); }));
    EXPECT_EQ(chat.host().allReceived(), "");
}

// A line the host is in the middle of sending is completed and shown before the user's line
// goes out, so the two never cross on the screen.
TEST_F(Send, LineBeingReceivedIsCompletedBeforeTheUsersLineGoesOut) {
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.type("mine");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "mine"));
    chat.sendHostBytes("[12:00:B]half");
    chat.key(Key::Enter);
    // The host goes on sending, never pausing as long as a prompt would.
    for (std::string_view piece : {" a", " lo", "ng", " li"}) {
        EXPECT_FALSE(
            chat.waitFor([&] { return chat.host().unread().find("mine\r") != std::string::npos; },
                         80ms, "the line to go out early"));
        chat.sendHostBytes(piece);
    }
    chat.sendHostBytes("ne\r\n");
    ASSERT_TRUE(chat.readHostUntil("mine\r"));
    EXPECT_TRUE(chat.waitForTextAt(21, 1, "[12:00:B]half a long line"));
}

// A host line that stopped without its end (a prompt) holds the user's line back no longer
// than the quiet that shows it; it is finished and shown on its row when its end comes.
TEST_F(Send, UnfinishedHostLineDoesNotHoldTheUsersLine) {
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    auto sent = std::chrono::steady_clock::now();
    chat.sendHostBytes("[12:00:B]half a ");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:B]half a "));
    double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GT(shown, 0.25); // only once the host has been quiet for a while
    EXPECT_LT(shown, 1.0);
    chat.type("mine");
    ASSERT_TRUE(chat.waitForTextAt(22, 7, "mine"));
    auto pressed = std::chrono::steady_clock::now();
    chat.key(Key::Enter);
    ASSERT_TRUE(chat.readHostUntil("mine\r"));
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_LT(held, 1.0);
    chat.sendHostBytes("line\r\n");
    EXPECT_TRUE(chat.waitForTextAt(21, 1, "[12:00:B]half a line"));
    EXPECT_EQ(chat.findRow("[12:00:B]half a"), 21) << chat.dump();
}

// While a list is open the host's lines wait; they are shown once it is closed.
TEST(Receive, LinesWaitWhileAListIsOpen) {
    Chat3Run chat;
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    chat.sendHostLine("[12:00:A]before");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "[12:00:A]before"));
    chat.key(Key::F1);
    // The whole list, down to its bottom frame and with its first item highlighted.
    ASSERT_TRUE(chat.waitFor(
        [&] {
            int first = chat.findRow("皆さん");
            if (first == 0 || !chat.screenContains("メンバ選択")) return false;
            int column = 1;
            while (column < 80 && !chat.textAt(first, column, "皆さん")) ++column;
            return chat.cellAttributes(first, column).reverse &&
                   chat.findRow("ＡＬＬ") == first + 1 &&
                   chat.findRow("│A ", first + 2) == first + 2 &&
                   chat.findRow("└", first + 3) == first + 3;
        },
        DefaultTimeout, "the member list drawn"));
    std::vector<std::string> covered = rows(chat, 2, 23);
    chat.sendHostLine("[12:00:B]while open");
    EXPECT_FALSE(chat.waitFor([&] { return chat.screenContains("while open"); }, 700ms,
                              "the line to show under the list"));
    EXPECT_EQ(rows(chat, 2, 23), covered); // the clock in row 1 goes on
    chat.key(Key::Escape);
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return !chat.screenContains("メンバ選択") && chat.row(21) == "[12:00:B]while open" &&
                   chat.row(20) == "[12:00:A]before";
        },
        DefaultTimeout, "the list closed and the line shown"));
}

} // namespace
} // namespace chat3::e2e
