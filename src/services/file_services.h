// Files for the whole program: handles read by line, character or block and
// written with CR LF, directory matches, time stamps, path checks, the current
// directory, and the layer's last-error text. Device failures are handed to the
// handler the program registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/sjis_text.h"

namespace chat3::services {

constexpr int MaxOpenFiles = 32;
constexpr std::size_t MaxLineBytes = 1024;
using LineText = SjisText<MaxLineBytes>;

// A handle that goes out of scope while open is closed, so that the layer
// never keeps a handle that no longer exists; handles are not copied.
struct FileHandle {
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int descriptor = -1;
    bool open = false;
    bool endOfFile = false;
    bool writeError = false;
    bool diskFull = false;
    bool readWrite = false;
    int bufferSize = 0;
    // Read buffer: bytes [bufferPosition, bufferLength) are the file from
    // bufferOffset + bufferPosition on. Left uncleared: the program's handles
    // are made at start-up, and clearing theirs touched pages that a handle
    // only written (the log) never reads.
    std::array<uint8_t, 4096> buffer;
    std::size_t bufferLength = 0;
    std::size_t bufferPosition = 0;
    long long bufferOffset = 0;
    // Lines written but not yet handed to the system (handles opened with a
    // buffer size): a logged flood costs one write per 64 KB, not per line.
    // Whatever size was asked for, it is taken at the first line written, so
    // that a handle only read costs nothing, and left uncleared: its pages
    // are touched as lines fill them, not all at once for the first line.
    std::unique_ptr<uint8_t[]> pending;
    std::size_t pendingLength = 0;
    // Where the lines start that stay behind when the buffer fills; 0 before
    // the buffer holds that much.
    std::size_t pendingKeptFrom = 0;
    std::string path;
};

// The last non-fatal file or command error; empty means none.
inline constinit SjisText<80> ServiceErrorText;
int errorPending();
void clearError();
// What the system said about the last file failure ("Permission denied",
// "not a regular file"), in ASCII; empty when it said nothing.
std::string serviceErrorReason();
// The system's error number behind the last file failure (ENOENT, EACCES),
// 0 when it gave none and -1 for a file that is not a regular file.
int serviceErrorNumber();

// A device failure (EIO, EROFS, ENXIO, ENODEV and the like) during a file
// operation: ServiceErrorText already holds the operation's message; the
// handler may record it and may throw to abandon the operation.
// dosCode: 0 write-protected, 2 not ready, 10 write fault, 11 read fault,
// 12 general failure.
using DiskErrorHandler = void (*)(int dosCode, int errnoValue);
void setDiskErrorHandler(DiskErrorHandler handler);

// Every open below takes only a regular file (a FIFO, a device or a
// directory of that name fails as unopenable) and never waits in open().
// Creates or truncates a file for writing (and reading).
void createFile(FileHandle& handle, std::string_view path, int bufferSize);
// Whether the directory takes a new file: a probe named `name` plus the
// process id is made there exclusively, never through a link, and removed.
// A file or link already of that name is left as it is and the next name
// (a further suffix) is tried. Failures set ServiceErrorText as createFile does.
bool probeDirectory(std::string_view directory, std::string_view name);
// Opens an existing file read-only, or read/write after openNextReadWrite().
void openFile(FileHandle& handle, std::string_view path, int bufferSize);
// Opens a file for appending, creating it when missing, never through a
// symbolic link; a trailing 1Ah (and NUL or CR) is cut first. Every write
// then goes to the end of the file, so programs sharing it never overwrite
// each other's lines.
void openForAppend(FileHandle& handle, std::string_view path, int bufferSize);
void openNextReadWrite();
void reopenReadWrite(FileHandle& handle);
void closeFile(FileHandle& handle);
void closeAllFiles();
int openFileCount();
int atEndOfFile(const FileHandle& handle);

// The next line without CR LF / LF; empty with atEndOfFile at the end.
LineText readLine(FileHandle& handle);
// The line before the current position, which moves to its start.
LineText readLineBackwards(FileHandle& handle);
// The next character (lead and trail combined), 0 at the end.
uint16_t readChar(FileHandle& handle);
// Raw bytes; returns the count actually read / written.
std::size_t readBlock(FileHandle& handle, void* area, std::size_t bytes);
std::size_t writeBlock(FileHandle& handle, const void* area, std::size_t bytes);
template <class Area> std::size_t readBlock(FileHandle& handle, Area& area) {
    return readBlock(handle, &area, sizeof area);
}
template <class Area> std::size_t writeBlock(FileHandle& handle, const Area& area) {
    return writeBlock(handle, &area, sizeof area);
}
// Writes the text followed by CR LF; on a handle opened with a buffer size
// the line may wait in the handle until the layer flushes it (a frame drawn,
// a sleep) or the buffer fills. Every write holds whole lines only; one made
// because the buffer filled is of at least 4 KB, and so is the rest of the
// lines at the next flush.
void writeLine(FileHandle& handle, std::string_view text);
// Writes what waits in the handle now; failures as for writeBlock.
void flushFile(FileHandle& handle);
// Flushes every open handle; the layer does this when it draws a frame, before
// it sleeps and at its end. A failure only marks its handle.
void flushAllFiles();
// Whether a write of flushAllFiles failed since the last ask: the owner of the
// handle has something to report, which a long sleep would put off.
bool takeQuietWriteFailure();

// Goes to just after the last byte that is not NUL, CR or 1Ah in the file's
// last 512 bytes, so appended lines continue a text that ended in 1Ah.
void positionForAppend(FileHandle& handle);
void seekToEnd(FileHandle& handle);
void seekToStart(FileHandle& handle);
// The byte offset of the next read or write.
long long filePosition(const FileHandle& handle);

// Directory attributes of a match (mask bits for fileExists).
constexpr uint8_t AttributeReadOnly = 0x01;
constexpr uint8_t AttributeHidden = 0x02;
constexpr uint8_t AttributeDirectory = 0x10;
struct FileMatch {
    SjisText<80> name;
    uint8_t attributes = 0;
    long long size = 0;
    bool executable = false; // a regular file with an execute bit
};
inline constinit FileMatch LastMatch;
// First entry matching a pattern ("dir/*.TXT", '*' and '?', case-insensitive);
// directories only when the mask asks for them. 1 when found, in LastMatch.
int fileExists(std::string_view pattern, uint8_t attributeMask = 0);
// The next match of the last pattern.
int nextMatch();
int deleteFile(std::string_view path);
// A stamp of the file's modification time; only equality means anything.
uint64_t fileTimestamp(FileHandle& handle);

// Takes the lock that marks a file as in use by this program (created when
// missing), held until unlockFile or the end of the process: 1 taken, 0 held
// by another program, -1 when the file cannot be locked (not a regular file).
// A file this user may only read is locked through a read-only descriptor.
int lockFile(std::string_view path);
void unlockFile();
// 1 when the path names a regular file (through links).
int regularFileExists(std::string_view path);
// 1 when the file system holds `bytes` for the file at path once its present
// content is dropped; else 0 with the disk-full error set. A file written over
// from its start is checked first, so that a full disk leaves it as it was.
int roomToRewrite(std::string_view path, uint64_t bytes);
// Makes a directory and its missing parents, for the user only; 1 when it
// exists afterwards.
int makeDirectories(std::string_view path);
// The user's own directories for chat3 with a trailing "/", in Shift-JIS:
// $XDG_CONFIG_HOME/chat3/ (else ~/.config/chat3/) and $XDG_DATA_HOME/chat3/
// (else ~/.local/share/chat3/); empty when neither variable nor HOME gives
// an absolute path. Defined in program_path.cpp.
std::string userConfigDirectory();
std::string userDataDirectory();

// 1 when the text can name a file or directory.
int pathPlausible(std::string_view path);
// The current directory with a trailing "/".
std::string currentDirectory();
// 1 on success.
int changeDirectory(std::string_view path);
// The path up to and including its last "/" (empty without one).
std::string_view directoryPart(std::string_view path);
// The full path of the running executable (from /proc/self/exe), in Shift-JIS;
// empty when it cannot be read. Defined in program_path.cpp.
std::string programPath();

} // namespace chat3::services
