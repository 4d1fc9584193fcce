// Login steps. A step's text is looked for in what arrived after the last
// reply was sent, so that the echo of a reply or the prompt it answered is
// never taken for the next prompt. The unfinished line is looked at only
// once the receive ring is empty: a burst cut in the middle of a line could
// otherwise end just after a word that happens to be the text.
#include "traffic/login_steps.h"

#include "app/command_line.h"
#include "services/program_control.h"
#include "logging/line_reopen.h"
#include "logging/serial_setup.h"
#include "screen/screen_map.h"
#include "services/clock.h"
#include "services/secret_file.h"
#include "services/serial_line.h"
#include "services/sjis_text.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"

#include <limits>

namespace chat3 {

namespace {

constexpr uint16_t FullWidthBlank = 0x8140;
// The alert box holds one row of text.
constexpr std::size_t AlertTextBytes = 70;
constexpr std::size_t NotLookedAt = std::numeric_limits<std::size_t>::max();

enum class Stage {
    Idle,
    Waiting,  // for the text of step `next`
    ReplyDue, // its text came: the reply goes out at the next idle pass
    Settling, // every reply sent: the host may still refuse the login
};

struct Progress {
    Stage stage = Stage::Idle;
    std::size_t next = 0;
    int64_t deadline = 0;
    std::size_t mark = 0; // bytes of the unfinished line that came before the last reply
    std::size_t lookedAt = NotLookedAt;
    bool refused = false;
};
Progress Run;

void stopLogin() {
    Run = Progress{};
    LoginWatching = false;
}

std::string_view sinceMark(std::string_view line) {
    return line.size() >= Run.mark ? line.substr(Run.mark) : line;
}

void waitForStep(std::size_t step, int64_t now) {
    Run.next = step;
    Run.deadline = now + LoginStepMilliseconds;
    if (step < Login.steps.size()) {
        // A step without a text answers at once.
        Run.stage = Login.steps[step].text.empty() ? Stage::ReplyDue : Stage::Waiting;
    } else if (!Login.fail.empty()) {
        Run.stage = Stage::Settling;
    } else {
        stopLogin();
    }
}

void giveUp() {
    stopLogin();
    showAlert(sj("自動ログインできませんでした"));
}

// The host said no: the line is closed and stays down, and nothing more is
// tried, so that a wrong password is not sent again and again.
void refuseLogin() {
    stopLogin();
    stopAutomaticReopen();
    if (OutermostUser) services::dropLine();
    std::string text = sj("自動ログインできませんでした　");
    text += Login.fail;
    showAlert(sjis::prefixWithin(text, AlertTextBytes));
}

void sendReply() {
    const LoginPair& step = Login.steps[Run.next];
    std::string reply;
    if (!step.replyFile.empty()) {
        std::string line, why;
        bool read = services::readSecretLine(step.replyFile, line, why);
        if (read) reply = sj(line);
        services::wipeSecret(line);
        if (!read) return giveUp();
    } else {
        reply = step.reply;
    }
    sendLoginReply(reply);
    services::wipeSecret(reply);
    Run.mark = ReceiveLine.size();
    Run.lookedAt = NotLookedAt;
    waitForStep(Run.next + 1, services::monotonicMilliseconds());
}

} // namespace

bool loginTextEndsLine(std::string_view text, std::string_view unfinished) {
    for (;;) {
        if (!unfinished.empty() && (unfinished.back() == ' ' || unfinished.back() == '\t')) {
            unfinished.remove_suffix(1);
            continue;
        }
        std::size_t last = unfinished.empty() ? 0 : sjis::lastCharOffset(unfinished);
        if (!unfinished.empty() && sjis::codeAt(unfinished, last) == FullWidthBlank) {
            unfinished.remove_suffix(unfinished.size() - last);
            continue;
        }
        break;
    }
    if (text.empty() || !unfinished.ends_with(text)) return false;
    return sjis::characterBeginsAt(unfinished, unfinished.size() - text.size());
}

bool loginTextInLine(std::string_view text, std::string_view line) {
    return !text.empty() && sjis::findTextOffset(line, text) != std::string_view::npos;
}

void checkLoginReplyFiles() {
    for (const LoginPair& step : Login.steps) {
        if (step.replyFile.empty()) continue;
        std::string line, why;
        bool read = services::readSecretLine(step.replyFile, line, why);
        services::wipeSecret(line);
        if (!read) fatalError(sj(step.replyFile + ": " + why));
    }
}

void beginLogin() {
    stopLogin();
    if (!OutermostUser || OfflineMode || (Login.steps.empty() && Login.fail.empty())) return;
    LoginWatching = true;
    waitForStep(0, services::monotonicMilliseconds());
}

void noteLoginLine(std::string_view line) {
    std::string_view fresh = sinceMark(line);
    Run.mark = 0;
    Run.lookedAt = NotLookedAt;
    if (loginTextInLine(Login.fail, fresh)) Run.refused = true;
    if (Run.stage == Stage::Waiting && loginTextInLine(Login.steps[Run.next].text, fresh))
        Run.stage = Stage::ReplyDue;
}

void serviceLogin() {
    if (!LoginWatching) return;
    // A line that ends takes its login along; the next open starts another.
    if (lineDown()) return stopLogin();
    if (Run.refused) return refuseLogin();
    if (Run.stage == Stage::Waiting || Run.stage == Stage::Settling) {
        if (ReceiveLine.size() != Run.lookedAt && services::receiveCount() == 0) {
            Run.lookedAt = ReceiveLine.size();
            std::string_view fresh = sinceMark(ReceiveLine);
            if (loginTextEndsLine(Login.fail, fresh)) return refuseLogin();
            if (Run.stage == Stage::Waiting && loginTextEndsLine(Login.steps[Run.next].text, fresh))
                Run.stage = Stage::ReplyDue;
        }
    }
    if (Run.stage == Stage::ReplyDue) return sendReply();
    if (services::monotonicMilliseconds() < Run.deadline) return;
    // Every reply went out and the host did not refuse: the login is done.
    if (Run.stage == Stage::Settling) return stopLogin();
    giveUp();
}

int64_t loginDue() {
    if (!LoginWatching) return -1;
    if (Run.stage == Stage::ReplyDue || Run.refused) return services::monotonicMilliseconds();
    return Run.deadline;
}

} // namespace chat3
