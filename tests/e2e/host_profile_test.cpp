// Hosts by name: `chat3 NAME` starts with a profile of chat3.conf, its login steps answer the
// host's prompts by themselves, a password comes only from a file nobody else can read and is
// never seen again, the host's refusal leaves the line down, and `chat3 --list` lists them.

#include "harness.h"
#include "login_host.h"
#include "traffic_support.h"

namespace chat3::e2e {
namespace {

Chat3Options startedWith(std::vector<std::string> arguments) {
    Chat3Options options = withLocalTime();
    options.arguments = std::move(arguments);
    return options;
}

TEST(HostProfile, BbsLogsInByItselfAndThePasswordIsNowhereToBeSeen) {
    LoginHost host("guest", "s3cret-pw");
    // The options work beside the name: /T2 shows the elapsed time.
    Chat3Run chat(startedWith({"bbs", "/T2"}));
    writeSettings(chat, {}); // recording everything to the day's log
    writeConfigFile(chat, bbsProfile(host, writeSecretFile(chat, "s3cret-pw", 0600)));
    std::time_t started = std::time(nullptr);
    chat.start();
    // The profile's line wins over CHAT3_PORT0, which names the harness's pseudo-terminal.
    ASSERT_TRUE(host.accept(chat));
    ASSERT_TRUE(host.loggedIn()) << chat.dump();
    EXPECT_EQ(host.received(), "guest\rs3cret-pw\r");
    ASSERT_TRUE(chat.waitForTextAt(21, 1, "Welcome")) << chat.dump();
    ASSERT_TRUE(chat.waitForChatScreen());
    EXPECT_EQ(chat.row(19), "login: guest");
    EXPECT_EQ(chat.row(20), "Password:");
    EXPECT_TRUE(chat.waitForTextAt(1, 73, "00:00:0")) << chat.dump();
    EXPECT_EQ(chat.rawOutput().find("s3cret"), std::string::npos);

    // Nothing of the replies is in the input line's undo.
    chat.ctrl('z');
    chat.type("x");
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "入力＞x"; })) << chat.dump();
    EXPECT_TRUE(endBySignal(chat));
    std::string log = logOfRun(chat, started);
    EXPECT_NE(log.find("Welcome"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(chat.readRawFile("CHAT.ENV").find("s3cret"), std::string::npos);
}

// Guards a fault: with the second port chosen (/I 2) the profile's line was dropped and
// CHAT3_PORT1 (or /dev/ttyS1) was opened in its place.
TEST(HostProfile, ProfileLineIsTheLineWhicheverPortIsChosen) {
    const std::vector<std::string> choices[] = {
        {"bbs", "/I", "2"}, {"bbs", "/i2"}, {"bbs", "/I", "1"}};
    for (const std::vector<std::string>& arguments : choices) {
        SCOPED_TRACE(arguments[1] + (arguments.size() > 2 ? " " + arguments[2] : ""));
        LoginHost host("guest", "s3cret-pw");
        Chat3Options options = startedWith(arguments);
        options.environment.push_back("CHAT3_PORT1=tcp:127.0.0.1:1");
        Chat3Run chat(options);
        writeConfigFile(chat, bbsProfile(host, writeSecretFile(chat, "s3cret-pw", 0600)));
        chat.start();
        ASSERT_TRUE(host.accept(chat)) << chat.dump();
        ASSERT_TRUE(host.loggedIn()) << chat.dump();
        EXPECT_EQ(host.received(), "guest\rs3cret-pw\r");
        EXPECT_TRUE(endBySignal(chat));
    }
}

TEST(HostProfile, RefusedLoginClosesTheLineAndLeavesItDown) {
    LoginHost host("guest", "the-right-one");
    Chat3Run chat(startedWith({"bbs"}));
    writeConfigFile(chat, bbsProfile(host, writeSecretFile(chat, "a-wrong-one", 0600)));
    chat.start();
    ASSERT_TRUE(host.accept(chat));
    ASSERT_TRUE(host.refused()) << chat.dump();
    ASSERT_TRUE(chat.waitForScreenContains("自動ログインできませんでした　Login incorrect"))
        << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return host.peerClosed(); }, DefaultTimeout,
                             "the program to close the connection"))
        << chat.dump();
    ASSERT_TRUE(chat.waitFor([&] { return chat.row(22) == "切断＞"; })) << chat.dump();
    // The host still listens, but nothing tries it again: no second wrong password.
    EXPECT_FALSE(
        chat.waitFor([&] { return chat.screenContains("再接続まで") || host.connections() > 1; },
                     2500ms, "a countdown or another try"));
    EXPECT_EQ(host.received(), "guest\ra-wrong-one\r");
    EXPECT_TRUE(endBySignal(chat));
}

TEST(HostProfile, PasswordFileOthersCanReadEndsTheStartBeforeTheChatScreen) {
    LoginHost host("guest", "s3cret-pw");
    Chat3Run chat(startedWith({"bbs"}));
    std::string secret = writeSecretFile(chat, "s3cret-pw", 0644);
    writeConfigFile(chat, bbsProfile(host, secret));
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    // The message is longer than a row: it is looked for in what the program wrote.
    EXPECT_NE(chat.rawOutput().find(secret + ": others may read or write it (mode 0644); it "
                                             "must be 0600 or stricter"),
              std::string::npos)
        << chat.dump();
    EXPECT_EQ(chat.rawOutput().find("入力"), std::string::npos) << chat.dump();
    EXPECT_EQ(host.connections(), 0);
}

TEST(HostProfile, ListPrintsEachNameATabAndItsLineInTheFilesOrder) {
    Chat3Run chat(startedWith({"--list"}));
    writeConfigFile(chat, "mention_bell = off\n"
                          "[bbs]\n"
                          "line = telnet:bbs.example.jp:23\n"
                          "login = \"login:\" \"guest\"\n"
                          "[shell]\n"
                          "line = \"exec:ssh -tt me@shell.example.jp\"\n"
                          "[ホーム]\n"
                          "line = /dev/ttyUSB0\n");
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 0);
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(chat.rawOutput(), "bbs\ttelnet:bbs.example.jp:23\r\n"
                                "shell\texec:ssh -tt me@shell.example.jp\r\n"
                                "ホーム\t/dev/ttyUSB0\r\n");
}

struct StartError {
    const char* name;
    std::vector<std::string> arguments;
    const char* config; // the file's text, written only when not empty
    const char* message;
};

void PrintTo(const StartError& error, std::ostream* out) {
    *out << error.name;
}

class ProfileStartError : public testing::TestWithParam<StartError> {};

TEST_P(ProfileStartError, EndsTheStartWithTheMessageAndCodeOne) {
    Chat3Run chat(startedWith(GetParam().arguments));
    if (*GetParam().config != 0) writeConfigFile(chat, GetParam().config);
    chat.start();
    int code = -1;
    ASSERT_TRUE(chat.waitForExit(code));
    EXPECT_EQ(code, 1);
    std::string message = GetParam().message;
    if (message.starts_with(":")) message = configFilePath(chat) + message;
    // A message longer than a row is looked for in what the program wrote.
    EXPECT_NE(chat.rawOutput().find(message), std::string::npos) << message << "\n" << chat.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileStartError,
    testing::Values(
        StartError{"NameOfNoSection",
                   {"nosuch"},
                   "[bbs]\nline = tcp:127.0.0.1:23\n",
                   "NOSUCH：パラメータが異常です。"},
        StartError{"NameWithoutAFile", {"bbs"}, "", "BBS：パラメータが異常です。"},
        StartError{"OddLoginStrings",
                   {"bbs"},
                   "[bbs]\nline = tcp:127.0.0.1:23\nlogin = \"login:\" \"guest\" \"Password:\"\n",
                   ":3: login の文字列は「TEXT」「REPLY」の組で書きます（数が奇数です）"},
        StartError{"ListWithABadLine", {"--list"}, "[bbs]\nline tcp:127.0.0.1:23\n", ":2:"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chat3::e2e
