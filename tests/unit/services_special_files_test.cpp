// Files that are not what their names promise: FIFOs, devices, directories
// and symbolic links where the program expects a regular file, the log
// appended by two handles at once, and the lock that marks the settings as
// in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/service_layer.h"
#include "support/temporary_directory.h"

using namespace chat3;
using namespace chat3::services;

namespace {

namespace fs = std::filesystem;

// Each test works in its own fresh directory. The open files, the lock and the pending error are
// kept by the services and not by the fixture, so they are given up or cleared here; otherwise one
// test's leftovers would show in the next.
class SpecialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testing_support::makeTemporaryDirectory("chat3-special");
        // With an empty directory_, path("x") would be "/x", at the root of the file system.
        ASSERT_FALSE(directory_.empty());
        clearError();
    }
    void TearDown() override {
        closeAllFiles();
        unlockFile();
        fs::remove_all(directory_);
    }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a service opens it.
    void writeRaw(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Gives the bytes as stored, NULs and 0x1A included; a missing file reads as an empty string.
    std::string readRaw(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string directory_;
};

enum class Kind { Fifo, LinkToDevice, Directory };

// reason is the text expected after both openFile() and createFile(); name only labels the trace.
struct SpecialCase {
    const char* name;
    Kind kind;
    const char* reason;
};

const SpecialCase SpecialCases[] = {
    {"fifo", Kind::Fifo, "not a regular file"},
    {"link to a device", Kind::LinkToDevice, "not a regular file"},
    {"directory", Kind::Directory, "Is a directory"},
};

// Makes the special file; for a FIFO also a reader, so that anything written
// into it could be seen.
int makeSpecial(const std::string& at, Kind kind) {
    // Returns a descriptor the caller must close, or -1 for the kinds that need no reader.
    switch (kind) {
    case Kind::Fifo:
        EXPECT_EQ(::mkfifo(at.c_str(), 0644), 0);
        // O_NONBLOCK lets this open return although nobody has the FIFO open for writing. With the
        // reader in place an open for writing would succeed, so a write that should not happen
        // leaves bytes to find.
        return ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
    // A link is opened as the device it leads to.
    case Kind::LinkToDevice: fs::create_symlink("/dev/zero", at); break;
    case Kind::Directory: fs::create_directory(at); break;
    }
    return -1;
}

// Every way of opening is tried on the same path: reading, read-write, creating, appending and
// locking. The error is cleared after each refused open, so that a later check cannot pass on an
// older error.
TEST_F(SpecialFileTest, OnlyRegularFilesAreOpenedAndNoneHoldsUpTheOpen) {
    for (const SpecialCase& c : SpecialCases) {
        SCOPED_TRACE(c.name);
        // The place in the table makes the name, special-0 to special-2. This needs c to be a
        // reference into the array; a copy would have an unrelated address.
        std::string name = std::string("special-") + std::to_string(&c - SpecialCases);
        int reader = makeSpecial(path(name), c.kind);
        auto started = std::chrono::steady_clock::now();

        FileHandle file;
        openFile(file, path(name), 1024);
        EXPECT_FALSE(file.open);
        EXPECT_TRUE(errorPending());
        EXPECT_EQ(serviceErrorReason(), c.reason);
        clearError();

        openNextReadWrite();
        openFile(file, path(name), 0);
        EXPECT_FALSE(file.open);
        clearError();

        createFile(file, path(name), 0);
        EXPECT_FALSE(file.open);
        EXPECT_EQ(serviceErrorReason(), c.reason);
        clearError();

        openForAppend(file, path(name), 1024);
        EXPECT_FALSE(file.open);
        EXPECT_TRUE(errorPending());
        clearError();

        // -1 means the path cannot serve as a lock file at all, unlike 0, which means that another
        // program holds the lock.
        EXPECT_EQ(lockFile(path(name)), -1);
        EXPECT_EQ(regularFileExists(path(name)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (reader >= 0) {
            char byte = 0;
            // An empty FIFO gives 0 when no writer has it open and -1 when one still does; only a
            // byte that was really written gives 1.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
            ::close(reader);
        }
    }
}

// A file without line ends is one line, cut at the line limit like any long one.
TEST_F(SpecialFileTest, AFileWithoutLineEndsIsOneCutLine) {
    writeRaw("flat", std::string(100000, 'z'));
    FileHandle file;
    openFile(file, path("flat"), 1024);
    ASSERT_TRUE(file.open);
    // The bytes past MaxLineBytes are dropped, not handed out as a second line: the next read is
    // empty and the file is at its end.
    EXPECT_EQ(readLine(file).view(), std::string(MaxLineBytes, 'z'));
    EXPECT_TRUE(readLine(file).empty());
    EXPECT_EQ(atEndOfFile(file), 1);
}

TEST_F(SpecialFileTest, AppendingNeverFollowsALink) {
    writeRaw("target", "kept\r\n");
    fs::create_symlink(path("target"), path("CB.C05"));
    // This link leads to nothing. Creating through it would make the file "nowhere", which the
    // last check rules out.
    fs::create_symlink(path("nowhere"), path("CB.C06"));
    FileHandle file;
    for (const char* name : {"CB.C05", "CB.C06"}) {
        SCOPED_TRACE(name);
        openForAppend(file, path(name), 1024);
        EXPECT_FALSE(file.open);
        EXPECT_TRUE(errorPending());
        clearError();
    }
    EXPECT_EQ(readRaw("target"), "kept\r\n");
    EXPECT_FALSE(fs::exists(path("nowhere")));
}

// kept is what must remain of stored in front of the appended lines. An empty stored means that no
// file is made beforehand.
struct AppendCase {
    const char* name;
    std::string stored;
    std::string kept;
};

// The last case gives its length, 5 + 2 + 2 = 9 bytes, because a string made from the bare literal
// would end at the first NUL.
const AppendCase AppendCases[] = {
    {"missing", "", ""},
    {"whole lines", "one\r\n", "one\r\n"},
    {"end-of-file mark", "one\r\n\x1a", "one\r\n"},
    {"marks and NULs", std::string("one\r\n\x1a\x1a\0\0", 9), "one\r\n"},
};

TEST_F(SpecialFileTest, AppendingContinuesAfterTheLastLine) {
    for (const AppendCase& c : AppendCases) {
        SCOPED_TRACE(c.name);
        std::string name = std::string("log-") + std::to_string(&c - AppendCases);
        if (!c.stored.empty()) writeRaw(name, c.stored);
        FileHandle file;
        openForAppend(file, path(name), 1024);
        ASSERT_TRUE(file.open);
        EXPECT_FALSE(errorPending());
        writeLine(file, "two");
        // Even a handle moved elsewhere writes at the end.
        seekToStart(file);
        writeLine(file, "three");
        // Closing comes before reading back, since lines may still be in the handle's buffer.
        closeFile(file);
        // For "one\r\n\x1a" the file must be "one\r\ntwo\r\nthree\r\n": the mark is gone, not left
        // between old and new lines.
        EXPECT_EQ(readRaw(name), c.kept + "two\r\nthree\r\n");
    }
}

// Two programs logging into one file, each through its own buffer: every line
// arrives whole, none overwritten.
TEST_F(SpecialFileTest, TwoHandlesAppendingLoseNoLine) {
    FileHandle first, second;
    openForAppend(first, path("shared"), 1024);
    openForAppend(second, path("shared"), 1024);
    ASSERT_TRUE(first.open && second.open);
    std::string expectedFirst, expectedSecond;
    for (int n = 0; n < 2000; ++n) {
        std::string a = "first line " + std::to_string(n);
        std::string b = "second line " + std::to_string(n);
        writeLine(first, a);
        writeLine(second, b);
        expectedFirst += a + "\r\n";
        expectedSecond += b + "\r\n";
    }
    closeFile(first);
    closeFile(second);
    std::string shared = readRaw("shared");
    EXPECT_EQ(shared.size(), expectedFirst.size() + expectedSecond.size());
    // Buffered lines may reach the file in runs, so the order between the two handles is left
    // open. Sorting the lines by their beginning checks the order within each handle; a damaged
    // line lands in one of the two and spoils its comparison.
    std::string onlyFirst, onlySecond;
    std::size_t at = 0;
    while (at < shared.size()) {
        std::size_t end = shared.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = shared.substr(at, end + 2 - at);
        (line.starts_with("first line ") ? onlyFirst : onlySecond) += line;
        at = end + 2;
    }
    EXPECT_EQ(onlyFirst, expectedFirst);
    EXPECT_EQ(onlySecond, expectedSecond);
}

// lockFile() gives 1 when this program holds the lock and 0 when another does.
TEST_F(SpecialFileTest, TheLockIsHeldByOneProgramAtATime) {
    // Taken, made when missing, and taken again by the same program.
    EXPECT_EQ(lockFile(path("CHAT.ENV")), 1);
    EXPECT_TRUE(fs::is_regular_file(path("CHAT.ENV")));
    EXPECT_EQ(lockFile(path("CHAT.ENV")), 1);
    // Another program (another open of the file) finds it taken until it is given up.
    int other = ::open(path("CHAT.ENV").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file, not to the process, so this second descriptor
    // competes as another program would.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    unlockFile();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // Now the second descriptor holds the lock; closing it releases the lock, and the next call
    // succeeds.
    EXPECT_EQ(lockFile(path("CHAT.ENV")), 0);
    ::close(other);
    EXPECT_EQ(lockFile(path("CHAT.ENV")), 1);
}

TEST_F(SpecialFileTest, UserDirectoriesFollowTheBaseDirectoryVariables) {
    // A null pointer stands for an unset variable. A base with or without a final slash gives one
    // slash before chat3, so "/data/" becomes "/data/chat3/"; with nothing to go by the result is
    // empty.
    struct Case {
        const char* configHome;
        const char* dataHome;
        const char* home;
        const char* config;
        const char* data;
    } cases[] = {
        {nullptr, nullptr, "/home/me", "/home/me/.config/chat3/", "/home/me/.local/share/chat3/"},
        {"/cfg", "/data/", "/home/me", "/cfg/chat3/", "/data/chat3/"},
        // Relative values are ignored.
        {"cfg", "data", "/home/me", "/home/me/.config/chat3/", "/home/me/.local/share/chat3/"},
        {nullptr, nullptr, nullptr, "", ""},
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // Copied before the loop, because changing the environment may invalidate the pointer getenv()
    // returned.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        set("XDG_CONFIG_HOME", c.configHome);
        set("XDG_DATA_HOME", c.dataHome);
        set("HOME", c.home);
        EXPECT_EQ(userConfigDirectory(), c.config);
        EXPECT_EQ(userDataDirectory(), c.data);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    set("HOME", savedHome.empty() ? nullptr : savedHome.c_str());

    EXPECT_EQ(makeDirectories(path("a/b/chat3/")), 1);
    // The directory made must be open to its owner alone, mode 0700.
    EXPECT_EQ(fs::status(path("a/b/chat3")).permissions() & fs::perms::all, fs::perms::owner_all);
    writeRaw("plain", "x");
    // A regular file in the middle of the path cannot become a directory, which gives 0.
    EXPECT_EQ(makeDirectories(path("plain/chat3/")), 0);
}

} // namespace
