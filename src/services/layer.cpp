// The layer's own end for errors it cannot continue from, and the signals:
// SIGHUP, SIGTERM and SIGINT become a termination request the program polls, SIGWINCH
// a redraw, both announced through a self-pipe so that poll() wakes up.
#include "services/layer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "services/file_services.h"
#include "services/layer_internal.h"
#include "services/sjis_text.h"
#include "services/terminal.h"
#include "services/terminal_charset.h"

namespace chat3::services {

namespace {

LayerEndHook EndHook = nullptr;
ServiceFatalTrap FatalTrap = nullptr;
bool Ending = false;
int SignalPipe[2] = {-1, -1};
volatile sig_atomic_t TerminationFlag = 0;
volatile sig_atomic_t ResizeFlag = 0;
volatile sig_atomic_t StopFlag = 0;
// Off while the screen is the shell's (a command runs, the terminal is
// stopped): a stop request then stops the program at once, with the command
// it waits for, as a shell's job does.
volatile sig_atomic_t StopInLoop = 0;
bool HandlersInstalled = false;
unsigned TakenIn = 0;
unsigned DescriptorGeneration = 0;

void writeAll(std::string_view bytes) {
    writeAllTo(STDOUT_FILENO, bytes);
}

void onSignal(int number) {
    int saved = errno;
    char note = 'S';
    if (number == SIGWINCH) {
        ResizeFlag = 1;
        note = 'W';
    } else if (number == SIGTSTP) {
        if (StopInLoop == 0) {
            raise(SIGSTOP);
            errno = saved;
            return;
        }
        StopFlag = 1;
        note = 'Z';
    } else {
        TerminationFlag = 1;
    }
    if (SignalPipe[1] >= 0) [[maybe_unused]]
        ssize_t ignored = ::write(SignalPipe[1], &note, 1);
    errno = saved;
}

[[noreturn]] void endLayer(std::string_view message) {
    if (FatalTrap != nullptr && !Ending) FatalTrap(message);
    if (Ending) std::_Exit(1); // a fault inside the end itself
    Ending = true;
    if (EndHook != nullptr) EndHook();
    flushAllFiles();
    restoreConsoleAndLine();
    writeAll(toTerminalText(message));
    writeAll("\r\n\a");
    if (openFileCount() > 0) {
        writeAll(toTerminalText(sjis::fromUtf8("オープン中のファイルをクローズします。")));
        writeAll("\r\n");
        closeAllFiles();
    }
    std::exit(1);
}

} // namespace

void serviceFatal(std::string_view message) {
    endLayer(message);
}

void serviceFatal(std::string_view first, std::string_view second, std::string_view third) {
    std::string joined(first);
    joined += second;
    joined += third;
    endLayer(joined);
}

void setServiceFatalTrap(ServiceFatalTrap trap) {
    FatalTrap = trap;
}

void setLayerEndHook(LayerEndHook hook) {
    EndHook = hook;
}

void restoreConsoleAndLine() {
    stopTerminal();
    restoreLineForExit();
}

void installSignalHandlers() {
    if (HandlersInstalled) return;
    HandlersInstalled = true;
    if (::pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // `kill -INT` asks for the same orderly end; the keyboard's Ctrl-C never
    // sends it, since the terminal runs raw.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGWINCH, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file that reaches the size limit fails its write like a full disk,
    // instead of ending the program with the settings unsaved.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void installStopHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

void stopRequestsWaitForTheLoop(bool wait) {
    StopInLoop = wait ? 1 : 0;
}

bool takeStopRequest() {
    if (StopFlag == 0) return false;
    StopFlag = 0;
    return true;
}

bool terminationRequested() {
    return TerminationFlag != 0;
}

void requestTermination() {
    TerminationFlag = 1;
    if (SignalPipe[1] >= 0) [[maybe_unused]]
        ssize_t ignored = ::write(SignalPipe[1], "S", 1);
}

int signalPipeFd() {
    return SignalPipe[0];
}

bool takeSignals() {
    bool any = false;
    char bytes[32];
    while (SignalPipe[0] >= 0 && ::read(SignalPipe[0], bytes, sizeof bytes) > 0) any = true;
    if (any) noteTakenIn();
    return any;
}

void noteTakenIn() {
    ++TakenIn;
}

unsigned takenInCount() {
    return TakenIn;
}

void noteDescriptorReplaced() {
    ++DescriptorGeneration;
}

unsigned descriptorGeneration() {
    return DescriptorGeneration;
}

bool takeResizeRequest() {
    if (ResizeFlag == 0) return false;
    ResizeFlag = 0;
    return true;
}

void writeAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace chat3::services
