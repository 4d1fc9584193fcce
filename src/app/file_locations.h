// Where the program finds its files: the program directory, the user's own
// directories that stand in for it when it cannot be written, the test of a
// directory before files are written into it, and the disk errors that fail
// quietly during a test and abandon the operation during normal work.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace chat3 {

// Directory of the running executable with a trailing "/".
inline constinit ShortText ProgramDirectory;
// Text of the last critical disk error and its code plus 1 (0 = none).
inline constinit SjisText<40> DiskErrorText;
inline uint16_t DiskErrorCode = 0;
// While a test runs, disk errors only fail the call.
inline uint16_t ProbeMode = 0;
inline uint16_t QuietMode = 0;

// Disk-error codes in the numbering the error texts are keyed by.
inline constexpr int DiskWriteProtected = 0;
inline constexpr int DiskNotReady = 2;
inline constexpr int DiskSeekError = 6;
inline constexpr int DiskSectorNotFound = 8;
inline constexpr int DiskWriteFault = 10;
inline constexpr int DiskReadFault = 11;
inline constexpr int DiskGeneralFailure = 12;

// The length of the names CHAT.ENV and CHAT.MES, which an environment
// directory must leave room for within its 80-byte text.
inline constexpr std::size_t EnvironmentFileNameBytes = 8;

// `path` with every "/../" folded into its parent.
std::string removeParentReferences(std::string_view path);
// The directory part of `path`, through its last "/".
std::string_view directoryOf(std::string_view path);
// Sets ProgramDirectory from the path of the running executable.
void findProgramDirectory();
// The directory of CHAT.ENV and CHAT.MES when /E names none: the program's
// directory, or the user's own (~/.config/chat3/) where the program's
// directory takes no files, as after a system-wide install.
ShortText defaultEnvironmentDirectory();
// The default log directory: the program's, or the user's own data
// directory (~/.local/share/chat3/) where the program's takes no files.
ShortText defaultLogDirectory();
// A file the program is installed with (CHAT3.KEY, CHAT3.HLP, CHAT.SEL,
// HANDLE.TXT): the user's own copy in ~/.config/chat3/ when there is one,
// else the one beside the program.
ShortText programFile(std::string_view name);
// The text of a disk-error code.
std::string diskErrorTextFor(int code);
// Records a critical disk error; during normal work it abandons the
// operation and returns to the main loop, during a test it only fails.
void criticalDiskError(int code);
// Routes the service layer's disk errors to criticalDiskError.
void installDiskErrorHandler();
// Leaves disk errors to the service layer's own reporting.
void restoreDiskErrorHandler();
// 1 when the directory of `path` exists (and with needWrite can be written),
// else 0 with the reason in ServiceErrorText.
int checkDirectory(std::string_view path, int needWrite);
// Between these two a directory that checkDirectory found writable is not
// probed again: start-up checks the same directory several times at once.
void beginStartUpChecks();
void endStartUpChecks();
// 0 writable, 1 write-protected, 2 other disk error, 3 missing or not ready.
int testDrive(std::string_view directory);

} // namespace chat3
