// Addressing a remark: the member list as a pop-up, the address tag built
// from a handle, and the choice of the handle-delimiter pattern.
#include "screen/addressing.h"

#include "app/environment.h"
#include "screen/popup_list.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"

#include <array>

namespace chat3 {

namespace {

constexpr std::string_view AddressSign = "\x81\x84";                       // ＞
constexpr std::string_view Everybody = "\x81\x84\x82\x60\x82\x6B\x82\x6B"; // ＞ＡＬＬ
constexpr std::string_view Honorific = "\x82\xB3\x82\xF1";                 // さん
constexpr std::string_view DelimiterTitle = "\x83\x6E\x83\x93\x83\x68\x83\x8B\x8B\xE6\x90\xD8\x82"
                                            "\xE8\x91\x49\x91\xF0"; // ハンドル区切り選択

// Endings that already are an honorific, by their length in characters.
constexpr std::array<std::string_view, 2> ThreeCharacterEndings{"\x82\xBF\x82\xE1\x82\xF1",
                                                                "\xC1\xAC\xDD"}; // ちゃん ﾁｬﾝ
constexpr std::array<std::string_view, 7> TwoCharacterEndings{
    "\x82\xB3\x82\xF1", "\x82\xAD\x82\xF1", "\x82\xB3\x82\xDC", "\x82\xCD\x82\xF1",
    "\xBB\xDD",         "\xB8\xDD",         "\xBB\xCF"}; // さん くん さま はん ｻﾝ ｸﾝ ｻﾏ
constexpr std::array<uint16_t, 3> OneCharacterEndings{0x8C4E, 0x976C, 0x9361}; // 君 様 殿

// The last `count` characters of a text (all of it when shorter).
std::string_view lastCharacters(std::string_view text, std::size_t count) {
    std::size_t total = sjis::charCount(text);
    std::size_t skip = total > count ? total - count : 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < skip; ++i) offset += sjis::charLength(text, offset);
    return text.substr(offset);
}

bool endsWithHonorific(std::string_view handle) {
    std::size_t characters = sjis::charCount(handle);
    if (characters >= 3)
        for (std::string_view ending : ThreeCharacterEndings)
            if (lastCharacters(handle, 3) == ending) return true;
    if (characters >= 2)
        for (std::string_view ending : TwoCharacterEndings)
            if (lastCharacters(handle, 2) == ending) return true;
    uint16_t last = sjis::codeAt(handle, sjis::lastCharOffset(handle));
    for (uint16_t ending : OneCharacterEndings)
        if (last == ending) return true;
    return false;
}

} // namespace

SjisText<20> chooseMember(std::string_view title, ScreenPosition anchor, int skip) {
    int count = MemberList.memberCount;
    if (count - skip <= 0) return {};
    beginList(title, anchor);
    for (int number = skip + 1; number <= count; ++number)
        addItem(MemberList.entry(number).handleText());
    int initial = 1;
    if (skip == 0 && MemberList.lastChosenMember >= 1 && MemberList.lastChosenMember <= count)
        initial = MemberList.lastChosenMember;
    if (!runList(initial)) return {};
    if (skip == 0) MemberList.lastChosenMember = static_cast<uint16_t>(chosenIndex());
    SjisText<20> handle;
    handle.assignTruncated(chosenText());
    // The list may drop the blanks that fill a handle to 20 bytes; the
    // callers compare handles in their 20-byte form.
    while (handle.size() < MemberHandleSize) handle.append(" ");
    return handle;
}

ShortText addressTag(std::string_view handle) {
    std::string_view name = sjis::trim(handle);
    if (name.empty()) return {};
    ShortText tag = joinTexts(AddressSign, name);
    if (tag.view() == Everybody || EnvironmentRecord.honorific == 0) return tag;
    if (endsWithHonorific(name)) return tag;
    tag.append(Honorific);
    return tag;
}

void chooseDelimiter(ScreenPosition anchor) {
    if (patternCount == 0) return;
    beginList(DelimiterTitle, anchor);
    for (int i = 0; i < patternCount; ++i) addItem(patternSample(delimiterPatterns[i]));
    int initial = EnvironmentRecord.handlePatternIndex;
    if (initial < 1 || initial > patternCount) initial = 1;
    if (!runList(initial)) return;
    choosePattern(chosenIndex());
}

} // namespace chat3
