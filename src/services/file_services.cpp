// Files: handles with a read buffer, lines with CR LF or LF, characters,
// blocks, the append position, directory matches, stamps and path checks,
// and the lock that marks the settings as in use. Only regular files are
// opened, never waiting in open(). A failure sets ServiceErrorText; device
// failures also reach the program's disk-error handler, which may abandon
// the operation by throwing.
#include "services/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "services/layer.h"
#include "services/layer_internal.h"

namespace chat3::services {

namespace {

// Lines kept for one write: a full-speed flood is logged in a few dozen
// writes a second rather than a thousand.
constexpr std::size_t PendingBytes = 65536;
// Lines wait until the layer flushes (a frame drawn, a sleep), so a stream of
// lines goes out in one write a frame. A frame's lines that fill the buffer go
// out in pieces, each at least SmallestPiece: the write made when the buffer
// fills stops at the first line that starts at KeptLinesFrom or beyond, and
// the lines after it stay to go out with the rest of the frame. That holds for
// lines up to LongestKeptLine; host lines are far shorter.
constexpr std::size_t SmallestPiece = 4096;
constexpr std::size_t LongestKeptLine = 8192;
constexpr std::size_t KeptLinesFrom = PendingBytes - 3 * LongestKeptLine;
static_assert(PendingBytes - LongestKeptLine - (KeptLinesFrom + LongestKeptLine) >= SmallestPiece,
              "the lines kept when the buffer fills make a piece of their own");

std::array<FileHandle*, MaxOpenFiles> OpenHandles{};
// Whether some handle may hold pending bytes: the wait before every sleep
// flushes them, and walking every handle each second to find none touched
// more than the idle program otherwise does.
bool WritesPending = false;
bool NextReadWrite = false;
DiskErrorHandler DiskHandler = nullptr;
// The descriptor whose flock marks the settings as in use by this program.
int LockDescriptor = -1;
// Set while the layer flushes on its own account (before a wait, at its end):
// a failure there only marks the handle, whose owner finds it at its next write.
bool FlushingQuietly = false;
// A write of such a flush failed and no caller has asked since.
bool QuietFailureUnseen = false;

std::vector<FileMatch> Matches;
std::size_t NextMatchIndex = 0;
// What the system said about the last failure, for the messages that name it.
int LastReason = 0;
// A reason of our own: the name is taken by something that is not a file.
constexpr int NotRegularReason = -1;

void setError(const char* utf8Message, int reason = 0) {
    ServiceErrorText.assign(sjis::fromUtf8(utf8Message));
    LastReason = reason;
}

// Opens without waiting: a FIFO without a writer, or a device, must not hold
// up the program in open(). Only a regular file is kept; anything else is
// closed again before a byte is read or written. Returns the descriptor, or
// -1 with errno set (NotRegularReason stands for the wrong kind of file).
int openRegular(const std::string& osName, int flags, int& reason) {
    int fd = ::open(osName.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? EISDIR : NotRegularReason;
        ::close(fd);
        return -1;
    }
    // Regular files never block; the flag would only confuse a later reader.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool isDeviceError(int error) {
    return error == EIO || error == EROFS || error == ENXIO || error == ENODEV ||
           error == ENOMEDIUM || error == ESTALE;
}

// Paths are Shift-JIS inside the program and UTF-8 in the file system.
std::string osPath(std::string_view path) {
    return sjis::toUtf8(path);
}

[[noreturn]] void notOpenFatal() {
    serviceFatal(sjis::fromUtf8("オープンされていないファイルをアクセスしました。"));
}

void requireOpen(const FileHandle& handle) {
    if (!handle.open) notOpenFatal();
}

bool registerHandle(FileHandle& handle) {
    for (FileHandle*& slot : OpenHandles) {
        if (slot == nullptr) {
            slot = &handle;
            return true;
        }
    }
    return false;
}

void unregisterHandle(FileHandle& handle) {
    for (FileHandle*& slot : OpenHandles)
        if (slot == &handle) slot = nullptr;
}

void resetHandle(FileHandle& handle) {
    handle.descriptor = -1;
    handle.open = false;
    handle.endOfFile = false;
    handle.writeError = false;
    handle.diskFull = false;
    handle.readWrite = false;
    handle.bufferLength = 0;
    handle.bufferPosition = 0;
    handle.bufferOffset = 0;
    handle.pendingLength = 0;
    handle.pendingKeptFrom = 0;
}

void dropBuffer(FileHandle& handle) {
    if (handle.bufferLength > 0)
        ::lseek(handle.descriptor,
                handle.bufferOffset + static_cast<long long>(handle.bufferPosition), SEEK_SET);
    handle.bufferLength = 0;
    handle.bufferPosition = 0;
}

// Refills the buffer when it is used up; false at the end of the file.
bool fillBuffer(FileHandle& handle) {
    if (handle.bufferPosition < handle.bufferLength) return true;
    long long offset = handle.bufferOffset + static_cast<long long>(handle.bufferLength);
    if (handle.bufferLength == 0) offset = ::lseek(handle.descriptor, 0, SEEK_CUR);
    for (;;) {
        ssize_t n = ::read(handle.descriptor, handle.buffer.data(), handle.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            handle.bufferLength = handle.bufferPosition = 0;
            setError("ファイルのオープンに異常が有ります。");
            reportDiskError(error, false);
            return false;
        }
        handle.bufferOffset = offset;
        handle.bufferLength = static_cast<std::size_t>(n);
        handle.bufferPosition = 0;
        return n > 0;
    }
}

// Hands bytes to the system; a failure marks the handle so that the file is
// left alone from then on.
std::size_t writeOut(FileHandle& handle, const uint8_t* in, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(handle.descriptor, in + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            // The file size limit is as full as a full disk.
            if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
                handle.diskFull = true;
                setError("ディスク容量限界です。", error);
            } else {
                handle.writeError = true;
                setError("ファイルの書き込みで異常が発生しました。", error);
            }
            if (FlushingQuietly)
                QuietFailureUnseen = true;
            else
                reportDiskError(error, true);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Writes the lines waiting in the handle; after a failure they are dropped.
void writePending(FileHandle& handle) {
    if (handle.pendingLength == 0) return;
    std::size_t length = handle.pendingLength;
    handle.pendingLength = 0;
    handle.pendingKeptFrom = 0;
    if (handle.writeError || handle.diskFull) return;
    writeOut(handle, handle.pending.get(), length);
}

int nextByte(FileHandle& handle) {
    if (!fillBuffer(handle)) return -1;
    return handle.buffer[handle.bufferPosition++];
}

bool claimHandle(FileHandle& handle) {
    if (handle.open) serviceFatal(sjis::fromUtf8("ファイルを重複してオープンしようとしています。"));
    if (openFileCount() >= MaxOpenFiles) {
        setError("同時にオープンするファイル数が限界です。");
        return false;
    }
    return true;
}

void takeDescriptor(FileHandle& handle, int fd, std::string_view path, int bufferSize, bool rw) {
    resetHandle(handle);
    handle.descriptor = fd;
    handle.open = true;
    handle.readWrite = rw;
    handle.bufferSize = bufferSize;
    handle.path.assign(path);
    registerHandle(handle);
}

// The line's bytes up to LF, CR before the LF dropped; the 1024-byte rule.
LineText finishLine(FileHandle& handle, std::string& bytes, bool overlong) {
    while (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (overlong || bytes.size() > MaxLineBytes) {
        if (handle.bufferSize == 0)
            serviceFatal(sjis::fromUtf8("ファイル内に異常に長い行(1Kﾊﾞｲﾄ超)が有ります。"));
    }
    LineText line;
    line.assignTruncated(bytes);
    return line;
}

// A DOS pattern: '*' any run, '?' one byte, letters in either case.
bool wildcardMatch(std::string_view name, std::string_view pattern) {
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool patternMatches(std::string_view name, std::string_view pattern) {
    if (pattern == "*.*" || pattern == "*") return true;
    if (wildcardMatch(name, pattern)) return true;
    // "NAME.*" also takes a name without an extension, as on DOS.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return wildcardMatch(std::string(name) + ".", pattern.substr(0, pattern.size() - 1));
    return false;
}

// A missing file in a missing directory is a wrong path, as DOS tells them apart.
bool directoryMissing(std::string_view path) {
    std::string_view directory = directoryPart(path);
    if (directory.empty()) return false;
    struct stat info {};
    return ::stat(osPath(directory).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool plausibleNameChar(uint16_t code) {
    if (code > 0xFF) return code != 0x8140 && code != 0x8141 && code != 0x8143;
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
        (code >= '0' && code <= '9'))
        return true;
    if (code >= 0xA1 && code <= 0xDF) return true;
    return std::string_view("!#$%&'()-^{}~_@.").find(static_cast<char>(code)) !=
           std::string_view::npos;
}

} // namespace

int errorPending() {
    return ServiceErrorText.empty() ? 0 : 1;
}
void clearError() {
    ServiceErrorText.clear();
    LastReason = 0;
}

int serviceErrorNumber() {
    return LastReason;
}

std::string serviceErrorReason() {
    if (LastReason == NotRegularReason) return "not a regular file";
    const char* text = LastReason > 0 ? ::strerrordesc_np(LastReason) : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

int lockFile(std::string_view path) {
    // One lock at a time: taking it again (on the same file) must not find
    // this program's own earlier lock in the way.
    unlockFile();
    int error = 0;
    int fd = openRegular(osPath(path), O_RDWR | O_CREAT, error);
    // flock takes any descriptor: a CHAT.ENV the user may only read (mode
    // 0444) must still tell a second program that it is in use.
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS))
        fd = openRegular(osPath(path), O_RDONLY, error);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        // A file system without locks cannot tell; the program goes on as the only one.
        return held ? 0 : -1;
    }
    // Kept open (and so locked) until the program ends or unlocks it.
    LockDescriptor = fd;
    return 1;
}

void unlockFile() {
    if (LockDescriptor >= 0) ::close(LockDescriptor);
    LockDescriptor = -1;
}

int regularFileExists(std::string_view path) {
    struct stat info {};
    return ::stat(osPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

int roomToRewrite(std::string_view path, uint64_t bytes) {
    std::string name = osPath(path);
    std::size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    struct statvfs space {};
    if (::statvfs(directory.c_str(), &space) != 0 || space.f_frsize == 0) return 1;
    uint64_t block = space.f_frsize;
    // The superuser may also take the blocks kept back for it.
    uint64_t free = (::geteuid() == 0 ? space.f_bfree : space.f_bavail) * block;
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        free += static_cast<uint64_t>(info.st_blocks) * 512;
    if ((bytes + block - 1) / block * block <= free) return 1;
    setError("ディスク容量限界です。", ENOSPC);
    return 0;
}

int makeDirectories(std::string_view path) {
    std::string name = osPath(path);
    for (std::size_t at = 1; at <= name.size(); ++at) {
        if (at < name.size() && name[at] != '/') continue;
        std::string part = name.substr(0, at);
        // The user's own directories hold the settings: for the user only.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    }
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

void setDiskErrorHandler(DiskErrorHandler handler) {
    DiskHandler = handler;
}

void reportDiskError(int errnoValue, bool writing) {
    if (!isDeviceError(errnoValue) || DiskHandler == nullptr) return;
    int code = 12;
    if (errnoValue == EROFS)
        code = 0;
    else if (errnoValue == ENXIO || errnoValue == ENODEV || errnoValue == ENOMEDIUM)
        code = 2;
    else if (errnoValue == EIO)
        code = writing ? 10 : 11;
    DiskHandler(code, errnoValue);
}

int openFileCount() {
    return static_cast<int>(std::count_if(OpenHandles.begin(), OpenHandles.end(),
                                          [](FileHandle* h) { return h != nullptr; }));
}

void openNextReadWrite() {
    NextReadWrite = true;
}

// The texts of a file that could not be made: the same for a file the user
// names and for the probe that tests a directory.
static void setCreateError(int error) {
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EISDIR ||
        error == ELOOP)
        setError("パス名が誤りです。", error);
    else if (error == ENOSPC || error == EDQUOT)
        setError("ディスク上の総ファイル数が限界です。", error);
    else if (error == EMFILE || error == ENFILE)
        setError("同時にオープンするファイル数が限界です。", error);
    else
        setError("ファイルの生成に異常が有ります。", error);
}

void createFile(FileHandle& handle, std::string_view path, int bufferSize) {
    NextReadWrite = false;
    if (!claimHandle(handle)) return;
    int error = 0;
    int fd = openRegular(osPath(path), O_RDWR | O_CREAT | O_TRUNC, error);
    if (fd < 0) {
        if (path.empty())
            setError("パス名が誤りです。", error);
        else
            setCreateError(error);
        // ENXIO from open() names a special file, not a missing device.
        if (error != ENXIO) reportDiskError(error, true);
        return;
    }
    takeDescriptor(handle, fd, path, bufferSize, true);
}

bool probeDirectory(std::string_view directory, std::string_view name) {
    // The probe's name is this program's own, and a name already taken is
    // never followed, truncated or removed: a fixed name in a shared
    // directory would let anyone plant a link there that the probe truncates
    // (or, dangling, creates) with the user's rights.
    std::string base = osPath(directory) + osPath(name) + std::to_string(::getpid());
    constexpr int Attempts = 10;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        std::string probe = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        int fd = ::open(
            probe.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        int error = errno;
        if (error == EEXIST) continue;
        setCreateError(error);
        reportDiskError(error, true);
        return false;
    }
    setError("ファイルの生成に異常が有ります。", EEXIST);
    return false;
}

void openFile(FileHandle& handle, std::string_view path, int bufferSize) {
    bool readWrite = NextReadWrite;
    NextReadWrite = false;
    if (!claimHandle(handle)) return;
    int error = 0;
    int fd = openRegular(osPath(path), readWrite ? O_RDWR : O_RDONLY, error);
    if (fd < 0) {
        if (error == ENOENT && directoryMissing(path))
            setError("パス名が誤りです。", error);
        else if (error == ENOENT)
            setError("ファイルが有りません。", error);
        else if (error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP)
            setError("パス名が誤りです。", error);
        else if (error == EMFILE || error == ENFILE)
            setError("同時にオープンするファイル数が限界です。", error);
        else
            setError("ファイルのオープンに異常が有ります。", error);
        if (error != ENXIO) reportDiskError(error, false);
        return;
    }
    takeDescriptor(handle, fd, path, bufferSize, readWrite);
}

void openForAppend(FileHandle& handle, std::string_view path, int bufferSize) {
    NextReadWrite = false;
    if (!claimHandle(handle)) return;
    int error = 0;
    // O_NOFOLLOW: text from the host must never land where a link points.
    // Opening (creating only when missing) is also how an existing file is
    // found, so a directory that cannot be listed never loses its file.
    int fd = openRegular(osPath(path), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, error);
    if (fd < 0) {
        if (error == ENOSPC || error == EDQUOT)
            setError("ディスク上の総ファイル数が限界です。", error);
        else if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)
            setError("パス名が誤りです。", error);
        else
            setError("ファイルの生成に異常が有ります。", error);
        if (error != ENXIO && error != ELOOP) reportDiskError(error, true);
        return;
    }
    takeDescriptor(handle, fd, path, bufferSize, true);
    // A text that ended in 1Ah (or NUL padding) is cut back to its last line,
    // under a lock so that two programs opening the file at once agree; a
    // file that ends in a whole line, as every program writing it leaves it,
    // is not touched, so no line another program appended meanwhile is cut.
    ::flock(fd, LOCK_EX);
    long long size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        long long start = std::max(0LL, size - 512);
        uint8_t tail[512];
        ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(size - start), start);
        ssize_t kept = n;
        while (kept > 0 &&
               (tail[kept - 1] == 0 || tail[kept - 1] == '\r' || tail[kept - 1] == 0x1A))
            --kept;
        if (n > 0 && kept < n && ::ftruncate(fd, start + kept) != 0) {
            error = errno;
            setError("ファイルの書き込みで異常が発生しました。", error);
            reportDiskError(error, true);
        }
    }
    ::flock(fd, LOCK_UN);
}

void reopenReadWrite(FileHandle& handle) {
    if (!handle.open) serviceFatal(sjis::fromUtf8("再オープンできません。"));
    writePending(handle);
    long long position = filePosition(handle);
    int error = 0;
    int fd = openRegular(osPath(handle.path), O_RDWR, error);
    if (fd < 0) {
        setError("ファイルのオープンに異常が有ります。", error);
        reportDiskError(error, false);
        return;
    }
    ::close(handle.descriptor);
    handle.descriptor = fd;
    handle.readWrite = true;
    handle.bufferLength = handle.bufferPosition = 0;
    ::lseek(fd, position, SEEK_SET);
}

void closeFile(FileHandle& handle) {
    if (!handle.open) {
        setError("オープンされていないファイルをクローズしました。");
        return;
    }
    writePending(handle);
    unregisterHandle(handle);
    int fd = handle.descriptor;
    resetHandle(handle);
    if (::close(fd) != 0 && errno != EINTR) {
        int error = errno;
        setError("ファイルの書き込みで異常が発生しました。", error);
        reportDiskError(error, true);
    }
}

FileHandle::~FileHandle() {
    if (!open) return;
    unregisterHandle(*this);
    if (pendingLength > 0 && !writeError && !diskFull) {
        [[maybe_unused]] ssize_t n = ::write(descriptor, pending.get(), pendingLength);
    }
    ::close(descriptor);
}

void closeAllFiles() {
    for (FileHandle* handle : OpenHandles)
        if (handle != nullptr) closeFile(*handle);
}

int atEndOfFile(const FileHandle& handle) {
    return handle.endOfFile ? 1 : 0;
}

LineText readLine(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    std::string bytes;
    bool overlong = false;
    bool any = false;
    // The line is taken from the buffer a run at a time, up to its LF. Of a
    // line longer than the limit, two bytes more are kept (so that finishLine
    // sees it is too long even when CRs end it); the rest only counts as
    // overlong if it is more than CRs.
    constexpr std::size_t Kept = MaxLineBytes + 2;
    while (fillBuffer(handle)) {
        const uint8_t* run = handle.buffer.data() + handle.bufferPosition;
        std::size_t available = handle.bufferLength - handle.bufferPosition;
        // A Ctrl-Z opening a line marks the end of a DOS text file.
        if (!any && run[0] == 0x1A) {
            ++handle.bufferPosition;
            handle.endOfFile = true;
            return {};
        }
        any = true;
        const void* lineEnd = std::memchr(run, '\n', available);
        std::size_t length =
            lineEnd != nullptr
                ? static_cast<std::size_t>(static_cast<const uint8_t*>(lineEnd) - run)
                : available;
        std::size_t taken = bytes.size() < Kept ? std::min(length, Kept - bytes.size()) : 0;
        bytes.append(reinterpret_cast<const char*>(run), taken);
        for (std::size_t i = taken; i < length && !overlong; ++i)
            if (run[i] != '\r') overlong = true;
        handle.bufferPosition += lineEnd != nullptr ? length + 1 : length;
        if (lineEnd != nullptr) return finishLine(handle, bytes, overlong);
    }
    if (!any) {
        handle.endOfFile = true;
        return {};
    }
    return finishLine(handle, bytes, overlong);
}

LineText readLineBackwards(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    long long end = filePosition(handle);
    dropBuffer(handle);
    if (end <= 0) {
        handle.endOfFile = true;
        return {};
    }
    // Bytes before the position, read backwards in blocks until the LF that
    // ends the line before this one.
    std::string reversed;
    long long cursor = end;
    bool skippedLineEnd = false;
    long long start = 0;
    bool found = false;
    char block[512];
    while (cursor > 0 && !found) {
        long long from = std::max(0LL, cursor - static_cast<long long>(sizeof block));
        ssize_t n =
            ::pread(handle.descriptor, block, static_cast<std::size_t>(cursor - from), from);
        if (n <= 0) break;
        for (ssize_t i = n - 1; i >= 0; --i) {
            long long at = from + i;
            char c = block[i];
            if (!skippedLineEnd) {
                skippedLineEnd = true;
                if (c == '\n') continue;
            }
            if (c == '\n') {
                start = at + 1;
                found = true;
                break;
            }
            if (reversed.size() <= MaxLineBytes * 4) reversed.push_back(c);
        }
        cursor = from;
    }
    std::string bytes(reversed.rbegin(), reversed.rend());
    ::lseek(handle.descriptor, start, SEEK_SET);
    handle.bufferLength = handle.bufferPosition = 0;
    handle.endOfFile = false;
    return finishLine(handle, bytes, false);
}

uint16_t readChar(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    int first = nextByte(handle);
    if (first < 0) {
        handle.endOfFile = true;
        return 0;
    }
    if (!isLeadByte(static_cast<uint8_t>(first))) return static_cast<uint16_t>(first);
    int trail = nextByte(handle);
    return static_cast<uint16_t>(first << 8 | (trail < 0 ? 0 : trail));
}

std::size_t readBlock(FileHandle& handle, void* area, std::size_t bytes) {
    requireOpen(handle);
    writePending(handle);
    auto out = static_cast<uint8_t*>(area);
    std::size_t done = 0;
    std::size_t buffered = std::min(bytes, handle.bufferLength - handle.bufferPosition);
    std::copy_n(handle.buffer.begin() + static_cast<long>(handle.bufferPosition), buffered, out);
    handle.bufferPosition += buffered;
    done += buffered;
    if (done < bytes) dropBuffer(handle);
    while (done < bytes) {
        ssize_t n = ::read(handle.descriptor, out + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            setError("ファイルのオープンに異常が有ります。");
            reportDiskError(error, false);
            break;
        }
        if (n == 0) {
            handle.endOfFile = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t writeBlock(FileHandle& handle, const void* area, std::size_t bytes) {
    requireOpen(handle);
    writePending(handle);
    // After a failed write the file is left alone, so a full disk costs one
    // message and not one per line.
    if (handle.writeError || handle.diskFull) return 0;
    dropBuffer(handle);
    return writeOut(handle, static_cast<const uint8_t*>(area), bytes);
}

void writeLine(FileHandle& handle, std::string_view text) {
    requireOpen(handle);
    if (handle.bufferSize > 0 && !handle.pending)
        handle.pending = std::make_unique_for_overwrite<uint8_t[]>(PendingBytes);
    std::size_t total = text.size() + 2;
    if (handle.bufferSize <= 0 || total > PendingBytes) {
        std::string line(text);
        line += "\r\n";
        writeBlock(handle, line.data(), line.size());
        return;
    }
    if (handle.writeError || handle.diskFull) return;
    // Pending bytes follow the file position, so a read buffer goes first.
    dropBuffer(handle);
    if (handle.pendingLength + total > PendingBytes) {
        // Whole lines up to the kept ones, which move to the front; all of
        // them when the kept ones leave no room for this line.
        std::size_t cut = handle.pendingKeptFrom;
        if (cut == 0 || handle.pendingLength - cut + total > PendingBytes)
            cut = handle.pendingLength;
        std::size_t kept = handle.pendingLength - cut;
        handle.pendingLength = 0;
        handle.pendingKeptFrom = 0;
        writeOut(handle, handle.pending.get(), cut);
        if (handle.writeError || handle.diskFull) return;
        if (kept > 0) std::memmove(handle.pending.get(), handle.pending.get() + cut, kept);
        handle.pendingLength = kept;
    }
    if (handle.pendingKeptFrom == 0 && handle.pendingLength >= KeptLinesFrom)
        handle.pendingKeptFrom = handle.pendingLength;
    uint8_t* at = handle.pending.get() + handle.pendingLength;
    // One block copy: the text's chars into the buffer's bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\r';
    at[text.size() + 1] = '\n';
    handle.pendingLength += total;
    WritesPending = true;
}

void flushFile(FileHandle& handle) {
    if (handle.open) writePending(handle);
}

void flushAllFiles() {
    if (!WritesPending) return;
    WritesPending = false;
    FlushingQuietly = true;
    for (FileHandle* handle : OpenHandles)
        if (handle != nullptr) writePending(*handle);
    FlushingQuietly = false;
}

bool takeQuietWriteFailure() {
    bool failed = QuietFailureUnseen;
    QuietFailureUnseen = false;
    return failed;
}

void positionForAppend(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    handle.bufferLength = handle.bufferPosition = 0;
    long long size = ::lseek(handle.descriptor, 0, SEEK_END);
    if (size <= 0) return;
    long long start = std::max(0LL, size - 512);
    uint8_t tail[512];
    ssize_t n = ::pread(handle.descriptor, tail, static_cast<std::size_t>(size - start), start);
    if (n <= 0) return; // nothing read: stay at the end
    ssize_t kept = n;
    while (kept > 0 && (tail[kept - 1] == 0 || tail[kept - 1] == '\r' || tail[kept - 1] == 0x1A))
        --kept;
    ::lseek(handle.descriptor, start + kept, SEEK_SET);
    handle.endOfFile = false;
}

void seekToEnd(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    handle.bufferLength = handle.bufferPosition = 0;
    ::lseek(handle.descriptor, 0, SEEK_END);
}

void seekToStart(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    handle.bufferLength = handle.bufferPosition = 0;
    handle.endOfFile = false;
    ::lseek(handle.descriptor, 0, SEEK_SET);
}

long long filePosition(const FileHandle& handle) {
    if (!handle.open) notOpenFatal();
    if (handle.pendingLength > 0)
        return ::lseek(handle.descriptor, 0, SEEK_CUR) +
               static_cast<long long>(handle.pendingLength);
    if (handle.bufferLength > 0)
        return handle.bufferOffset + static_cast<long long>(handle.bufferPosition);
    return ::lseek(handle.descriptor, 0, SEEK_CUR);
}

int fileExists(std::string_view pattern, uint8_t attributeMask) {
    Matches.clear();
    NextMatchIndex = 0;
    std::string_view directory = directoryPart(pattern);
    std::string_view namePattern = pattern.substr(directory.size());
    if (namePattern.empty()) namePattern = "*.*";
    std::string osDirectory = directory.empty() ? std::string(".") : osPath(directory);
    DIR* dir = ::opendir(osDirectory.c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view osName = entry->d_name;
        // Names that CP932 cannot hold could not be opened again; leave them out.
        std::string name = sjis::fromUtf8(osName);
        if (name.empty() || sjis::toUtf8(name) != osName || name.size() > 80) continue;
        if (!patternMatches(name, namePattern)) continue;
        struct stat info {};
        std::string full = osDirectory + "/" + std::string(osName);
        if (::stat(full.c_str(), &info) != 0) continue;
        FileMatch match;
        match.name.assign(name);
        bool dots = osName == "." || osName == "..";
        if (S_ISDIR(info.st_mode)) match.attributes |= AttributeDirectory;
        if (osName.front() == '.' && !dots) match.attributes |= AttributeHidden;
        if (::access(full.c_str(), W_OK) != 0) match.attributes |= AttributeReadOnly;
        match.size = info.st_size;
        match.executable = S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
        if ((match.attributes & AttributeDirectory) && !(attributeMask & AttributeDirectory))
            continue;
        if ((match.attributes & AttributeHidden) && !(attributeMask & AttributeHidden)) continue;
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
        Matches.push_back(match);
    }
    ::closedir(dir);
    std::sort(Matches.begin(), Matches.end(),
              [](const FileMatch& a, const FileMatch& b) { return a.name.view() < b.name.view(); });
    return nextMatch();
}

int nextMatch() {
    if (NextMatchIndex >= Matches.size()) return 0;
    LastMatch = Matches[NextMatchIndex++];
    return 1;
}

int deleteFile(std::string_view path) {
    if (::unlink(osPath(path).c_str()) == 0) return 1;
    int error = errno;
    if (error == ENOENT)
        setError("ファイルが有りません。");
    else if (error == ENOTDIR || error == ENAMETOOLONG)
        setError("パス名が誤りです。");
    else
        setError("ファイルの書き込みで異常が発生しました。");
    reportDiskError(error, true);
    return 0;
}

uint64_t fileTimestamp(FileHandle& handle) {
    requireOpen(handle);
    writePending(handle);
    struct stat info {};
    if (::fstat(handle.descriptor, &info) != 0) {
        setError("ファイル日時の読み取りに異常があります。");
        return 0;
    }
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

int pathPlausible(std::string_view path) {
    if (path.empty() || path.size() > 63) return 0;
    std::size_t i = 0;
    if (path[0] == '/') ++i;
    while (i <= path.size()) {
        std::size_t end = i;
        while (end < path.size() && path[end] != '/') end += sjis::charLength(path, end);
        std::string_view component = path.substr(i, end - i);
        bool last = end >= path.size();
        if (component.empty()) {
            // Only the last component may be empty ("dir/", "/").
            return last ? 1 : 0;
        }
        if (component != "." && component != "..") {
            for (std::size_t k = 0; k < component.size(); k += sjis::charLength(component, k)) {
                auto byte = static_cast<uint8_t>(component[k]);
                if (isLeadByte(byte) && k + 1 >= component.size()) return 0; // half a character
                if (!plausibleNameChar(sjis::codeAt(component, k))) return 0;
            }
        }
        if (last) return 1;
        i = end + 1;
    }
    return 1;
}

std::string currentDirectory() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
    std::string directory = sjis::fromUtf8(buffer);
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

int changeDirectory(std::string_view path) {
    return ::chdir(osPath(path).c_str()) == 0 ? 1 : 0;
}

std::string_view directoryPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash + 1);
}

} // namespace chat3::services
