// The fixed start-up order, the main loop and the orderly shutdown. The order
// matters: settings before anything that reads them, the key file before the
// label row, option values after the settings they override, the line and
// the chat screen last; the shutdown saves what the user had in one place.
#include "app/main_loop.h"

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app/host_profile.h"
#include "app/key_definitions.h"
#include "app/key_dispatch.h"
#include "logging/line_reopen.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "logging/serial_setup.h"
#include "screen/back_scroll.h"
#include "screen/canned_messages.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/service_layer.h"
#include "traffic/attention.h"
#include "traffic/handle_patterns.h"
#include "traffic/login_steps.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "windows/window_registry.h"

#include <algorithm>
#include <cstdlib>

namespace chat3 {

namespace {

int StartVideoMode = services::ChatVideoMode;
int StartScrollMode = 1;
bool MainLoopActive = false;
bool ShutdownRunning = false;
// Set once the chat screen is laid out and received lines have a place to go.
bool ChatScreenReady = false;
// Set once the pattern in use was chosen from the list at start-up; before
// that the record keeps the pattern it was read with.
bool PatternSelected = false;
// Whether the prompt last drawn by the background said the line is down.
bool PromptShowsLineDown = false;
// A device line that is down is looked for this often until it is back.
constexpr int LineReturnCheckMs = 500;
int64_t NextLineReturnCheck = 0;

// The title banner, shown while the application initialises.
void showBanner() {
    services::hideCursor();
    services::setPrintPosition(1, 1);
    services::defineWindowByInterior(5, 19, 4, 42);
    services::usePixelFrames();
    services::openWindow();
    services::useCyanEmphasis();
    services::setPrintPosition(6, 20);
    services::printText(sj("　おしゃべりしましょ　ホロネ９１(丙)改  "));
    services::setAttribute(services::GreenAttribute);
    services::setPrintPosition(7, 21);
    services::printText(sj("全画面リアルタイム・チャット　Linux 版"));
    services::useNormal();
}

void clearLabels() {
    for (auto& label : labelText) label.clear();
    labelFlags.fill(0);
    labelText[ShiftLabel].assign("SHIFT");
    shiftState = 0;
}

void initialiseApplication() {
    ExitRequested = 0;
    clearLabels();
    loadKeyDefinitions();
    drawLabels();
    applyEnvironmentDefaults();
    applyOptionOverrides();
    openLine();
    startMouse();
    reserveBacklog();
    initInputLines();
    selectCurrentPattern();
    PatternSelected = true;
    loadAddressNames();
    loadSelectionFile();
}

void layOutWorkingScreen() {
    hidePointer();
    clearReceiveLine();
    resetMemberList();
    startChatWindows();
    // The single layout shows the (still empty) ring, which also clears the
    // banner away.
    redrawDisplayArea();
    if (EnvironmentRecord.messageRecording) openLog(0);
    echoTimeout = 5;
    showLayoutLabels();
    drawPrompt();
    // The clock belongs to the first frame of the working screen, which is
    // drawn before the idle pass first runs.
    refreshClock();
    startAttention();
    ChatScreenReady = true;
}

// One line: edit it, then hand it to the send path unless the exit came first.
void runInputCycle() {
    drawPrompt();
    InputText line = editLine(InputOriginRow, InputOriginColumn);
    if (ExitRequested) return;
    if (lineDown()) {
        // Not sent and not lost: the line waits in the input line.
        keepLineForNextEdit(line);
        showAlert(sj("回線が切断されています"));
        return;
    }
    sendLine(line);
}

// What a disk error abandoned is cleared away before the loop resumes.
void recoverFromRestart() {
    hidePointer();
    restoreRows();
    while (messageDepth > 0) clearMessage();
    if (InputMode == InputTarget::DialogueField) CurrentLine = parkedMain;
    InputMode = InputTarget::MainLine;
    // A list that was abandoned had switched the input method off and hidden
    // the cursor; the input line needs both as the loop left them.
    if (EnvironmentRecord.fepControl) services::inputMethodOn();
    services::showCursor();
    if (DiskErrorCode != 0 || !DiskErrorText.empty()) showAlert(DiskErrorText);
    DiskErrorCode = 0;
    DiskErrorText.clear();
}

[[noreturn]] void endProcess(int code) {
    std::exit(code);
}

} // namespace

int runProgram(int argc, char** argv) {
    StartDirectory = services::currentDirectory();
    setCommandLine(argc, argv);
    checkUsageRequest();
    listProfilesIfAsked(argc, argv);

    StartVideoMode = services::getVideoMode();
    if (StartVideoMode != services::ChatVideoMode) services::setVideoMode(services::ChatVideoMode);
    StartScrollMode = services::getScrollMode();
    if (StartScrollMode == 0) services::setScrollMode(1);
    OutermostUser = services::serviceUsers() == 1 ? 1 : 0;

    beginStartUpChecks();
    findProgramDirectory();
    installDiskErrorHandler();
    // Before the options: a profile named on the command line is a section
    // of the file.
    loadConfigFile();
    selectProfile(argc, argv);
    parseOptions();

    loadEnvironment();
    loadMessages();
    reserveScreenSave();
    registerKeyNames();
    if (EnvironmentRecord.monochromeScreen) applyMonochrome();

    showBanner();
    showMessage(sj("初期化中"));
    initialiseApplication();
    layOutWorkingScreen();
    clearMessage();
    services::useNormal();
    services::setPrintPosition(21, 1);
    services::printText("backscroll = " + sjis::formatNumber(reservedLines()));
    endStartUpChecks();

    runMainLoop();
    shutdown();
    return ExitCode;
}

void runMainLoop() {
    InputMode = InputTarget::MainLine;
    ExitRequested = 0;
    bool fep = EnvironmentRecord.fepControl != 0;
    services::showCursor();
    if (fep) services::inputMethodOn();
    do {
        runAbandonable(runInputCycle);
        serviceBackground();
    } while (!ExitRequested);
    if (fep) services::inputMethodOff();
    ExitRequested = 0;
}

void runAbandonable(void (*work)()) {
    bool wasActive = MainLoopActive;
    MainLoopActive = true;
    try {
        work();
    } catch (const MainLoopRestart&) {
        recoverFromRestart();
    }
    MainLoopActive = wasActive;
}

bool mainLoopRunning() {
    return MainLoopActive;
}

void serviceBackground() {
    if (services::terminationRequested()) {
        // The terminal closed or the system is going down: the same orderly
        // end as the exit function, so nothing the user had is lost.
        shutdown();
        endProcess(ExitCode);
    }
    // The end comes after the last bytes the line brought: they are dealt with
    // first, the unfinished host line as a whole one, once the receive path
    // runs again (a list or a dialogue keeps them waiting, and the notice with them).
    if (InputMode == InputTarget::MainLine && services::takeLineEndNotice()) {
        endHostLine();
        showAlert(sj("回線が切断されました"));
        // The countdown starts once the notice has gone.
        noteLineEnded();
    }
    serviceAttention();
    if (services::lineReturnsByItself() && AutomaticReopen &&
        InputMode == InputTarget::MainLine) {
        int64_t now = services::monotonicMilliseconds();
        if (now >= NextLineReturnCheck) {
            NextLineReturnCheck = now + LineReturnCheckMs;
            // An attempt that fails is tried again silently.
            if (services::lineDevicePresent() && reopenLine()) reportReopen(true);
        }
    }
    bool down = lineDown();
    if (down != PromptShowsLineDown && InputMode == InputTarget::MainLine) {
        PromptShowsLineDown = down;
        // The countdown saved the row with the prompt it covers.
        takeDownCountdown();
        drawPrompt();
    }
    if (InputMode == InputTarget::MainLine) {
        serviceAutomaticReopen();
        serviceLogin();
    }
}

int backgroundDueMilliseconds() {
    int64_t due = unfinishedLineDue();
    if (services::lineReturnsByItself() && AutomaticReopen &&
        (due < 0 || NextLineReturnCheck < due))
        due = NextLineReturnCheck;
    for (int64_t other : {automaticReopenDue(), loginDue()})
        if (other >= 0 && (due < 0 || other < due)) due = other;
    if (due < 0) return -1;
    int64_t left = due - services::monotonicMilliseconds();
    return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000));
}

void requestExit() {
    ExitRequested = 1;
}

void shutdown() {
    if (ShutdownRunning) return;
    ShutdownRunning = true;
    // From here on a disk error has no main loop to return to.
    MainLoopActive = false;
    if (EnvironmentLoaded) {
        // Host lines that waited in the ring behind a flash, a list or a
        // dialogue still reach the log and the back-log; only what is there
        // now, so that a flood cannot hold the end up. The line is read even
        // when it was just found empty.
        if (ChatScreenReady) {
            services::expectLineInput();
            services::serviceLine();
            pollReceiveBurst(static_cast<int>(services::receiveCount()));
        }
        if (LogOpen) closeLog();
        closeLine();
        stopMouse();
        saveMessages();
        releaseBacklog();
        releaseScreenSave();
        restoreKeyNames();
        // The file carries the pattern in use, though it is recomputed at start.
        if (PatternSelected) EnvironmentRecord.HandlePattern = HandlePattern;
        saveEnvironment();
        services::closeAllFiles();
    }
    services::useNormal();
    services::placeCursor(1, 1);
    services::showCursor();
    if (services::getVideoMode() != StartVideoMode) services::setVideoMode(StartVideoMode);
    if (services::getScrollMode() != StartScrollMode) services::setScrollMode(StartScrollMode);
    // The terminal is back on its normal screen with what the user had there;
    // a message after this goes below it, as with any command.
    services::restoreConsoleAndLine();
    if (!StartDirectory.empty()) services::changeDirectory(StartDirectory);
    // A save that failed is told where it can be read, and the exit code says so.
    for (std::string* failure : {&EnvironmentSaveFailure, &MessagesSaveFailure}) {
        if (failure->empty()) continue;
        services::consoleWrite(sj("環境が保存できません"));
        services::consoleNewline();
        services::consoleWrite(*failure);
        services::consoleNewline();
        failure->clear();
        ExitCode = 1;
    }
    ShutdownRunning = false;
}

void fatalError(std::string_view message) {
    if (FatalErrorTrap) {
        FatalErrorTrap(message);
        std::abort(); // the trap must not return
    }
    std::string text(message);
    shutdown();
    services::consoleWrite(text);
    services::consoleNewline();
    services::consoleBeep();
    ExitCode = 1;
    endProcess(1);
}

void restartMainLoop() {
    throw MainLoopRestart{};
}

} // namespace chat3
