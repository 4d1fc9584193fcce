// Opening and closing the serial line. The line often carries a modem
// connection made before the program started: DTR and RTS are never dropped,
// the port is put back as it was found, and a line owned by a parent program
// is not touched at all.
#include "logging/serial_setup.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "logging/line_reopen.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/serial_line.h"
#include "traffic/login_steps.h"
#include "traffic/receive_path.h"

namespace chat3 {

namespace {

constexpr uint16_t LineSpeeds[] = {0, 1200, 2400, 4800, 9600};
constexpr int CrLineEnd = 13;
// The alert box holds one row of text.
constexpr std::size_t AlertTextBytes = 70;

void configurePort() {
    services::loadSerialDefaults();
    services::setSerialPort(EnvironmentRecord.serialPort);
    if (EnvironmentRecord.lineSpeed != 0) services::setSerialSpeed(EnvironmentRecord.lineSpeed);
    services::setLineEnd(CrLineEnd);
}

} // namespace

bool lineDown() {
    return LineSetUp && !OfflineMode && services::lineEnded();
}

void openLine() {
    LineSetUp = 1;
    if (!OutermostUser) {
        // The parent's line is not ours to open, but it must be there.
        services::checkInheritedLine();
        return;
    }
    configurePort();
    if (EnvironmentRecord.lineSpeed == 0)
        services::openSerialLineKeepingFormat();
    else
        services::openSerialLine();
    noteLineOpened();
    beginLogin();
}

bool reopenLine() {
    // The old connection's last line is finished before the new one begins.
    endHostLine();
    closeLine();
    LineSetUp = 1;
    if (!OutermostUser) return !services::lineEnded();
    configurePort();
    bool reopened = services::reopenSerialLine(EnvironmentRecord.lineSpeed == 0);
    if (reopened) {
        noteLineOpened();
        beginLogin();
    } else {
        noteReopenFailed();
    }
    return reopened;
}

void reportReopen(bool reopened) {
    if (reopened) {
        showAlert(sjis::fromUtf8("回線を再接続しました"));
        return;
    }
    std::string text = sjis::fromUtf8("通信回線がオープンできません。");
    if (OutermostUser) {
        // The user knows which line was meant; the reason is what fits the box.
        const std::string& failure = services::lineOpenFailure();
        std::size_t reason = failure.rfind(": ");
        text += sjis::fromUtf8(reason == std::string::npos ? failure : failure.substr(reason + 2));
    }
    showAlert(sjis::prefixWithin(text, AlertTextBytes));
}

void reconnectLine() {
    reportReopen(reopenLine());
}

void closeLine() {
    if (!LineSetUp) return;
    if (OutermostUser) {
        services::closeSerialLine(1);
        services::restoreSerialPort();
    }
    LineSetUp = 0;
}

ShortText lineSpeedTitle() {
    ShortText title(sjis::fromUtf8("ﾊﾟｿｺﾝ-ﾓﾃﾞﾑ 通信速度(PORT"));
    title.append(sjis::formatNumber(EnvironmentRecord.serialPort));
    title.append(")");
    return title;
}

int lineSpeedItem(uint16_t speed) {
    for (int item = 2; item <= 5; ++item)
        if (LineSpeeds[item - 1] == speed) return item;
    return 1;
}

uint16_t lineSpeedOfItem(int item) {
    return item >= 1 && item <= 5 ? LineSpeeds[item - 1] : 0;
}

void chooseLineSpeed() {
    int item =
        choiceMenu(sjis::fromUtf8("親ソフトで設定 １２００ ２４００ ４８００ ９６００"),
                   lineSpeedTitle(), labelPosition(36), lineSpeedItem(EnvironmentRecord.lineSpeed));
    if (item == 0) return;
    EnvironmentRecord.lineSpeed = lineSpeedOfItem(item);
    showMessage(sjis::fromUtf8("設定中"));
    bool wasDown = services::lineEnded();
    // The mouse is restarted around the new line so that the pointer comes
    // back where the user left it.
    rememberPointerCell();
    stopMouse();
    // A line that does not come back stays down instead of ending the program.
    bool reopened = reopenLine();
    startMouse();
    returnPointerToRememberedCell();
    clearMessage();
    if (wasDown || !reopened) reportReopen(reopened);
}

} // namespace chat3
