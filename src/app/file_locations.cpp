// The program directory, the directory test that runs before files are
// written somewhere, and the disk errors of the device beneath a file: while
// a test runs they only fail the call, during normal work they abandon the
// operation and bring the user back to the main loop with their text.
#include "app/file_locations.h"

#include "app/main_loop.h"
#include "services/file_services.h"

namespace chat3 {

namespace {

// The name of the probe file that tests whether a directory takes files; the
// process id is added to it.
constexpr std::string_view ProbeFileName = "$D$D$D$D";

void handleServiceDiskError(int dosCode, int) {
    criticalDiskError(dosCode);
}

// The user's directory when it fits the 80-byte texts with a file name.
ShortText userDirectory(const std::string& directory) {
    ShortText text;
    if (directory.size() + 12 <= text.capacity) text.assign(directory);
    return text;
}

// Decided once at start: an installed program's directory does not change.
bool ProgramDirectoryWritable = true;

// Start-up checks the program's, the settings' and the log's directory
// (mostly one and the same) within a few milliseconds; a directory that took
// the probe file then is not probed again before the program is running.
bool StartingUp = false;
std::string WritableAtStartUp;

} // namespace

std::string removeParentReferences(std::string_view path) {
    std::string text(path);
    for (std::size_t at = text.find("/../"); at != std::string::npos; at = text.find("/../")) {
        std::string head(directoryOf(std::string_view(text).substr(0, at)));
        // The parent of the root is the root.
        if (head.empty()) head = "/";
        text = head + text.substr(at + 4);
    }
    return text;
}

std::string_view directoryOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

void findProgramDirectory() {
    std::string directory = removeParentReferences(directoryOf(services::programPath()));
    // Every file of the program is named by this directory plus a name of up
    // to ten bytes within an 80-byte text; a longer directory would make every
    // one of those names wrong.
    if (directory.empty() || directory.size() + 10 > ProgramDirectory.capacity)
        fatalError(sj("プログラムのパス名が長すぎます。"));
    ProgramDirectory.assign(directory);
    ProgramDirectoryWritable = checkDirectory(ProgramDirectory, 1) == 1;
    services::clearError();
}

ShortText defaultEnvironmentDirectory() {
    if (ProgramDirectoryWritable) return ProgramDirectory;
    std::string user = services::userConfigDirectory();
    if (user.empty()) return ProgramDirectory;
    // CHAT.ENV and CHAT.MES are named by this directory within one 80-byte
    // text. A directory too long for that is the user's to shorten; falling
    // back to the program's directory would only end the start with the
    // false word that it cannot be written.
    ShortText directory;
    if (user.size() + EnvironmentFileNameBytes > directory.capacity)
        fatalError(sj("環境ファイルのパスが長すぎます。") + "\r\n" + user);
    directory.assign(user);
    return directory;
}

ShortText defaultLogDirectory() {
    if (ProgramDirectoryWritable) return ProgramDirectory;
    ShortText user = userDirectory(services::userDataDirectory());
    return user.empty() ? ProgramDirectory : user;
}

ShortText programFile(std::string_view name) {
    ShortText own = joinTexts(userDirectory(services::userConfigDirectory()), name);
    if (own.size() > name.size() && services::regularFileExists(own)) return own;
    return joinTexts(ProgramDirectory, name);
}

std::string diskErrorTextFor(int code) {
    std::string_view text;
    switch (code) {
    case DiskWriteProtected: text = "に書き込めない"; break;
    case DiskNotReady: text = "がアクセスできない"; break;
    case DiskSeekError: text = "でシークエラー"; break;
    case DiskSectorNotFound: text = "のセクタ無し"; break;
    case DiskWriteFault: text = "に書き込めない"; break;
    case DiskReadFault: text = "が読み出せない"; break;
    case DiskGeneralFailure: text = "のディスクが不良"; break;
    default: return sj("ＯＳ内でエラー発生");
    }
    return sj("ドライブ") + sj(text);
}

void criticalDiskError(int code) {
    DiskErrorCode = static_cast<uint16_t>(code + 1);
    DiskErrorText.assignTruncated(diskErrorTextFor(code));
    if (ProbeMode) return;
    // Before the main loop runs, and after it has ended, there is nothing to
    // return to: the call fails and its caller reports it.
    if (!QuietMode && mainLoopRunning()) {
        services::ServiceErrorText.assignTruncated(DiskErrorText);
        restartMainLoop();
    }
    DiskErrorCode = 0;
}

void installDiskErrorHandler() {
    services::setDiskErrorHandler(handleServiceDiskError);
}

void restoreDiskErrorHandler() {
    services::setDiskErrorHandler(nullptr);
}

int testDrive(std::string_view directory) {
    DiskErrorCode = 0;
    ProbeMode = 1;
    services::clearError();
    bool created = services::probeDirectory(directory, ProbeFileName);
    int result = 0;
    if (DiskErrorCode == 0) {
        // A directory that refuses the file for want of permission cannot
        // take any other file either; counting it as writable would only
        // move the failure to the moment the settings are saved.
        result = created ? 0 : 1;
        if (!created) DiskErrorText.assignTruncated(diskErrorTextFor(DiskWriteProtected));
    } else if (DiskErrorCode == DiskWriteProtected + 1) {
        result = 1;
    } else if (DiskErrorCode == 2 || DiskErrorCode == 3) {
        result = 3;
    } else {
        result = 2;
    }
    services::ServiceErrorText.assignTruncated(DiskErrorText);
    DiskErrorCode = 0;
    ProbeMode = 0;
    QuietMode = 0;
    DiskErrorText.clear();
    return result;
}

void beginStartUpChecks() {
    StartingUp = true;
    WritableAtStartUp.clear();
}

void endStartUpChecks() {
    StartingUp = false;
    WritableAtStartUp.clear();
}

int checkDirectory(std::string_view path, int needWrite) {
    // The whole path, not its first word: the program's own directories and
    // the user's (from /proc/self/exe and XDG_CONFIG_HOME) may hold blanks,
    // and a directory cut at one is another directory.
    std::string directory(directoryOf(sjis::trim(path)));
    if (directory.empty()) directory = "./";
    if (StartingUp && directory == WritableAtStartUp) {
        services::clearError();
        return 1;
    }
    // The user's own directories are made when something is first written there.
    if (needWrite && (directory == services::userConfigDirectory() ||
                      directory == services::userDataDirectory()))
        services::makeDirectories(directory);
    // The directory must exist before anything else means something; its
    // test leaves the current directory as it was.
    QuietMode = 1;
    std::string current = services::currentDirectory();
    bool exists = services::changeDirectory(directory) == 1;
    if (exists) services::changeDirectory(current);
    QuietMode = 0;
    if (!exists) {
        services::ServiceErrorText.assignTruncated("(" + std::string(path) + sj(")が存在しません"));
        return 0;
    }
    int drive = testDrive(directory);
    if (needWrite ? drive != 0 : drive > 1) return 0;
    if (StartingUp && drive == 0) WritableAtStartUp = directory;
    services::clearError();
    return 1;
}

} // namespace chat3
