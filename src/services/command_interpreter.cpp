// Running a command line through the user's shell. The terminal goes back to
// the modes the shell expects while the command runs, and the layer's own
// modes and screen come back afterwards.
#include "services/command_interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "services/file_services.h"
#include "services/layer_internal.h"
#include "services/sjis_text.h"
#include "services/terminal.h"

namespace chat3::services {

namespace {

// An unset variable and an empty one are both passed over. The value goes to execl, which does not
// search PATH, so it has to be a path to the program.
std::string shellProgram() {
    for (const char* variable : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != 0) return value;
    }
    return "/bin/sh";
}

} // namespace

int runCommand(std::string_view commandLine) {
    // Both strings are built before the fork, so the child only has to pass their buffers on to
    // exec.
    std::string shell = shellProgram();
    std::string command = sjis::toUtf8(commandLine);
    // A terminal that was already suspended on entry stays suspended on return.
    bool wasFullScreen = terminalActive() && !terminalSuspended();
    if (wasFullScreen) suspendTerminal();
    termios layerModes{};
    terminalModesForCommand(layerModes);

    // The child reports a failed exec through a pipe that closes on success.
    int report[2];
    // Without a pipe both ends are -1 and the uses below are skipped; a failed exec then shows
    // only as exit status 127.
    if (::pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
    pid_t child = ::fork();
    if (child == 0) {
        // Ignored signals stay ignored across exec, so each is put back to its default for the
        // shell.
        struct sigaction normal {};
        normal.sa_handler = SIG_DFL;
        sigemptyset(&normal.sa_mask);
        for (int number : {SIGHUP, SIGTERM, SIGWINCH, SIGPIPE, SIGINT, SIGQUIT, SIGXFSZ})
            sigaction(number, &normal, nullptr);
        if (command.empty())
            ::execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(shell.c_str(), shell.c_str(), "-c", command.c_str(),
                    static_cast<char*>(nullptr));
        int error = errno;
        if (report[1] >= 0) [[maybe_unused]]
            ssize_t ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // While the parent held its own write end open, the read below would never see end of file
    // after a successful exec.
    if (report[1] >= 0) ::close(report[1]);
    int status = -1;
    if (child < 0) {
        ServiceErrorText.assign(sjis::fromUtf8("プログラム実行に異常が有りました。"));
    } else {
        // The shell and its commands take Ctrl-C; the program itself ignores it meanwhile.
        struct sigaction ignore {
        }, oldInt{}, oldQuit{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt);
        sigaction(SIGQUIT, &ignore, &oldQuit);
        int error = 0;
        bool execFailed = false;
        if (report[0] >= 0) {
            ssize_t n;
            while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            // A successful exec closes the pipe and the read gives 0; a whole int means that exec
            // failed and holds its errno.
            execFailed = n == static_cast<ssize_t>(sizeof error);
        }
        int waitStatus = 0;
        // The child is reaped after a failed exec too, so no zombie remains.
        while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        if (execFailed) {
            if (error == ENOENT)
                ServiceErrorText.assign(sjis::fromUtf8("ファイルが有りません。"));
            else if (error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP)
                ServiceErrorText.assign(sjis::fromUtf8("パス名が誤りです。"));
            else
                ServiceErrorText.assign(sjis::fromUtf8("プログラム実行に異常が有りました。"));
        } else {
            // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
            status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
        }
    }
    if (report[0] >= 0) ::close(report[0]);
    restoreTerminalAfterCommand(layerModes);
    if (wasFullScreen) resumeTerminal();
    return status;
}

} // namespace chat3::services
