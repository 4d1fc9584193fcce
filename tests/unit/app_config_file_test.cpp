// chat3.conf: the grammar of its lines, the options and profiles it yields,
// the errors with their line numbers, and where the file is looked for.
#include "app/config_file.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace chat3;
using chat3::testing::ScratchDirectory;

namespace {

// Checks the configuration reader at two levels. The text tests hand literals straight to
// parseConfigText through two helpers, one for texts that must be accepted and one for texts that
// must be refused, and compare options, profiles or the exact error. The fixture further down goes
// through readConfigFile instead: it points the environment variables at a scratch directory,
// places files there and checks which path was read. The variables belong to the whole process, so
// the fixture saves them first and puts them back afterwards.
ConfigFile parsed(std::string_view text) {
    ConfigFile config;
    std::string error;
    EXPECT_TRUE(parseConfigText(text, "/home/me/.config/chat3/chat3.conf", config, error)) << error;
    return config;
}

std::string errorOf(std::string_view text) {
    ConfigFile config;
    // A marker that no parse would produce, so a half-applied text shows up in the check below.
    // The short name "x.conf" given to the parser is what the expected messages begin with.
    config.options.notify = "untouched";
    std::string error;
    EXPECT_FALSE(parseConfigText(text, "x.conf", config, error));
    // A refused file changes nothing of what was there.
    EXPECT_EQ(config.options.notify, "untouched");
    return error;
}

TEST(ConfigFileText, OptionsTakeTheirValues) {
    struct Case {
        const char* text;
        bool mentionBell;
        bool title;
        const char* notify;
    };
    const Case cases[] = {
        {"", true, true, ""},
        {"# nothing but a comment\n\n   \t\n", true, true, ""},
        {"mention_bell = off\n", false, true, ""},
        {"title=off", true, false, ""}, // no blanks, no final line end
        {"  title   =   on  \r\nmention_bell = \"off\"\r\n", false, true, ""},
        // An unquoted value is the rest of the line as it stands, its own
        // quotes and shell syntax included.
        {"notify = printf '%s|%s\\n' \"$CHAT3_SPEAKER\" \"$CHAT3_TEXT\" >> /tmp/f  \n", true, true,
         "printf '%s|%s\\n' \"$CHAT3_SPEAKER\" \"$CHAT3_TEXT\" >> /tmp/f"},
        {"notify = echo a # b\n", true, true, "echo a # b"},
        {"notify = \"  padded \\\"q\\\" back\\\\slash \"\n", true, true,
         "  padded \"q\" back\\slash "},
        {"notify =\n", true, true, ""},
        {"\xEF\xBB\xBFtitle = off\n", true, false, ""}, // a byte order mark
        {"notify = notify-send \"はるか\"\n", true, true, "notify-send \"はるか\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigFile config = parsed(c.text);
        EXPECT_EQ(config.options.mentionBell, c.mentionBell);
        EXPECT_EQ(config.options.title, c.title);
        EXPECT_EQ(config.options.notify, c.notify);
        EXPECT_TRUE(config.profiles.empty());
        // The path handed to the parser is only recorded; no such file has to exist for these
        // texts.
        EXPECT_EQ(config.path, "/home/me/.config/chat3/chat3.conf");
    }
}

TEST(ConfigFileText, SectionsAreProfilesInTheFilesOrder) {
    ConfigFile config =
        parsed("title = off\n"
               "\n"
               "[bbs]\n"
               "line = telnet:bbs.example.jp:23,charset=EUC-JP\n"
               "login = \"login:\" \"guest\"  \"Password:\" \"<file:/home/me/pw>\"\n"
               "fail = \"Login incorrect\"\n"
               "reconnect = off\n"
               "# a second host\n"
               "[ local ]\n"
               "line = exec:ssh -tt host\n");
    EXPECT_FALSE(config.options.title);
    // ASSERT rather than EXPECT, since the lines below index the vector and must not run when it
    // is shorter.
    ASSERT_EQ(config.profiles.size(), 2u);
    const HostProfile& bbs = config.profiles[0];
    EXPECT_EQ(bbs.name, "bbs");
    EXPECT_EQ(bbs.lineNumber, 3);
    EXPECT_EQ(bbs.line, "telnet:bbs.example.jp:23,charset=EUC-JP");
    // Four quoted strings make two pairs, each a text to wait for and its reply.
    ASSERT_EQ(bbs.login.size(), 2u);
    EXPECT_EQ(bbs.login[0].text, "login:");
    EXPECT_EQ(bbs.login[0].reply, "guest");
    EXPECT_EQ(bbs.login[1].text, "Password:");
    EXPECT_EQ(bbs.login[1].reply, "<file:/home/me/pw>");
    EXPECT_EQ(bbs.fail, "Login incorrect");
    EXPECT_FALSE(bbs.reconnect);
    const HostProfile& local = config.profiles[1];
    // Blanks inside the brackets are not part of the name.
    EXPECT_EQ(local.name, "local");
    EXPECT_EQ(local.lineNumber, 9);
    EXPECT_EQ(local.line, "exec:ssh -tt host");
    EXPECT_TRUE(local.login.empty());
    EXPECT_EQ(local.fail, "");
    // A profile that does not mention reconnect has it on.
    EXPECT_TRUE(local.reconnect);
}

TEST(ConfigFileText, ABadLineIsNamedWithItsNumberAndReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"title = off\nbell = on\n", "x.conf:2: 不明なキー「bell」です"},
        {"Title = on", "x.conf:1: 不明なキー「Title」です"},
        {"title = yes", "x.conf:1: 値は on か off です"},
        {"title =", "x.conf:1: 値は on か off です"},
        {"title = \"on\" \"off\"", "x.conf:1: 値は on か off です"},
        {"just words\n", "x.conf:1: 「キー = 値」の形ではありません"},
        {" = on\n", "x.conf:1: キーがありません"},
        {"\n\ntitle = on\ntitle = off\n", "x.conf:4: キー「title」が二度書かれています"},
        {"notify = \"open", "x.conf:1: 閉じていない「\"」があります"},
        {"notify = \"a\"b", "x.conf:1: 引用符の外に余計な文字があります"},
        {"notify = \"a\" b", "x.conf:1: 引用符の外に余計な文字があります"},
        {"notify = \"a\" \"b\"", "x.conf:1: 値は一つだけ書けます"},
        {"notify = \"a\\n\"", "x.conf:1: 「\\」の後には「\"」か「\\」だけが書けます"},
        {"notify = \"a\\", "x.conf:1: 「\\」の後には「\"」か「\\」だけが書けます"},
        {"notify = \xC3\x28\n", "x.conf:1: UTF-8 の文字として読めません"},
        {"notify = \xE0\x80\xAF", "x.conf:1: UTF-8 の文字として読めません"}, // overlong "/"
        {"notify = \xED\xA0\x80", "x.conf:1: UTF-8 の文字として読めません"}, // a surrogate
        {std::string_view("title = o\0n", 11).data(), "x.conf:1: 値は on か off です"},
        {"[bbs\n", "x.conf:1: 節の見出しが「]」で終わっていません"},
        {"[  ]\n", "x.conf:1: 節の名前がありません"},
        {"[my bbs]\n", "x.conf:1: 節の名前に空白や記号「[]」は使えません"},
        {"[/E]\n", "x.conf:1: 節の名前は「/」や「-」で始められません"},
        {"[a]\nline = x\n[b]\n[a]\n", "x.conf:4: 節「a」は 1 行目にもあります"},
        // Options and profile keys belong to their own parts.
        {"line = tcp:h:1\n", "x.conf:1: 不明なキー「line」です"},
        {"[a]\ntitle = on\n", "x.conf:2: 不明なキー「title」です"},
        {"[a]\nline =\n", "x.conf:2: 値がありません"},
        {"[a]\nline = x\nline = y\n", "x.conf:3: キー「line」が二度書かれています"},
        {"[a]\nlogin = \"login:\"\n",
         "x.conf:2: login の文字列は「TEXT」「REPLY」の組で書きます（数が奇数です）"},
        {"[a]\nlogin = login: guest\n",
         "x.conf:2: login の文字列は「TEXT」「REPLY」の組で書きます（数が奇数です）"},
        {"[a]\nlogin = \"a\" \"b\" \"c\"\n",
         "x.conf:2: login の文字列は「TEXT」「REPLY」の組で書きます（数が奇数です）"},
        {"[a]\nreconnect = 1\n", "x.conf:2: 値は on か off です"},
        // A control byte of the file never reaches the terminal in the message.
        {"ti\x1b[2Jtle = on", "x.conf:1: 不明なキー「ti?[2Jtle」です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.error);
    }
}

TEST(ConfigFileText, NulInsideALineIsRefused) {
    // The length is given because a plain literal would end at the NUL: 11 bytes for the first
    // line and 13 for the second, NUL and line end included, make 24.
    EXPECT_EQ(errorOf(std::string_view("title = on\nnotify = a\0b\n", 24)),
              "x.conf:2: UTF-8 の文字として読めません");
}

TEST(ConfigFileText, KeysMayRepeatInDifferentSections) {
    // Duplicates are looked for within one section, so "line" in [a] does not clash with "line" in
    // [b].
    ConfigFile config = parsed("[a]\nline = one\n[b]\nline = two\nreconnect = on\n");
    ASSERT_EQ(config.profiles.size(), 2u);
    EXPECT_EQ(config.profiles[1].line, "two");
}

// The file is looked for under XDG_CONFIG_HOME, else under HOME.
class ConfigFileLocation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept apart from an empty one, so that TearDown can remove it
            // again. The value is copied because the pointer from getenv may not survive the
            // setenv that follows.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", scratch.path.c_str(), 1);
    }
    // Runs after a failed assertion too, so a broken test does not leave its scratch paths in the
    // environment of the next one.
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    std::string read(ConfigFile& config) {
        std::string error;
        // Gives an empty text on success, so one comparison covers both the result and the
        // message.
        return readConfigFile(config, error) ? "" : error;
    }
    ScratchDirectory scratch;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(ConfigFileLocation, NoFileAndNoDirectoryAreNoError) {
    ConfigFile config;
    // Set away from its default, so the check below shows that the reader restores defaults even
    // when there is no file to read.
    config.options.title = false;
    EXPECT_EQ(read(config), "");
    EXPECT_TRUE(config.options.title); // the defaults
    // An empty path is how a caller can tell that no file was read.
    EXPECT_EQ(config.path, "");
    std::filesystem::create_directory(scratch.path + "chat3");
    // The directory now exists but holds no chat3.conf, which is no error either.
    EXPECT_EQ(read(config), "");
}

TEST_F(ConfigFileLocation, ReadsTheFileInTheUsersDirectory) {
    std::filesystem::create_directory(scratch.path + "chat3");
    scratch.write("chat3/chat3.conf", "mention_bell = off\n[h]\nline = tcp:127.0.0.1:9\n");
    ConfigFile config;
    EXPECT_EQ(read(config), "");
    EXPECT_FALSE(config.options.mentionBell);
    ASSERT_EQ(config.profiles.size(), 1u);
    EXPECT_EQ(config.path, scratch.path + "chat3/chat3.conf");

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", scratch.path.substr(0, scratch.path.size() - 1).c_str(), 1);
    // HOME was given without its final "/", so the expected path has a single slash before
    // .config. Moving the directory, instead of copying it, means the settings can now be found
    // only by way of HOME.
    std::filesystem::create_directory(scratch.path + ".config");
    std::filesystem::rename(scratch.path + "chat3", scratch.path + ".config/chat3");
    EXPECT_EQ(read(config), "");
    EXPECT_EQ(config.path, scratch.path + ".config/chat3/chat3.conf");
}

TEST_F(ConfigFileLocation, AFileThatCannotBeReadIsAnError) {
    // A directory in the file's place makes reading fail even for root, whom file permissions
    // would not stop.
    std::filesystem::create_directories(scratch.path + "chat3/chat3.conf");
    ConfigFile config;
    EXPECT_EQ(read(config), scratch.path + "chat3/chat3.conf: 読めません (Is a directory)");
    // The directory has to go before a file of that name can be written.
    std::filesystem::remove(scratch.path + "chat3/chat3.conf");
    scratch.write("chat3/chat3.conf", "\n\nnotify = \"x\n");
    EXPECT_EQ(read(config), scratch.path + "chat3/chat3.conf:3: 閉じていない「\"」があります");
    // 2 MiB of "#" is one long comment, correct by the grammar, so only its size can cause the
    // refusal.
    scratch.write("chat3/chat3.conf", std::string(1 << 21, '#'));
    EXPECT_EQ(read(config), scratch.path + "chat3/chat3.conf: 設定ファイルとしては大きすぎます");
}

} // namespace
