// The program's one wait: every wait loop sleeps here. It draws the frame
// that is due, services the line, sleeps in poll() on the terminal, the line
// and the signal pipe, holds host bytes back while a paced frame is due, takes
// signals and the job-control stop, and flushes the files before it idles.
// What it wakes for is read by the keyboard and the line; this file decides
// only when to sleep and for how long.
#include "services/event_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "services/clock.h"
#include "services/file_services.h"
#include "services/keyboard.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/serial_line.h"
#include "services/session_seams.h"
#include "services/terminal.h"

namespace chat3::services {

namespace {

// The time by which the next wait must end, -1 for none.
int64_t WakeDue = -1;
// What had come in when waitForEventEachSecond last returned.
unsigned TakenInSeenByCaller = 0;

// The terminal, the line and the signal pipe.
constexpr nfds_t MostWatched = 3;

// What the wait watches stays registered in an epoll set from one wait to
// the next. poll() hooks into and out of each descriptor's wait queue on every
// call and looks at each once more on waking: in an idle second that was the
// greater part of the kernel's work, more than the wake-up itself.
struct WatchedSet {
    int epoll = -1;                        // -1: poll() is used for this set
    unsigned generation = 0;               // of the descriptors, when registered
    std::array<pollfd, MostWatched> fds{}; // as registered, in the wait's order
    nfds_t count = 0;
};
WatchedSet Watched;

void forgetWatchedSet() {
    if (Watched.epoll >= 0) ::close(Watched.epoll);
    Watched = WatchedSet{};
}

// Whether epoll watches exactly these descriptors for these events now.
// Another event mask on the same descriptors is one change; other descriptors,
// or a descriptor replaced under the same number, start a new set, so that a
// file closed here but still held open elsewhere can never report on it.
bool watchDescriptors(const pollfd* fds, nfds_t count) {
    unsigned generation = descriptorGeneration();
    bool same = count == Watched.count && generation == Watched.generation;
    for (nfds_t k = 0; same && k < count; ++k) same = fds[k].fd == Watched.fds[k].fd;
    if (same && Watched.epoll < 0) return false;
    if (same) {
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].events == Watched.fds[k].events) continue;
            epoll_event change{};
            change.events = static_cast<uint32_t>(fds[k].events);
            change.data.u32 = static_cast<uint32_t>(k);
            if (::epoll_ctl(Watched.epoll, EPOLL_CTL_MOD, fds[k].fd, &change) != 0) {
                forgetWatchedSet();
                return false;
            }
            Watched.fds[k].events = fds[k].events;
        }
        return true;
    }
    forgetWatchedSet();
    Watched.generation = generation;
    Watched.count = count;
    std::copy(fds, fds + count, Watched.fds.begin());
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    for (nfds_t k = 0; k < count; ++k) {
        epoll_event watch{};
        watch.events = static_cast<uint32_t>(fds[k].events);
        watch.data.u32 = static_cast<uint32_t>(k);
        // A regular file or /dev/null cannot be watched; one descriptor
        // given twice cannot be added twice. poll() takes such sets.
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[k].fd, &watch) != 0) {
            ::close(epoll);
            return false;
        }
    }
    Watched.epoll = epoll;
    return true;
}

// poll() with the same answer, through the epoll set where it can be used.
int pollWatched(pollfd* fds, nfds_t count, int timeoutMs) {
    if (count == 0 || count > MostWatched || !watchDescriptors(fds, count))
        return ::poll(fds, count, timeoutMs);
    std::array<epoll_event, MostWatched> events{};
    int ready = ::epoll_wait(Watched.epoll, events.data(), static_cast<int>(count), timeoutMs);
    for (nfds_t k = 0; k < count; ++k) fds[k].revents = 0;
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        if (event.data.u32 < count) fds[event.data.u32].revents = static_cast<short>(event.events);
    }
    return ready;
}

// Without eachSecond the wait lasts timeoutMs at most (never more than a
// second); with it, until what wakeNoLaterThan asked for falls due, each new
// second of the wall clock before then passed inside the wait.
int waitInPoll(int timeoutMs, bool returnOnQueuedKey, void (*eachSecond)() = nullptr) {
    unsigned takenIn = takenInCount();
    int frameDueMs = renderPacedScreen();
    // Bytes read just now count as a wake-up for the line: once they fill the
    // ring to its high mark the line drops out of the poll below, which would
    // otherwise sleep the whole time-out with a full ring waiting.
    std::size_t received = receiveCount();
    serviceLine();
    bool lineFilled = receiveCount() > received;
    readTerminalBeforeWait();
    // A key the program gave itself (a click on a label) is as good as a
    // typed one: sleeping on would leave it until the next second.
    if (returnOnQueuedKey && keysWaiting()) return WokeForKey;
    if (lineFilled) return WokeForLine;
    // The caller, not this wait, acts on what came in just now (the line's end).
    if (eachSecond != nullptr && takenInCount() != takenIn) return 0;
    int64_t callerDue = WakeDue;
    WakeDue = -1;
    auto endOfWait = [&] {
        int64_t end = eachSecond != nullptr
                          ? nextSecondDue()
                          : monotonicMilliseconds() + std::clamp(timeoutMs, 0, 1000);
        return callerDue >= 0 && callerDue < end ? callerDue : end;
    };
    int64_t end = endOfWait();
    pollfd fds[MostWatched];
    nfds_t count = 0;
    int terminalSlot = -1, lineSlot = -1, signalSlot = -1;
    if (terminalWatched()) {
        terminalSlot = static_cast<int>(count);
        fds[count++] = {terminalInputFd(), POLLIN, 0};
    }
    int line = lineFd();
    short lineEvents =
        static_cast<short>((lineWantsInput() ? POLLIN : 0) | (lineWantsOutput() ? POLLOUT : 0));
    if (line >= 0 && lineEvents != 0) {
        lineSlot = static_cast<int>(count);
        fds[count++] = {line, lineEvents, 0};
    }
    if (signalPipeFd() >= 0) {
        signalSlot = static_cast<int>(count);
        fds[count++] = {signalPipeFd(), POLLIN, 0};
    }
    // A frame held back for pacing is drawn when it falls due, and the sleep
    // goes on for the rest of the time-out. Until then host bytes wait in the
    // kernel: taken all at once when the frame is due, a stream of lines
    // costs one wake-up a frame instead of one a line. Keys still wake it.
    int ready = 0;
    for (;;) {
        int left = static_cast<int>(std::max<int64_t>(end - monotonicMilliseconds(), 0));
        bool frameFirst = frameDueMs >= 0 && frameDueMs < left;
        // The line stays out while a frame waits, also in a wait that ends
        // sooner for the caller (the next second): a stream of lines that
        // woke it there would cost a wake-up a line until the frame.
        bool lineHeld = frameDueMs >= 0;
        if (lineSlot >= 0)
            fds[lineSlot].events = lineHeld ? static_cast<short>(lineEvents & ~POLLIN) : lineEvents;
        // Lines written to files wait for the frame that shows them, so a
        // stream of lines costs one write a frame; a sleep that may last
        // longer than a frame writes them first. A write that failed then
        // goes to its owner before the sleep, not after it.
        if (!lineHeld && left > 0) {
            flushAllFiles();
            if (takeQuietWriteFailure()) return 0;
        }
        // The wait for a frame leaves the line out for a while: poll() takes
        // that, and the registered set stays as it is for the next wait.
        int sleepMs = takeWaitTurn(frameFirst ? frameDueMs : left);
        ready = lineHeld ? ::poll(fds, count, sleepMs) : pollWatched(fds, count, sleepMs);
        // A second in which nothing came: what it changes (the clock) is
        // drawn and the sleep goes on, without unwinding to the caller's
        // loop and back, which touched more of the program than the second's
        // own work.
        if (ready == 0 && !frameFirst && eachSecond != nullptr &&
            (callerDue < 0 || monotonicMilliseconds() < callerDue)) {
            eachSecond();
            // A disk error's dialogue takes keys of its own.
            if (takenInCount() != takenIn) return 0;
            frameDueMs = renderPacedScreen();
            end = endOfWait();
            continue;
        }
        if (ready != 0 || !frameFirst) break;
        // The bytes that waited go into the frame: they are taken first, by
        // a read straight away (one that finds nothing costs what a look
        // would have, and one that finds bytes saves the look).
        if (lineSlot >= 0 && (lineEvents & POLLIN)) {
            unsigned before = takenInCount();
            expectLineInput();
            serviceLine();
            if (takenInCount() != before || lineFd() < 0) {
                // The wait just ended found no key either.
                if (terminalSlot >= 0) terminalFoundQuiet();
                return WokeForLine;
            }
        }
        frameDueMs = renderPacedScreen();
    }
    if (ready < 0) return errno == EINTR ? WokeForSignal : 0;
    // What the poll saw nothing on need not be read before it wakes a poll.
    if (terminalSlot >= 0 && fds[terminalSlot].revents == 0) terminalFoundQuiet();
    if (lineSlot >= 0 && (fds[lineSlot].events & POLLIN) && !(fds[lineSlot].revents & POLLIN))
        lineFoundQuiet();
    if (ready == 0) return 0;
    int woke = 0;
    if (signalSlot >= 0 && fds[signalSlot].revents != 0 && takeSignals()) woke |= WokeForSignal;
    if (takeStopRequest()) stopForJobControl();
    if (lineSlot >= 0 && fds[lineSlot].revents != 0) {
        // What the poll saw is read now, however quiet the line was found.
        if (fds[lineSlot].revents & (POLLIN | POLLHUP | POLLERR)) expectLineInput();
        serviceLine();
        woke |= WokeForLine;
    }
    if (terminalSlot >= 0 && fds[terminalSlot].revents != 0) {
        if (!readTerminalAfterWait(fds[terminalSlot].revents)) return woke | WokeForSignal;
        woke |= WokeForKey;
    }
    return woke;
}

} // namespace

void wakeNoLaterThan(int64_t monotonicMs) {
    if (WakeDue < 0 || monotonicMs < WakeDue) WakeDue = monotonicMs;
}

int waitForEvent(int timeoutMs) {
    return waitInPoll(timeoutMs, true);
}

int waitForEventEachSecond(void (*eachSecond)()) {
    // What came in after this wait last returned came while the caller was
    // busy, perhaps after it looked (a signal taken by a dialogue's wait, the
    // line's end found by a read of its own): an ordinary wait, of a second
    // at most, gives it a whole pass of the caller before the seconds pass
    // here.
    int woke;
    if (takenInCount() != TakenInSeenByCaller) {
        wakeNoLaterThan(nextSecondDue());
        woke = waitInPoll(1000, true);
    } else {
        woke = waitInPoll(-1, true, eachSecond);
    }
    TakenInSeenByCaller = takenInCount();
    return woke;
}

void sleepServicingLine(int timeoutMs) {
    waitInPoll(timeoutMs, false);
}

} // namespace chat3::services
