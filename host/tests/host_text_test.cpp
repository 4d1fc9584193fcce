// Line formats and command parsing of the demo host, read back the way a chat terminal
// reads them: words split at its separators, remarks cut at the "[::]" delimiters.
#include "host_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chat3::host {
using namespace std::string_literals;

namespace {

// The terminal's separators: every byte up to 0x20, the comma, 0xA4 and the full-width
// space, ideographic comma and full-width comma.
std::size_t separatorWidth(std::string_view text, std::size_t i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte == ',' || byte == 0xA4) return 1;
    // Here 0x81 is only the first half of a character, so the next byte decides. The size check
    // keeps a lone 0x81 at the end of the text from reading past it.
    if (byte == 0x81 && i + 1 < text.size()) {
        auto trail = static_cast<unsigned char>(text[i + 1]);
        if (trail == 0x40 || trail == 0x41 || trail == 0x43) return 2;
    }
    return 0;
}

// Takes the next word off the front of the caller's view, so repeated calls walk the fields of a
// line. The separator that ends a word stays in the view and is skipped by the next call; an
// exhausted view gives an empty word.
std::string terminalWord(std::string_view& text) {
    while (!text.empty() && separatorWidth(text, 0)) text.remove_prefix(separatorWidth(text, 0));
    std::size_t end = 0;
    // Stepping over both bytes of a character keeps its trail byte from being tested as a
    // separator: "う" is 0x82 0xA4, and a bytewise walk would split the word at 0xA4.
    while (end < text.size() && !separatorWidth(text, end))
        end += isLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    std::string word(text.substr(0, end));
    // A lead byte at the very end moves end one past the text. substr clamps its count by itself,
    // but remove_prefix must not be given more than the size.
    text.remove_prefix(std::min(end, text.size()));
    return word;
}

// The two ends differ: the left loses every kind of separator, the right only bytes up to 0x20.
// Looking at single bytes from the back is sound because a Shift-JIS trail byte is never below
// 0x40.
std::string terminalTrim(std::string_view text) {
    while (!text.empty() && separatorWidth(text, 0)) text.remove_prefix(separatorWidth(text, 0));
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return std::string(text);
}

// The terminal's test for command output: a bar, then "[" after it, then "]" after that.
bool looksLikeCommandReply(std::string_view text) {
    std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    std::size_t open = text.find('[', bar + 1);
    return open != std::string_view::npos && text.find(']', open + 1) != std::string_view::npos;
}

TEST(HostLineFormats, RemarkLineUsesHoursAndMinutesAndThePattern) {
    // The time is given in minutes since midnight: 21 * 60 + 5 = 1265 reads back as 21:05.
    EXPECT_EQ(remarkLine(21 * 60 + 5, "taro", "hi"), "[21:05:taro]hi");
    EXPECT_EQ(remarkLine(0, sjis("はなこ"), " x"), "[00:00:" + sjis("はなこ") + "] x");
    EXPECT_EQ(remarkLine(23 * 60 + 59, "a", ""), "[23:59:a]");
}

TEST(HostLineFormats, NoticeHasNoHandleAndReplyIsRecognisedAsCommandOutput) {
    std::string notice = noticeLine(sjis("taro さんが入室しました"));
    EXPECT_EQ(notice, sjis("*** taro さんが入室しました ***"));
    EXPECT_NE(notice.front(), '[');
    EXPECT_FALSE(looksLikeCommandReply(notice));
    EXPECT_TRUE(looksLikeCommandReply(commandReply("/XYZ", sjis("そのコマンドはありません"), "")));
    EXPECT_TRUE(looksLikeCommandReply(commandReply("/U", "", "a]b")));
    // The reply never starts with the command as sent, which a terminal could take for its echo.
    EXPECT_EQ(commandReply("/SEND", "ok", "ABC12345"), "SEND|ok [ABC12345]");
}

TEST(HostLineFormats, UserListReadsAsTheTerminalExpects) {
    // The string needs a variable of its own because terminalWord moves a view over it; a view of
    // the temporary would dangle.
    std::string headerLine = userListHeader();
    std::string_view header = headerLine;
    terminalWord(header);
    terminalWord(header);
    terminalWord(header);
    EXPECT_EQ(terminalWord(header), "HANDLE");

    struct Case {
        std::string id, handle;
    };
    for (const Case& c : std::vector<Case>{{"ABC12345", "taro"},
                                           {"AKR-0042", sjis("あきら")},
                                           {"GST10001", sjis("ＴＡＲＯ　ｘ")}}) {
        std::string line = userListLine(12, 1, c.id, c.handle);
        std::string_view rest = line;
        terminalWord(rest);
        terminalWord(rest);
        std::string id = terminalWord(rest);
        EXPECT_EQ(id, c.id) << line;
        EXPECT_TRUE(isValidUserId(id)) << line;
        // The handle is whatever follows the third word, not a fourth word: the last case contains
        // a full-width space, at which terminalWord would stop.
        EXPECT_EQ(terminalTrim(rest), c.handle) << line;
    }

    std::string footer = userListFooter(3);
    std::string_view rest = footer;
    terminalWord(rest);
    terminalWord(rest);
    // The id stands third in a user line, so the third word of the footer must not pass for one.
    EXPECT_FALSE(isValidUserId(terminalWord(rest))) << footer;
    std::string none = noUsersLine();
    rest = none;
    // The whole notice has to read as one word. Its "◆" and "ー" also start with 0x81, but their
    // trail bytes are not among the three separators.
    EXPECT_EQ(terminalWord(rest), sjis("◆該当するユーザーはいません◆"));
}

TEST(HostLineFormats, ValidUserIds) {
    struct Case {
        const char* id;
        bool valid;
    };
    for (const Case& c :
         {Case{"ABC12345", true}, Case{"AKR-0042", true}, Case{"12345678", true},
          Case{"ABC1234", false}, Case{"ABC123456", false}, Case{"ABC1234X", false},
          Case{"ABC12-45", false}, Case{"ABCD-123", false}, Case{"AB 12345", false}})
        EXPECT_EQ(isValidUserId(c.id), c.valid) << c.id;
}

TEST(HostCommandParsing, CommandsAndRemarks) {
    struct Case {
        std::string line;
        CommandKind kind;
        std::string word, argument, text;
    };
    // A slash counts only as the very first byte. Command words come back in upper case, as does
    // the id after /SEND, while a handle keeps its case and inner blank. An unknown command drops
    // its arguments.
    const std::vector<Case> cases = {
        {"hello", CommandKind::Remark, "", "", ""},
        {" /U", CommandKind::Remark, "", "", ""},
        {"", CommandKind::Remark, "", "", ""},
        {"/U", CommandKind::UserList, "/U", "", ""},
        {"/u 1", CommandKind::UserList, "/U", "1", ""},
        {"/U" + sjis("　") + "2", CommandKind::UserList, "/U", "2", ""},
        {"/SEND abc12345  hi there ", CommandKind::Send, "/SEND", "ABC12345", "hi there"},
        {"/SEND ABC12345", CommandKind::Send, "/SEND", "ABC12345", ""},
        {"/PROF ABC12345", CommandKind::Profile, "/PROF", "ABC12345", ""},
        {"/NAME  taro jr ", CommandKind::Name, "/NAME", "taro jr", ""},
        {"/ECHO_ON", CommandKind::EchoOn, "/ECHO_ON", "", ""},
        {"/echo_off", CommandKind::EchoOff, "/ECHO_OFF", "", ""},
        {"/HELP", CommandKind::Help, "/HELP", "", ""},
        {"/XYZ 1 2", CommandKind::Unknown, "/XYZ", "", ""},
        {"/", CommandKind::Unknown, "/", "", ""},
    };
    for (const Case& c : cases) {
        HostCommand command = parseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.word, c.word) << c.line;
        EXPECT_EQ(command.argument, c.argument) << c.line;
        EXPECT_EQ(command.text, c.text) << c.line;
    }
}

TEST(HostCommandParsing, AcceptableHandles) {
    struct Case {
        std::string requested, result;
    };
    // An empty result means the handle is refused. The limit is 20 bytes: "x" and ten kana make
    // 21, and cutting at 20 would split the tenth, so nine remain in 19 bytes.
    const std::vector<Case> cases = {
        {"taro", "taro"},
        {"  " + sjis("はなこ") + sjis("　"), sjis("はなこ")},
        {"", ""},
        {"   ", ""},
        {"a]b", ""},
        {"a:b", ""},
        {"a|b", ""},
        {"a\x1b[0m", ""},
        {std::string(25, 'x'), std::string(20, 'x')},
        // Eleven two-byte characters keep ten, never half of the eleventh.
        {sjis("あいうえおかきくけこさ"), sjis("あいうえおかきくけこ")},
        {"x" + sjis("あいうえおかきくけこ"), "x" + sjis("あいうえおかきくけ")},
    };
    for (const Case& c : cases) EXPECT_EQ(acceptableHandle(c.requested), c.result) << c.requested;
}

TEST(HostText, ShiftJisRules) {
    // The bytes are 82 A0 82 A0, so the piece A0 82 does occur at offset 1, but in the middle of
    // the first character.
    std::string text = sjis("ああ");
    // A match that would start on a trail byte is no match.
    EXPECT_EQ(findText(text, text.substr(1, 2)), std::string_view::npos);
    EXPECT_EQ(findText("x" + text, text), 1u);
    EXPECT_EQ(cutToBytes(text, 3), sjis("あ"));
    EXPECT_EQ(cutToBytes("ab" + text, 3), "ab");
    // Only the control bytes and the unfinished character at the end go; the printable rest of the
    // escape sequence, "[1m", stays.
    EXPECT_EQ(printableText("a\x1b[1mb\x07" + text + "\x82"), "a[1mb" + text);
}

TEST(HostText, WireConversion) {
    const std::string utf8 = "日本語 ＡＢＣ ｶﾅ ~\\";
    EXPECT_EQ(utf8FromSjis(sjisFromUtf8(utf8)), utf8);
    EXPECT_EQ(sjisFromUtf8("日本語").size(), 6u);
    // What the other side cannot hold becomes "?", and the rest still arrives.
    EXPECT_EQ(sjisFromUtf8("a\xff"
                           "b"),
              "a?b");
    // The first two bytes of a three-byte character give one "?" together, not one each.
    EXPECT_EQ(sjisFromUtf8("a\xe6\x97"), "a?");
    EXPECT_EQ(sjisFromUtf8("a😀b"), "a?b");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(utf8FromSjis("a\xff"
                           "b"),
              "a?b");
    EXPECT_EQ(utf8FromSjis("a\x82"), "a?");
}

TEST(HostLineAssembler, LineEndsAndLimits) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string pending;
    };
    // CR, LF and CR LF each end one line, even when the pair is split between chunks, while "\r\r"
    // is two empty lines. NUL bytes vanish. An overlong line is cut at MaxInputLine and its excess
    // dropped up to the CR, so "y" starts afresh.
    const std::vector<Case> cases = {
        {{"ab\r"}, {"ab"}, ""},
        {{"ab\n"}, {"ab"}, ""},
        {{"ab\r\ncd\r\n"}, {"ab", "cd"}, ""},
        {{"ab\r", "\ncd\r"}, {"ab", "cd"}, ""},
        {{"\r\r"}, {"", ""}, ""},
        {{"\n\n"}, {"", ""}, ""},
        {{"a\0b\r\0"s}, {"ab"}, ""},
        {{"par", "tial"}, {}, "partial"},
        {{std::string(5000, 'x') + "\ry\r"}, {std::string(MaxInputLine, 'x'), "y"}, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a new assembler, but all chunks of a case share it, since an unfinished
        // line and a CR at the end of a chunk must carry over to the next call.
        LineAssembler assembler;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) feedBytes(assembler, chunk, lines);
        EXPECT_EQ(lines, c.lines) << c.chunks[0].substr(0, 20);
        EXPECT_EQ(assembler.line, c.pending);
    }
}

} // namespace
} // namespace chat3::host
