// File locations: the program directory with parent references folded, the
// directory test with its messages, and the disk-error texts.
#include "app/file_locations.h"
#include "app_test_support.h"
#include "services/file_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace chat3;
using chat3::sj;

namespace {

// Exercises path folding, the search for the program directory, the disk-error texts and handling,
// and the directory check against a real scratch directory. Folding drops each ".." together with
// the name before it, so /a/b/c/../../d/ becomes /a/d/, and a ".." at the root simply vanishes.
// The disk-error handler is steered by the globals ProbeMode and QuietMode, which the test puts
// back to 0 for the tests after it.
TEST(ProgramDirectory, ParentReferencesAreFolded) {
    struct Case {
        const char* path;
        const char* folded;
    } cases[] = {
        {"/tools/../chat/", "/chat/"},
        {"/a/b/../c/", "/a/c/"},
        {"/a/b/c/../../d/", "/a/d/"},
        {"/../x/", "/x/"},
        {"/a/b/", "/a/b/"},
    };
    for (const Case& c : cases) EXPECT_EQ(removeParentReferences(c.path), c.folded) << c.path;
}

TEST(ProgramDirectory, FoundBesideTheExecutable) {
    findProgramDirectory();
    EXPECT_TRUE(ProgramDirectory.view().ends_with("/"));
    EXPECT_EQ(services::programPath().rfind(ProgramDirectory.view(), 0), 0u);
}

// Three codes have texts of their own; another code, here 5, gets the general text.
TEST(DiskErrors, TextsByCode) {
    EXPECT_EQ(diskErrorTextFor(DiskWriteProtected), sj("ドライブに書き込めない"));
    EXPECT_EQ(diskErrorTextFor(DiskNotReady), sj("ドライブがアクセスできない"));
    EXPECT_EQ(diskErrorTextFor(DiskGeneralFailure), sj("ドライブのディスクが不良"));
    EXPECT_EQ(diskErrorTextFor(5), sj("ＯＳ内でエラー発生"));
}

TEST(DiskErrors, DuringATestTheyOnlyFail) {
    ProbeMode = 1;
    criticalDiskError(DiskWriteProtected);
    EXPECT_EQ(DiskErrorCode, 1);
    ProbeMode = 0;
    QuietMode = 1;
    criticalDiskError(DiskNotReady); // quiet: no abandoning, the code is dropped
    EXPECT_EQ(DiskErrorCode, 0);
    QuietMode = 0;
    // Outside the main loop there is nothing to return to either.
    criticalDiskError(DiskNotReady);
    EXPECT_EQ(DiskErrorCode, 0);
    DiskErrorText.clear();
}

TEST(CheckDirectory, ExistingWritableMissingAndReadOnly) {
    chat3::testing::ScratchDirectory scratch;
    // The check must leave the current directory as it was, which the last line compares.
    std::string before = services::currentDirectory();
    EXPECT_EQ(checkDirectory(scratch.path, 1), 1);
    EXPECT_EQ(checkDirectory(scratch.path + "CHAT.SEL", 0), 1); // the directory of a file
    EXPECT_FALSE(services::errorPending());
    // No file of this name may remain after the check for writing.
    EXPECT_FALSE(std::filesystem::exists(scratch.path + "$D$D$D$D"));

    std::string missing = scratch.path + "nowhere/";
    EXPECT_EQ(checkDirectory(missing, 0), 0);
    EXPECT_EQ(services::ServiceErrorText.view(), "(" + missing + sj(")が存在しません"));

    std::filesystem::create_directory(scratch.path + "ro");
    std::filesystem::permissions(scratch.path + "ro", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    if (geteuid() != 0) { // root may write anywhere
        // With 1 the directory must also be writable, with 0 it only has to exist, so the same
        // read-only directory fails one check and passes the other.
        EXPECT_EQ(checkDirectory(scratch.path + "ro/", 1), 0);
        EXPECT_EQ(checkDirectory(scratch.path + "ro/", 0), 1);
    }
    std::filesystem::permissions(scratch.path + "ro", std::filesystem::perms::owner_all);
    EXPECT_EQ(services::currentDirectory(), before);
}

// A directory whose name holds a blank was cut at it: "/x/my cfg/chat3/" tested "/x/", so the
// user's settings directory under such an XDG_CONFIG_HOME was never made and the settings were
// lost at every end, and a program installed under "/opt/my apps/" had the wrong directory's
// right to write decide where its settings go.
TEST(CheckDirectory, APathWithABlankIsTheWholePath) {
    chat3::testing::ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.path + "my dir");
    struct Case {
        std::string path;
        int needWrite;
        int usable;
    } cases[] = {
        {scratch.path + "my dir/", 1, 1},          {scratch.path + "my dir/CHAT.SEL", 0, 1},
        {scratch.path + "my dir/inner/", 0, 0}, // missing below the blank
        {scratch.path + "no such/", 1, 0},      // missing, though "scratch/no" is no matter
        {scratch.path + "no such/CHAT.SEL", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkDirectory(c.path, c.needWrite), c.usable) << c.path;
        if (c.usable == 0) {
            EXPECT_EQ(services::ServiceErrorText.view(), "(" + c.path + sj(")が存在しません"));
        }
    }

    // The user's own directory is made where the whole path says.
    std::string base = scratch.path + "my cfg";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string previous = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    EXPECT_EQ(checkDirectory(services::userConfigDirectory(), 1), 1);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/chat3"));
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
