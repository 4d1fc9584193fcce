// The program's one wait: keys the program gave itself end it, quiet seconds
// pass inside it, and what it watches stays registered between waits but
// follows a line opened anew under an old number. The terminal is a pipe.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "services/layer_internal.h"
#include "services/service_layer.h"
#include "services_terminal_pipe_support.h"

using namespace chat3;
using namespace chat3::services;

namespace {

class EventWait : public services_testing::TerminalPipe {};

// A key the program gives itself (a click on a function key's label) and the
// rest of an assigned string end a wait as a typed key does, instead of
// waiting with it for the time-out.
TEST_F(EventWait, KeysTheProgramGaveItselfEndAWait) {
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
TEST_F(EventWait, QuietSecondsPassInsideTheWait) {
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
TEST_F(EventWait, WaitsWatchTheLineOpenNowUnderAnOldNumber) {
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

} // namespace
