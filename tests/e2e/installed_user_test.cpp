// The program installed into a prefix that belongs to root, run by an unprivileged user: its
// settings, canned messages and log go into the user's own directories, and a key file the user
// copied there and edited takes effect. Run by install_user_test.sh, which names the prefix in
// CHAT3_INSTALLED_PREFIX and the user's home in CHAT3_INSTALLED_HOME; skipped in ordinary runs.

#include "traffic_support.h"
#include "unprivileged_user.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InstalledForUser : public testing::Test {
protected:
    void SetUp() override {
        const char* prefix = std::getenv("CHAT3_INSTALLED_PREFIX");
        const char* home = std::getenv("CHAT3_INSTALLED_HOME");
        if (prefix == nullptr || *prefix == 0 || home == nullptr || *home == 0)
            GTEST_SKIP() << "run by tests/e2e/install_user_test.sh";
        prefix_ = prefix;
        home_ = home;
        user_ = unprivilegedUser();
        if (!user_.unavailable.empty()) GTEST_SKIP() << user_.unavailable;
    }
    // The installed program through its link, started from the root directory.
    void start(Terminal& chat, HostLine& line) {
        chat.watch(line.masterFd(), [&](std::string_view bytes) { line.received(bytes); });
        if (user_.switchUser && chown(line.devicePath().c_str(), user_.uid, user_.gid) != 0)
            FAIL() << "chown " << line.devicePath();
        std::string program = prefix_ + "/bin/chat3";
        std::vector<std::string> argv = commandAs(user_, program, {});
        chat.start(argv.front(), argv, programEnvironment(home_, line.devicePath()), "/");
    }
    testing::AssertionResult waitForChatScreen(Terminal& chat) {
        return chat.waitFor([&] { return chat.textAt(22, 1, "入力＞") && chat.cursorVisible(); },
                            DefaultTimeout, "the chat screen");
    }
    std::string prefix_, home_;
    UnprivilegedUser user_;
};

TEST_F(InstalledForUser, KeepsTheUsersFilesInTheUsersDirectoriesAndTakesTheirKeyFile) {
    const std::string config = home_ + "/.config/chat3/";
    const std::string data = home_ + "/.local/share/chat3/";
    std::time_t started = std::time(nullptr);
    {
        HostLine line;
        Terminal chat;
        start(chat, line);
        ASSERT_TRUE(waitForChatScreen(chat)) << chat.dump();
        line.sendLine("[12:34:ABC]logged for the user");
        ASSERT_TRUE(chat.waitForScreenContains("[12:34:ABC]logged for the user"));
        chat.type("canned of mine");
        ASSERT_TRUE(chat.waitForTextAt(22, 7, "canned of mine"));
        chat.key(Key::F2, Shift);
        chat.sendSignal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(chat.waitForExit(code));
        EXPECT_EQ(code, 0) << chat.dump();
        chat.unwatch(line.masterFd());
    }
    EXPECT_EQ(readFile(config + "CHAT.ENV").size(), 512u);
    EXPECT_EQ(fromShiftJis(readFile(config + "CHAT.MES")), "canned of mine\r\n");
    std::string log = fromShiftJis(readFile(data + logFileNameFor(started)));
    EXPECT_NE(log.find("[12:34:ABC]logged for the user\r\n"), std::string::npos) << log;
    for (const char* name : {"CHAT.ENV", "CHAT.MES"})
        EXPECT_FALSE(fs::exists(prefix_ + "/lib/chat3/" + name)) << name;

    // A key file of the user's own, with the label of F1 changed.
    std::string keys = readFile(prefix_ + "/lib/chat3/CHAT3.KEY");
    size_t f1 = keys.find("\nF1 ");
    ASSERT_NE(f1, std::string::npos);
    size_t end = keys.find('\n', f1 + 1);
    ASSERT_NE(end, std::string::npos);
    if (keys[end - 1] == '\r') --end;
    keys.replace(f1 + 1, end - f1 - 1, "F1 24 MINE");
    {
        std::ofstream out(config + "CHAT3.KEY", std::ios::binary);
        out << keys;
    }
    giveTo(user_, config + "CHAT3.KEY");
    HostLine line;
    Terminal chat;
    start(chat, line);
    ASSERT_TRUE(waitForChatScreen(chat)) << chat.dump();
    EXPECT_TRUE(chat.waitFor([&] { return chat.row(24).find("MINE") != std::string::npos; }))
        << chat.dump();
    EXPECT_EQ(chat.row(24).find("宛先"), std::string::npos);
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    chat.unwatch(line.masterFd());
}

} // namespace
} // namespace chat3::e2e
