// Commands the layer runs for the program: the shell of function 30 with its
// choice of interpreter and its error texts, the input-method commands with
// the malformed-variable check, and the memory-block bookkeeping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/service_layer.h"
#include "support/temporary_directory.h"

using namespace chat3;
using namespace chat3::services;

namespace {

// Starts each test with COMSPEC and SHELL unset and no error pending, so the interpreter chosen
// depends on what the test sets and not on who runs it.
class ShellEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"COMSPEC", "SHELL"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so that
            // TearDown can unset it again.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        clearError();
    }
    void TearDown() override {
        // Must keep the order used in SetUp, because saved_ is matched to the names by index
        // alone.
        const char* names[] = {"COMSPEC", "SHELL"};
        for (std::size_t i = 0; i < 2; ++i) {
            if (saved_[i])
                ::setenv(names[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ShellEnvironment, InterpreterChoiceAndStatus) {
    EXPECT_EQ(runCommand("exit 3"), 3); // /bin/sh when neither variable is set
    ::setenv("SHELL", "/bin/false", 1);
    // /bin/false ignores its arguments and exits with 1, so a 1 here instead of 0 shows that SHELL
    // was used.
    EXPECT_EQ(runCommand("exit 0"), 1);
    ::setenv("COMSPEC", "/bin/sh", 1);
    // SHELL still names /bin/false, so the 4 shows that COMSPEC wins when both are set.
    EXPECT_EQ(runCommand("exit 4"), 4);
    EXPECT_FALSE(errorPending());
}

TEST_F(ShellEnvironment, CommandLineReachesTheShellAsUtf8) {
    std::string directory = testing_support::makeTemporaryDirectory("chat3-shell");
    ASSERT_FALSE(directory.empty());
    std::string file = directory + "/out";
    EXPECT_EQ(runCommand(sjis::fromUtf8("printf '%s' 漢字 > ") + file), 0);
    FileHandle handle;
    openFile(handle, file, 0);
    // The literal is UTF-8 while the command was passed in as Shift-JIS, so a match means the
    // bytes were converted on the way to the shell.
    EXPECT_EQ(readLine(handle).view(), "漢字");
    closeFile(handle);
    ::unlink(file.c_str());
    ::rmdir(directory.c_str());
}

TEST_F(ShellEnvironment, MissingInterpreterIsReported) {
    ::setenv("COMSPEC", "/no/such/shell", 1);
    EXPECT_EQ(runCommand("true"), -1);
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("ファイルが有りません。"));
}

TEST(InputMethod, CommandsRunOnlyWhenSet) {
    std::string directory = testing_support::makeTemporaryDirectory("chat3-fep");
    ASSERT_FALSE(directory.empty());
    std::string marker = directory + "/on";
    ::unsetenv("FEPOFF");
    inputMethodOff(); // unset: nothing happens
    ::setenv("FEPON", ("touch " + marker).c_str(), 1);
    inputMethodOn();
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
    ::unsetenv("FEPON");
    ::unlink(marker.c_str());
    ::rmdir(directory.c_str());
}

TEST(InputMethodDeath, EmptyVariableIsMalformed) {
    // The statement runs in a child process, so FEPSAVE stays untouched in this one. Set but empty
    // ends the program, unlike the unset FEPOFF above.
    EXPECT_EXIT(
        {
            ::setenv("FEPSAVE", "", 1);
            inputMethodSave();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(MemoryBlocks, AllocateAndFree) {
    BlockResult block = allocateBlock(4000);
    ASSERT_TRUE(block.ok);
    // Touches the last of the 4000 bytes.
    static_cast<char*>(block.block.address)[3999] = 1;
    freeBlock(block.block);
    EXPECT_EQ(block.block.address, nullptr);
    LargestBlockResult largest = allocateLargest(100);
    ASSERT_TRUE(largest.ok);
    EXPECT_GE(largest.paragraphs, 100u);
    EXPECT_EQ(largest.block.bytes, largest.paragraphs * ParagraphBytes);
    freeBlock(largest.block);
    // The first free cleared the block, and freeing it again exits with status 1.
    EXPECT_EXIT(freeBlock(largest.block), ::testing::ExitedWithCode(1), "");
}

} // namespace
