// chat3.conf at start-up, and what the program does when a remark is
// addressed to the user: the bell, the title count, the notify command, the
// list of such remarks and the completion of handles.
#include "harness.h"

#include <filesystem>
#include <fstream>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

// Writes the user's chat3.conf where a program started with the harness's
// HOME looks for it.
void writeConfig(Chat3Run& chat, std::string_view text) {
    fs::create_directories(chat.directory() + "/home/.config/chat3");
    std::ofstream out(chat.directory() + "/home/.config/chat3/chat3.conf", std::ios::binary);
    out << text;
}

TEST(ConfigFile, ABadLineEndsTheStartWithPathLineAndReason) {
    // The message names the file by its whole path, which under a long TMPDIR is wider than 80
    // columns; a wide terminal keeps it on one row.
    Chat3Options wide;
    wide.columns = 200;
    Chat3Run chat(wide);
    writeConfig(chat, "# settings\nmention_bell = off\nbeep = on\n");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    std::string path = chat.directory() + "/home/.config/chat3/chat3.conf";
    EXPECT_TRUE(chat.screenContains(path + ":3: 不明なキー「beep」です")) << chat.dump();
    EXPECT_FALSE(chat.altScreen()) << chat.dump();
    // Nothing of the chat was started: no settings were written.
    EXPECT_FALSE(chat.fileExists("CHAT.ENV"));
}

TEST(ConfigFile, NoFileAndAGoodFileBothStartTheChat) {
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with a file" : "without a file");
        Chat3Run chat;
        if (withFile) writeConfig(chat, "title = off\n\n[bbs]\nline = tcp:127.0.0.1:9\n");
        chat.start();
        ASSERT_TRUE(chat.waitForChatScreen()) << chat.dump();
        ASSERT_TRUE(endBySignal(chat));
    }
}

} // namespace
} // namespace chat3::e2e
