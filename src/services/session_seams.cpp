// The harness's hooks into the renderer and the wait; the clock set by hand
// lives with the clock.
#include "services/session_seams.h"

namespace chat3::services {

namespace {

FrameObserver Observer = nullptr;
WaitTurn Turn = nullptr;

} // namespace

void setFrameObserver(FrameObserver observer) {
    Observer = observer;
}

void frameDrawn() {
    if (Observer != nullptr) Observer();
}

void setWaitTurn(WaitTurn turn) {
    Turn = turn;
}

int takeWaitTurn(int sleepMilliseconds) {
    return Turn != nullptr ? Turn(sleepMilliseconds) : sleepMilliseconds;
}

} // namespace chat3::services
