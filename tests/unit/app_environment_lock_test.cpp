// One program per environment directory: the lock on CHAT.ENV, the second
// program that loads the settings but saves neither CHAT.ENV nor CHAT.MES, a
// failed save that names the file and the reason, and the empty CHAT.ENV made
// for the lock that goes again when nothing was saved into it.
#include "app/command_line.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app/main_loop.h"
#include "app_test_support.h"
#include "screen/canned_messages.h"
#include "services/service_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace chat3;
using chat3::sj;

namespace {

class EnvironmentLock : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory directory;
    void SetUp() override {
        ProgramDirectory.assign(directory.path);
        EnvironmentDirectory.assign(directory.path);
        EnvironmentLoaded = 0;
        ResetEnvironment = 0;
        OptionValues = OptionSlots{};
        CannedMessages = {};
        EnvironmentSaveFailure.clear();
        MessagesSaveFailure.clear();
    }
    void TearDown() override {
        EnvironmentLoaded = 0;
        EnvironmentInUse = 0;
        CannedMessages = {};
        services::unlockFile();
        if (other_ >= 0) close(other_);
    }
    // The settings as a first program saved them.
    std::string savedSettings() {
        EnvironmentSettings record;
        fillEnvironmentDefaults(record, 0);
        EnvironmentImage image = encodeEnvironment(record);
        return std::string(reinterpret_cast<const char*>(image.data()), image.size());
    }
    // Another program that holds the lock.
    void lockedByAnotherProgram() {
        other_ = open((directory.path + "CHAT.ENV").c_str(), O_RDWR);
        ASSERT_GE(other_, 0);
        ASSERT_EQ(flock(other_, LOCK_EX | LOCK_NB), 0);
    }
    void load() {
        loadEnvironment();
        // As the start does once the key file is read.
        EnvironmentDefaultsApplied = ResetEnvironment;
        if (ResetEnvironment) fillEnvironmentDefaults(EnvironmentRecord, 0);
    }
    int other_ = -1;
};

TEST_F(EnvironmentLock, ASecondProgramLoadsTheSettingsButSavesNothing) {
    directory.write("CHAT.ENV", savedSettings());
    directory.write("CHAT.MES", "first\r\n");
    lockedByAnotherProgram();
    load();
    EXPECT_EQ(EnvironmentInUse, 1);
    EXPECT_EQ(ResetEnvironment, 0);
    EXPECT_EQ(EnvironmentRecord.backlogLines, 200);
    EnvironmentRecord.backlogLines = 300;
    ASSERT_TRUE(addCannedMessage("second"));
    saveMessages();
    saveEnvironment();
    EXPECT_EQ(directory.read("CHAT.ENV"), savedSettings());
    EXPECT_EQ(directory.read("CHAT.MES"), "first\r\n");
    EXPECT_TRUE(EnvironmentSaveFailure.empty());
    EXPECT_TRUE(MessagesSaveFailure.empty());
}

TEST_F(EnvironmentLock, TheOnlyProgramHoldsTheLockAndSaves) {
    directory.write("CHAT.ENV", savedSettings());
    load();
    EXPECT_EQ(EnvironmentInUse, 0);
    // Held now: another program would find it taken.
    int other = open((directory.path + "CHAT.ENV").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EnvironmentRecord.backlogLines = 300;
    saveEnvironment();
    EXPECT_NE(directory.read("CHAT.ENV"), savedSettings());
    // Given up with the save.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(EnvironmentLock, AStartThatSavedNothingLeavesNoEmptySettingsBehind) {
    load();
    EXPECT_TRUE(std::filesystem::exists(directory.path + "CHAT.ENV")); // made for the lock
    EnvironmentDefaultsApplied = 0; // the start ended before the defaults
    saveEnvironment();
    EXPECT_FALSE(std::filesystem::exists(directory.path + "CHAT.ENV"));
}

TEST_F(EnvironmentLock, AFailedSaveNamesTheFileAndTheReason) {
    load();
    std::filesystem::remove(directory.path + "CHAT.ENV");
    std::filesystem::create_directory(directory.path + "CHAT.ENV");
    saveEnvironment();
    EXPECT_EQ(EnvironmentSaveFailure, directory.path + "CHAT.ENV" + sj("：") + "Is a directory");
    ASSERT_TRUE(addCannedMessage("kept"));
    std::filesystem::create_directory(directory.path + "CHAT.MES");
    saveMessages();
    EXPECT_EQ(MessagesSaveFailure, directory.path + "CHAT.MES" + sj("：") + "Is a directory");
}

// CHAT.MES is written over from its start; on a disk too full for the new list the write stopped
// at the first block it could not have, leaving the file cut inside a line and the messages after
// the cut lost. Now the file is left as it was and the failure is named.
TEST_F(EnvironmentLock, AFullDiskLeavesTheCannedMessagesAsTheyWere) {
    std::string disk = directory.path + "disk";
    std::filesystem::create_directory(disk);
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system needs a tmpfs mount, which only root may make";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    EnvironmentDirectory.assign(disk + "/");

    // Messages just short of a block (4088 bytes), the disk filled behind them.
    std::string stored;
    for (int n = 1; n <= 56; ++n)
        stored += "message " + std::to_string(100 + n) + std::string(60, 'x') + "\r\n";
    {
        std::FILE* file = std::fopen((disk + "/CHAT.MES").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(stored.data(), 1, stored.size(), file);
        std::fclose(file);
        int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        while (write(filler, "f", 1) > 0) {
        }
        close(filler);
    }
    loadMessages();
    ASSERT_EQ(CannedMessages.messageCount, 56);
    ASSERT_TRUE(addCannedMessage(std::string(70, 'n')));
    saveMessages();
    EXPECT_EQ(MessagesSaveFailure, disk + "/CHAT.MES" + sj("：") + "No space left on device");
    std::ifstream in(disk + "/CHAT.MES", std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, stored);

    // With room again the new list is written whole.
    std::filesystem::remove(disk + "/filler");
    MessagesSaveFailure.clear();
    saveMessages();
    EXPECT_TRUE(MessagesSaveFailure.empty()) << MessagesSaveFailure;
    std::ifstream again(disk + "/CHAT.MES", std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(whole, stored + std::string(70, 'n') + "\r\n");
}

} // namespace
