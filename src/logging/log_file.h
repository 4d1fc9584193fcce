// The day's log file: its name and place, opening for append, the time-stamp
// lines, the copy of the back-scroll ring into it, and stopping after disk
// trouble. Which host lines are recorded is decided by the receive path.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

// 1 while the log file is open for recording.
inline uint16_t LogOpen = 0;
// "CB." + month as one hex digit + two-digit day, e.g. CB.C05 on 5 December.
inline constinit SjisText<12> LogFileName;

// The log file name of a date.
SjisText<12> logFileNameFor(int month, int day);
// Opens today's log for appending; with askBacklog 1 offers to record the
// back-scroll ring first.
void openLog(int askBacklog);
// Closes the log with its closing time stamp.
void closeLog();
// Writes a time-stamp or back-log line; a failure stops the logging.
void writeLogLine(std::string_view text);
// Writes one piece of a host line; a failed write stops the logging.
void writeHostLine(std::string_view text);
// Writes the host lines still waiting in the log's buffer; trouble stops the
// recording as it does for any line.
void flushLog();
// The layer writes the log's waiting lines with each frame and before it
// sleeps; a failure there stops the recording here, as it does for any line.
void noticeLogWriteFailure();
// Ends recording after a failure, without a closing stamp.
void stopLogging();

} // namespace chat3
