// The flood: a deterministic mix of remarks, command replies and notices. The
// text is composed in UTF-8 and converted with the same CP932 conversion the
// program uses, so both sides of the comparison carry the same characters.
#include "flood.h"

#include "services/sjis_text.h"

#include <array>
#include <cstdio>
#include <random>
#include <string_view>

namespace chat3::bench {

namespace {

// Speakers and remarks are picked with random() modulo the table size, so adding, removing or
// reordering entries changes what a given seed produces. The declared size must match the number
// of entries: an unfilled slot would be an empty string that can be drawn.
constexpr std::array<std::string_view, 30> Speakers = {
    "たろう", "hanako", "じろう", "Mike",  "さくら", "ken_1",     "ゆうこ", "Tom",
    "まさと", "aki",    "ひろし", "nobu",  "けいこ", "Yuki-chan", "みどり", "sato",
    "ともや", "Rin",    "なおみ", "taka",  "ショウ", "mari",      "カズ",   "jun",
    "あやか", "Ponta",  "しんじ", "K.Ito", "ちひろ", "guest42"};

constexpr std::array<std::string_view, 12> JapaneseRemarks = {
    "こんにちは、みなさん。",     "今日は寒いですね。",         "それ、わかります（笑）",
    "昨日の試合見ましたか？",     "よろしくお願いします。",     "お先に失礼します～",
    "なるほど、そういうことか。", "ちょっと席を外します。",     "ただいま戻りました！",
    "えーと、何の話でしたっけ？", "おやすみなさい。また明日。", "ははは、面白いですね。"};

constexpr std::array<std::string_view, 10> AsciiRemarks = {"hello everyone",
                                                           "brb",
                                                           "lol, that was funny",
                                                           "anyone here from Osaka?",
                                                           "good night all",
                                                           "I am using a new modem at 14400 bps",
                                                           "ok",
                                                           "see you",
                                                           "what time is the offline meeting?",
                                                           "thanks!"};

// Text that makes a line longer than the 79 columns of a display piece.
constexpr std::string_view LongTail =
    "ところで先週の話の続きなんですが、結局どうなったのか気になっていて、みんなの意見を"
    "聞かせてもらえるとうれしいです。長くなってすみません。";

std::string remark(int minutes, std::string_view handle, std::string_view text) {
    char stamp[16];
    // The hour wraps at midnight: minutes = 1213 gives "[20:13:", and 1440 gives "[00:00:". The
    // bracket stays open for the handle.
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:", minutes / 60 % 24, minutes % 60);
    return std::string(stamp) + std::string(handle) + "]" + std::string(text);
}

// Short remarks: a word or two of chat.
constexpr std::array<std::string_view, 16> ShortRemarks = {
    "今日は寒いですね", "こんばんは", "ただいま", "おやすみ～", "なるほど", "ですね（笑）",
    "えっ、本当？",     "了解です",   "lol",      "ok!",        "brb",      "see you",
    "お疲れさまです",   "はーい",     "www",      "そうそう"};

void addLine(Flood& flood, const std::string& line) {
    // The converted copy and the UTF-8 copy grow together, so line n is the same remark in both.
    flood.shiftJis += sjis::fromUtf8(line) + "\r\n";
    flood.utf8 += line + "\r\n";
}

void addEndMark(Flood& flood, unsigned seed, int lines) {
    flood.lines = lines;
    // Seed 7 with 1000 lines gives "FLOOD-END-7-1000", so runs with other parameters have
    // different marks.
    flood.endMark = "FLOOD-END-" + std::to_string(seed) + "-" + std::to_string(lines);
    addLine(flood, "*** " + flood.endMark + " ***");
}

} // namespace

Flood makeShortRemarks(int lines, unsigned seed) {
    std::mt19937 random(seed);
    Flood flood;
    int minutes = 20 * 60 + 13;
    // One line is left for the end mark, so the total is `lines`; with lines = 1 the mark is the
    // only line.
    for (int i = 0; i < lines - 1; ++i) {
        // The minute moves once per 600 lines, outside the redraw loop, so rejected draws do not
        // advance the clock.
        if (i % 600 == 599) ++minutes;
        // Drawn until the remark is 20 to 40 bytes long in Shift-JIS.
        for (;;) {
            std::string line = remark(minutes, Speakers[random() % Speakers.size()],
                                      ShortRemarks[random() % ShortRemarks.size()]);
            // Measured after conversion, because a kana takes three bytes in UTF-8 but two here.
            // The stamp and handle count too: "[20:13:aki]ok!" is 14 bytes and is drawn again.
            std::size_t bytes = sjis::fromUtf8(line).size();
            if (bytes < 20 || bytes > 40) continue;
            addLine(flood, line);
            break;
        }
    }
    addEndMark(flood, seed, lines);
    return flood;
}

Flood makeFlood(int lines, unsigned seed) {
    std::mt19937 random(seed);
    Flood flood;
    flood.lines = lines;
    flood.endMark = "FLOOD-END-" + std::to_string(seed) + "-" + std::to_string(lines);
    int minutes = 20 * 60;
    for (int i = 0; i < lines - 1; ++i) {
        std::string line;
        // One draw decides both the kind of line and its text: 3 is a command reply, 42 an ASCII
        // remark, 57 a Japanese one, and 93 a Japanese one with the long tail.
        unsigned kind = random() % 100;
        // Command replies count towards the 600 as well. The line at i = 599 already carries
        // 20:01.
        if (i % 600 == 599) ++minutes;
        if (kind < 5) {
            line = "WHO|" + std::to_string(random() % 60) + "人が参加中 [ROOM " +
                   std::to_string(1 + random() % 9) + "]";
        } else {
            std::string_view speaker = Speakers[random() % Speakers.size()];
            // Copied into a string because the tables hold views, which cannot be appended to.
            std::string text(kind % 2 ? JapaneseRemarks[random() % JapaneseRemarks.size()]
                                      : AsciiRemarks[random() % AsciiRemarks.size()]);
            // Ten of the hundred values, half of them odd, so both languages get long lines.
            if (kind >= 90) text += LongTail;
            line = remark(minutes, speaker, text);
        }
        std::string sjisLine = sjis::fromUtf8(line);
        flood.shiftJis += sjisLine + "\r\n";
        flood.utf8 += line + "\r\n";
    }
    std::string last = "*** " + flood.endMark + " ***";
    // The mark is plain ASCII, with the same bytes in both encodings, so it is appended without
    // conversion.
    flood.shiftJis += last + "\r\n";
    flood.utf8 += last + "\r\n";
    return flood;
}

} // namespace chat3::bench
