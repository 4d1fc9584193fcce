// The keyboard: decoding of terminal input into key codes and modifiers (fed
// through a pipe standing in for the terminal), assignment strings, the order
// of pending key, typed-ahead text and keyboard, and assignKeys' item rules.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "services/layer_internal.h"
#include "services/service_layer.h"

using namespace chat3;
using namespace chat3::services;

namespace {

// The key strings the program registers at start-up.
void registerProgramKeys() {
    std::string list;
    for (int n = 1; n <= 20; ++n) {
        list += "PF" + std::to_string(n) + "-\x88";
        list += static_cast<char>('A' + (n - 1) % 10);
        list += ' ';
    }
    list += "CSUP-\x1e CSDOW-\x1f CSLEF-\x1d CSRIG-\x1c PGUP-\x88U PGDOW-\x88V HOME-\x88X "
            "END-\x88] INS-\x88Z DEL-\x88[";
    assignKeys(list);
}

class TerminalKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        input_ = fdopen(fds_[0], "r");
        output_ = std::fopen("/dev/null", "w");
        startTerminalOn(input_, output_, "xterm");
        saveKeyAssignments(saved_);
        registerProgramKeys();
    }
    void TearDown() override {
        restoreKeyAssignments(saved_);
        stopTerminal();
        std::fclose(input_);
        std::fclose(output_);
        ::close(fds_[1]);
        TypeAheadText.clear();
        PendingKey = 0;
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    struct Read {
        uint16_t key;
        int shift, ctrl;
        bool operator==(const Read&) const = default;
    };
    std::vector<Read> readAll() {
        std::vector<Read> keys;
        while (pollKey()) keys.push_back({LastKey, shiftHeld(), ctrlHeld()});
        return keys;
    }

    int fds_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    KeyAssignmentTable saved_{};
};

TEST_F(TerminalKeys, SequencesBecomeCodesWithModifiers) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> expected;
    };
    const std::vector<Case> cases = {
        {"F3", "\x1bOR", {{0x8843, 0, 0}}},
        {"Shift+F3", "\x1b[1;2R", {{0x8843, 1, 0}}},
        {"F10", "\x1b[21~", {{0x884A, 0, 0}}},
        {"arrows",
         "\x1bOA\x1bOB\x1bOD\x1bOC",
         {{0x1E, 0, 0}, {0x1F, 0, 0}, {0x1D, 0, 0}, {0x1C, 0, 0}}},
        {"Ctrl+Left", "\x1b[1;5D", {{0x1D, 0, 1}}},
        {"Shift+Up", "\x1b[1;2A", {{0x1E, 1, 0}}},
        {"PgUp PgDn Ctrl+PgDn",
         "\x1b[5~\x1b[6~\x1b[6;5~",
         {{0x8855, 0, 0}, {0x8856, 0, 0}, {0x8856, 0, 1}}},
        {"Home End Ins Del",
         "\x1bOH\x1bOF\x1b[2~\x1b[3~",
         {{0x8858, 0, 0}, {0x885D, 0, 0}, {0x885A, 0, 0}, {0x885B, 0, 0}}},
        {"Ctrl+Home", "\x1b[1;5H", {{0x8858, 0, 1}}},
        {"Ctrl+End is CR", "\x1b[1;5F", {{13, 0, 1}}},
        {"Enter, LF as Ctrl+Enter", "\r\n", {{13, 0, 0}, {13, 0, 1}}},
        {"backspace both ways", "\x7f\x08", {{8, 0, 0}, {8, 0, 0}}},
        {"controls", "\x03\x1a\t", {{3, 0, 0}, {26, 0, 0}, {9, 0, 0}}},
        {"UTF-8 kanji and kana", "漢ｱ", {{0x8ABF, 0, 0}, {0xB1, 0, 0}}},
        {"no CP932 form is dropped",
         "a\xF0\x9F\x98\x80"
         "b",
         {{'a', 0, 0}, {'b', 0, 0}}},
    };
    for (const Case& c : cases) {
        type(c.bytes);
        EXPECT_EQ(readAll(), c.expected) << c.name;
        EXPECT_EQ(shiftHeld(), 0) << c.name << ": an idle pass without a key resets Shift";
    }
}

TEST_F(TerminalKeys, UnassignedExtendedKeyGivesNothing) {
    KeyAssignments[SymbolInsert].clear();
    type("\x1b[2~x");
    EXPECT_EQ(readAll(), (std::vector<Read>{{'x', 0, 0}}));
}

TEST_F(TerminalKeys, PendingThenTypeAheadThenKeyboard) {
    type("k");
    PendingKey = 0x8841;
    TypeAheadText.assign("ab");
    EXPECT_EQ(readAll(),
              (std::vector<Read>{{0x8841, 0, 0}, {'a', 0, 0}, {'b', 0, 0}, {'k', 0, 0}}));
}

// A key the program gives itself (a click on a function key's label) and the
// rest of an assigned string end a wait as a typed key does, instead of
// waiting with it for the time-out.
TEST_F(TerminalKeys, KeysTheProgramGaveItselfEndAWait) {
    PendingKey = 0x8841;
    EXPECT_EQ(waitForEvent(1000), WokeForKey);
    EXPECT_EQ(readAll(), (std::vector<Read>{{0x8841, 0, 0}}));
    TypeAheadText.assign("b");
    EXPECT_EQ(waitForEvent(1000), WokeForKey);
    EXPECT_EQ(readAll(), (std::vector<Read>{{'b', 0, 0}}));
    EXPECT_EQ(waitForEvent(5), 0) << "nothing waits: the wait runs to its time-out";
}

// The hook of the waits below: counts the seconds it is called for and types
// a key at the one asked for, which ends the wait.
int SecondsPassed = 0;
int KeyTypedAtSecond = 0;
int KeyboardPipe = -1;
void passSecond() {
    if (++SecondsPassed == KeyTypedAtSecond) {
        ASSERT_EQ(::write(KeyboardPipe, "k", 1), 1);
    }
}

// A second in which nothing comes passes inside the wait, which sleeps on
// until something does come or its caller's time is due. What came in while
// the caller was busy gets the caller an ordinary wait first.
TEST_F(TerminalKeys, QuietSecondsPassInsideTheWait) {
    KeyboardPipe = fds_[1];
    SecondsPassed = 0;
    type("a");
    EXPECT_EQ(waitForEventEachSecond(passSecond), WokeForKey);
    EXPECT_EQ(readAll(), (std::vector<Read>{{'a', 0, 0}}));
    EXPECT_EQ(SecondsPassed, 0);

    KeyTypedAtSecond = 2;
    EXPECT_EQ(waitForEventEachSecond(passSecond), WokeForKey);
    EXPECT_EQ(SecondsPassed, 2) << "the first second did not end the wait";
    EXPECT_EQ(readAll(), (std::vector<Read>{{'k', 0, 0}}));

    // The key read here, outside any wait, came while the caller was busy.
    type("b");
    EXPECT_EQ(readAll(), (std::vector<Read>{{'b', 0, 0}}));
    SecondsPassed = 0;
    KeyTypedAtSecond = 1;
    EXPECT_EQ(waitForEventEachSecond(passSecond), 0) << "an ordinary wait ends at the second";
    EXPECT_EQ(SecondsPassed, 0);

    SecondsPassed = 0;
    KeyTypedAtSecond = 2;
    wakeNoLaterThan(monotonicMilliseconds() + 20);
    EXPECT_EQ(waitForEventEachSecond(passSecond), 0) << "the caller's time ends it";
    EXPECT_LE(SecondsPassed, 1);
    EXPECT_EQ(readAll(), std::vector<Read>{});
}

// The wait keeps what it watches registered from one wait to the next. A
// line opened anew on the number of the old one is the one watched; the old
// one, closed here but held open elsewhere (by a child, say), never wakes it.
TEST_F(TerminalKeys, WaitsWatchTheLineOpenNowUnderAnOldNumber) {
    loadSerialDefaults();
    int oldLine[2], newLine[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, oldLine), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, newLine), 0);
    int number = oldLine[0];
    openLineOnDescriptor(number, "tcp:");
    EXPECT_EQ(waitForEvent(0), 0);

    int heldElsewhere = ::dup(number);
    closeSerialLine(0);
    ASSERT_EQ(::dup2(newLine[0], number), number);
    ::close(newLine[0]);
    openLineOnDescriptor(number, "tcp:");
    ASSERT_EQ(::send(oldLine[1], "old", 3, 0), 3);
    int64_t start = monotonicMilliseconds();
    EXPECT_EQ(waitForEvent(50), 0) << "the old line's bytes ended the wait";
    EXPECT_GE(monotonicMilliseconds() - start, 50);

    ASSERT_EQ(::send(newLine[1], "new", 3, 0), 3);
    EXPECT_EQ(waitForEvent(1000), WokeForLine);
    expectLineInput(); // as the receive path does on that word
    serviceLine();
    std::string received;
    while (receiveCount() > 0) received += static_cast<char>(receiveByte());
    EXPECT_EQ(received, "new");

    closeSerialLine(0);
    restoreSerialPort();
    for (int fd : {heldElsewhere, oldLine[1], newLine[1]}) ::close(fd);
}

TEST_F(TerminalKeys, MouseReportsReachTheDriverNotTheKeys) {
    startMouse();
    type("\x1b[<0;11;3M\x1b[<0;11;3mz");
    EXPECT_EQ(readAll(), (std::vector<Read>{{'z', 0, 0}}));
    EXPECT_EQ(leftDown(), 1);
    EXPECT_EQ(leftUp(), 1);
    // The terminal is 80x24 here, so the screen is not offset.
    EXPECT_EQ(pointerPosition(), cellToPixel(3, 11));
    stopMouse();
}

} // namespace

TEST(TypeAhead, LoneLeadByteHasTrailZero) {
    TypeAheadText.assign("\x88");
    ASSERT_EQ(pollKey(), 1);
    EXPECT_EQ(LastKey, 0x8800);
    EXPECT_EQ(pollKey(), 0);
}

TEST(AssignKeys, ItemRules) {
    KeyAssignmentTable saved;
    saveKeyAssignments(saved);
    // A six-letter symbol is compared on its first five bytes; '_' is a blank;
    // full-width blanks separate; an item without '-' is skipped; values keep
    // their hyphens and are cut to 16 bytes.
    assignKeys("PGDOWN-\x88V HOME-a_b\x81\x40"
               "END-x-y nothing INS-0123456789abcdefXYZ");
    EXPECT_EQ(KeyAssignments[SymbolPageDown], std::string_view("\x88V"));
    EXPECT_EQ(KeyAssignments[SymbolHome], std::string_view("a b"));
    EXPECT_EQ(KeyAssignments[SymbolEnd], std::string_view("x-y"));
    EXPECT_EQ(KeyAssignments[SymbolInsert], std::string_view("0123456789abcdef"));
    EXPECT_EQ(KeyAssignments[SymbolExecute], std::string_view("\r"));
    restoreKeyAssignments(saved);
    EXPECT_TRUE(KeyAssignments[SymbolHome].empty());
}

TEST(AssignKeysDeath, UnknownSymbolIsFatal) {
    EXPECT_EXIT(assignKeys("PF99-x"), ::testing::ExitedWithCode(1), "");
}
