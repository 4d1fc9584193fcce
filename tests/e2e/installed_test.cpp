// The program as `make install` leaves it, started through its link in PREFIX/bin from another
// directory: it finds its key file and help beside its real location. Run by install_test.sh,
// which names the prefix in CHAT3_INSTALLED_PREFIX; skipped in ordinary runs.

#include "harness.h"

#include <csignal>
#include <cstdlib>

namespace chat3::e2e {
namespace {

TEST(Installed, StartsWithItsKeyFileAndShowsItsHelp) {
    const char* prefix = std::getenv("CHAT3_INSTALLED_PREFIX");
    if (prefix == nullptr || *prefix == 0) GTEST_SKIP() << "run by tests/e2e/install_test.sh";
    HostLine line;
    Terminal chat;
    chat.watch(line.masterFd(), [&](std::string_view bytes) { line.received(bytes); });
    std::string program = std::string(prefix) + "/bin/chat3";
    chat.start(program, {program},
               {"TERM=xterm-256color", "LANG=C.UTF-8", std::string("HOME=") + prefix,
                "PATH=/usr/local/bin:/usr/bin:/bin", "CHAT3_PORT0=" + line.devicePath()},
               "/");
    ASSERT_TRUE(chat.waitFor(
        [&] {
            return chat.textAt(22, 1, "入力＞") && chat.row(24).find("宛先") != std::string::npos &&
                   chat.row(24).find("７窓") != std::string::npos;
        },
        DefaultTimeout, "the chat screen with the labels of the installed key file"));
    chat.ctrl('x');
    chat.type("h");
    ASSERT_TRUE(chat.waitForScreenContains("chat3 ヘルプ")) << chat.dump();
    chat.sendSignal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    chat.unwatch(line.masterFd());
}

} // namespace
} // namespace chat3::e2e
