// Switching the input method: each action runs the shell command held in its
// environment variable, with the terminal's input and output kept away from it
// so that nothing it prints lands on the chat screen.
#include "services/input_method.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "services/layer.h"
#include "services/sjis_text.h"

namespace chat3::services {

namespace {

void runConfigured(const char* variable) {
    const char* command = std::getenv(variable);
    if (command == nullptr) return;
    if (*command == 0) {
        std::string name = std::string(variable) + "=";
        serviceFatal(sjis::fromUtf8("環境変数\""), name,
                     sjis::fromUtf8("\"のデータに誤りが有ります。"));
    }
    pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // The layer ignores SIGPIPE; the command should not inherit that.
        ::signal(SIGPIPE, SIG_DFL);
        int quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            ::dup2(quiet, STDIN_FILENO);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void inputMethodOn() {
    runConfigured("FEPON");
}
void inputMethodOff() {
    runConfigured("FEPOFF");
}
void inputMethodSave() {
    runConfigured("FEPSAVE");
}
void inputMethodLoad() {
    runConfigured("FEPLOAD");
}

} // namespace chat3::services
