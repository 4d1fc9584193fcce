// The fields of the command line: an option letter counts only at the start
// of a field, so a path holding "/h" stays a path, and a relative /E is made
// absolute while the working directory is still the one the program started in.
#include "app/command_line.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace chat3;
using chat3::sj;

namespace {

class OptionFields : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory directory;
    chat3::testing::FatalTrap trap;
    std::string startedIn = std::filesystem::current_path().string();
    void SetUp() override {
        ProgramDirectory.assign(directory.path);
        std::filesystem::create_directories(directory.path + "home/me/hdir");
        std::filesystem::current_path(directory.path + "home");
    }
    void TearDown() override { std::filesystem::current_path(startedIn); }
    std::string parse(std::string_view utf8) {
        CommandLine = sj(utf8);
        try {
            parseOptions();
        } catch (const chat3::testing::FatalMessage& fatal) {
            return fatal.text;
        }
        return "";
    }
};

TEST_F(OptionFields, SlashHInsideAPathIsPartOfThePath) {
    struct Case {
        std::string line;
        std::string environment;
        std::string handles;
    } cases[] = {
        {"/E " + directory.path + "home/me/hdir", directory.path + "home/me/hdir/", ""},
        {"/E" + directory.path + "home/me/hdir/", directory.path + "home/me/hdir/", ""},
        {"/T1 /E " + directory.path + "home/me/hdir /h [:]", directory.path + "home/me/hdir/",
         "[:]"},
        // After a full-width blank, too, a field begins.
        {"/T1　/H [:]", directory.path, "[:]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(parse(c.line), "");
        EXPECT_EQ(EnvironmentDirectory.view(), c.environment);
        EXPECT_EQ(HandleOptionText.view(), sj(c.handles));
    }
}

TEST_F(OptionFields, RelativeEnvironmentDirectoryIsMadeAbsolute) {
    struct Case {
        const char* line;
        std::string environment;
    } cases[] = {
        {"/E .", directory.path + "home/"},
        {"/E ./me", directory.path + "home/me/"},
        {"/E me/hdir", directory.path + "home/me/hdir/"},
        {"/E ../home/me", directory.path + "home/../home/me/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(parse(c.line), "");
        EXPECT_EQ(EnvironmentDirectory.view(), c.environment);
    }
    EXPECT_EQ(parse("/E missing"), sj("環境ファイルのパスが書き込み禁止です。"));
}

} // namespace
