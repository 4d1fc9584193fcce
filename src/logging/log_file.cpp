// The log file: one file per day in the log directory, opened for appending,
// with time-stamp lines and an optional copy of the back-scroll ring. Trouble
// with the disk stops the recording; the chat goes on without it.
#include "logging/log_file.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "screen/back_scroll.h"
#include "screen/screen_map.h"
#include "services/clock.h"
#include "services/event_wait.h"
#include "services/file_services.h"
#include "services/key_codes.h"
#include "services/keyboard.h"
#include "services/layer.h"

namespace chat3 {

namespace {

constexpr int LogBufferSize = 1024;
// "記録ファイルが作れません"
constexpr std::string_view CannotCreateText =
    "\x8B\x4C\x98\x5E\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8D\xEC\x82\xEA\x82\xDC\x82\xB9"
    "\x82\xF1";
// "記録を中止します"
constexpr std::string_view StoppedText = "\x8B\x4C\x98\x5E\x82\xF0\x92\x86\x8E\x7E\x82\xB5\x82\xDC"
                                         "\x82\xB7";
// "バックログを記録しますか(CR=yes,他=no)"
constexpr std::string_view BacklogQuestion =
    "\x83\x6F\x83\x62\x83\x4E\x83\x8D\x83\x4F\x82\xF0\x8B\x4C\x98\x5E\x82\xB5\x82\xDC\x82\xB7"
    "\x82\xA9(CR=yes,\x91\xBC=no)";
constexpr std::string_view BacklogHeading = "+--back log-->";

services::FileHandle LogFile;

bool stampsWanted() {
    return (EnvironmentRecord.timeMode & 1) != 0;
}

ShortText clockText(const services::TimeOfDay& time) {
    ShortText text;
    for (int value : {time.hours, time.minutes, time.seconds}) {
        if (!text.empty()) text.append(":");
        text.appendChar(static_cast<uint16_t>('0' + value / 10));
        text.appendChar(static_cast<uint16_t>('0' + value % 10));
    }
    return text;
}

void writeStamp(std::string_view front, std::string_view back) {
    ShortText stamp = joinTexts(front, clockText(services::timeOfDay()));
    stamp.append(back);
    writeLogLine(stamp);
}

ShortText logPath() {
    ShortText path(EnvironmentRecord.logDirectory);
    // A directory typed without its final "/" still names the directory.
    if (!path.empty() && path.view().back() != '/') path.append("/");
    path.append(LogFileName);
    return path;
}

bool failed() {
    return LogFile.writeError || LogFile.diskFull || services::errorPending();
}

// One key, CR or anything else; a request to end the program counts as "no".
uint16_t waitForAnswer() {
    for (;;) {
        if (services::pollKey()) return services::LastKey;
        if (services::terminationRequested()) return 0;
        services::waitForEvent(1000);
    }
}

void recordBacklog() {
    StoredLine line = firstStoredLine();
    if (!line.found) return;
    showMessage(BacklogQuestion);
    uint16_t answer = waitForAnswer();
    clearMessage();
    if (answer != keys::Enter) return;
    services::clearError();
    services::writeLine(LogFile, BacklogHeading);
    if (failed()) {
        stopLogging();
        return;
    }
    for (line = nextStoredLine(); line.found; line = nextStoredLine()) {
        services::writeLine(LogFile, line.text);
        if (failed()) {
            stopLogging();
            return;
        }
    }
    services::flushFile(LogFile);
    if (failed()) stopLogging();
}

} // namespace

SjisText<12> logFileNameFor(int month, int day) {
    constexpr std::string_view HexDigits = "0123456789ABCDEF";
    SjisText<12> name("CB.");
    name.appendChar(static_cast<uint16_t>(HexDigits[static_cast<std::size_t>(month & 15)]));
    name.appendChar(static_cast<uint16_t>('0' + day / 10 % 10));
    name.appendChar(static_cast<uint16_t>('0' + day % 10));
    return name;
}

void openLog(int askBacklog) {
    LogOpen = 0;
    if (messageRecordingSetting() == MessageRecording::Nothing) return;
    services::Date date = services::today();
    LogFileName = logFileNameFor(date.month, date.day);
    if (!checkDirectory(EnvironmentRecord.logDirectory, 1)) {
        showAlert(CannotCreateText);
        return;
    }
    if (LogFile.open) services::closeFile(LogFile);
    services::clearError();
    // Appending, so that another program logging into the same file never
    // loses a line to this one; the buffer always holds whole lines.
    services::openForAppend(LogFile, logPath(), LogBufferSize);
    if (services::errorPending() || !LogFile.open) {
        if (LogFile.open) services::closeFile(LogFile);
        showAlert(CannotCreateText);
        return;
    }
    LogOpen = 1;
    if (askBacklog == 1) recordBacklog();
    startElapsedTime();
    if (stampsWanted()) writeStamp("+--", "-->");
}

void closeLog() {
    if (LogOpen == 0) return;
    if (!checkDirectory(EnvironmentRecord.logDirectory, 1)) {
        showLastError();
        return;
    }
    if (stampsWanted()) writeStamp("<--", "--+");
    if (LogOpen == 0) return; // the stamp could not be written
    services::closeFile(LogFile);
    LogOpen = 0;
}

void writeLogLine(std::string_view text) {
    if (LogOpen == 0) return;
    if (!checkDirectory(EnvironmentRecord.logDirectory, 1)) {
        stopLogging();
        return;
    }
    services::clearError();
    services::writeLine(LogFile, text);
    // Stamps are rare and mark moments: they reach the disk at once, and so
    // does a failure to write them.
    services::flushFile(LogFile);
    if (failed()) stopLogging();
}

void writeHostLine(std::string_view text) {
    if (LogOpen == 0) return;
    services::writeLine(LogFile, text);
    // A full disk must not go unnoticed until the next time stamp, which may
    // never come: the recording stops here and then.
    if (LogFile.writeError || LogFile.diskFull) stopLogging();
}

void flushLog() {
    if (LogOpen == 0) return;
    services::flushFile(LogFile);
    if (LogFile.writeError || LogFile.diskFull) stopLogging();
}

void noticeLogWriteFailure() {
    if (LogOpen != 0 && (LogFile.writeError || LogFile.diskFull)) stopLogging();
}

void stopLogging() {
    showAlert(StoppedText);
    if (LogFile.open) services::closeFile(LogFile);
    LogOpen = 0;
}

} // namespace chat3
