// chat3.conf. A line is read whole or refused with its number and the
// reason, and the first refusal ends the start: a setting the user wrote and
// the program silently ignored would be worse than no start at all.
#include "app/config_file.h"

#include "app/main_loop.h"
#include "services/service_layer.h"

#include <cerrno>
#include <cstdint>

namespace chat3 {

namespace {

// A larger file is not a settings file someone wrote; reading it whole
// would only cost memory.
constexpr std::size_t MaxConfigBytes = 1 << 20;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// and no NUL, which no text in the file can use.
bool validUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<uint8_t>(text[at]);
        if (byte == 0) return false;
        if (byte < 0x80) {
            ++at;
            continue;
        }
        int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || byte > 0xF4 || at + length > text.size()) return false;
        uint32_t code = byte & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            auto next = static_cast<uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

// A name from the file as it may stand in a message: control bytes would
// reach the terminal.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// The strings of one value. An unquoted value is the rest of the line as it
// stands (a shell command keeps its own quotes); a quoted one is one or more
// strings, blanks between them, and nothing else.
bool parseValue(std::string_view text, std::vector<std::string>& strings, std::string& reason) {
    strings.clear();
    if (text.empty() || text.front() != '"') {
        strings.emplace_back(text);
        return true;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '"') {
            reason = "引用符の外に余計な文字があります";
            return false;
        }
        std::string value;
        bool closed = false;
        for (++at; at < text.size(); ++at) {
            char c = text[at];
            if (c == '"') {
                closed = true;
                ++at;
                break;
            }
            if (c == '\\') {
                if (at + 1 >= text.size() || (text[at + 1] != '"' && text[at + 1] != '\\')) {
                    reason = "「\\」の後には「\"」か「\\」だけが書けます";
                    return false;
                }
                c = text[++at];
            }
            value += c;
        }
        if (!closed) {
            reason = "閉じていない「\"」があります";
            return false;
        }
        strings.push_back(std::move(value));
        if (at < text.size() && !isBlank(text[at])) {
            reason = "引用符の外に余計な文字があります";
            return false;
        }
        while (at < text.size() && isBlank(text[at])) ++at;
    }
    return true;
}

bool takeSwitch(const std::vector<std::string>& strings, bool& value, std::string& reason) {
    if (strings.size() == 1 && (strings[0] == "on" || strings[0] == "off")) {
        value = strings[0] == "on";
        return true;
    }
    reason = "値は on か off です";
    return false;
}

bool takeSingle(const std::vector<std::string>& strings, std::string& value, bool mayBeEmpty,
                std::string& reason) {
    if (strings.size() != 1) {
        reason = "値は一つだけ書けます";
        return false;
    }
    if (strings[0].empty() && !mayBeEmpty) {
        reason = "値がありません";
        return false;
    }
    value = strings[0];
    return true;
}

bool applyOption(ConfigOptions& options, std::string_view key,
                 const std::vector<std::string>& strings, std::string& reason) {
    if (key == "mention_bell") return takeSwitch(strings, options.mentionBell, reason);
    if (key == "title") return takeSwitch(strings, options.title, reason);
    if (key == "notify") return takeSingle(strings, options.notify, true, reason);
    reason = "不明なキー「" + shown(key) + "」です";
    return false;
}

bool applyProfileKey(HostProfile& profile, std::string_view key,
                     const std::vector<std::string>& strings, std::string& reason) {
    if (key == "line") return takeSingle(strings, profile.line, false, reason);
    if (key == "fail") return takeSingle(strings, profile.fail, true, reason);
    if (key == "reconnect") return takeSwitch(strings, profile.reconnect, reason);
    if (key == "login") {
        if (strings.size() % 2 != 0) {
            reason = "login の文字列は「TEXT」「REPLY」の組で書きます（数が奇数です）";
            return false;
        }
        profile.login.clear();
        for (std::size_t i = 0; i < strings.size(); i += 2)
            profile.login.push_back({strings[i], strings[i + 1]});
        return true;
    }
    reason = "不明なキー「" + shown(key) + "」です";
    return false;
}

// A profile is named on the command line, so its name must stand there as
// one argument that is not an option.
bool sectionNameUsable(std::string_view name, std::string& reason) {
    if (name.empty()) {
        reason = "節の名前がありません";
        return false;
    }
    for (char c : name) {
        if (isBlank(c) || static_cast<uint8_t>(c) < 0x20 || c == 0x7F || c == '[' || c == ']') {
            reason = "節の名前に空白や記号「[]」は使えません";
            return false;
        }
    }
    if (name.front() == '/' || name.front() == '-') {
        reason = "節の名前は「/」や「-」で始められません";
        return false;
    }
    return true;
}

// One line of the file; false with the reason. Lines before the first
// section set options, later ones the last profile; `seen` holds the keys
// already given in the current part.
bool parseLine(std::string_view line, ConfigFile& config, std::vector<std::string>& seen,
               std::vector<std::string>& strings, int number, std::string& reason) {
    if (!validUtf8(line)) {
        reason = "UTF-8 の文字として読めません";
        return false;
    }
    line = trimBlanks(line);
    if (line.empty() || line.front() == '#') return true;
    if (line.front() == '[') {
        if (line.back() != ']') {
            reason = "節の見出しが「]」で終わっていません";
            return false;
        }
        std::string_view name = trimBlanks(line.substr(1, line.size() - 2));
        if (!sectionNameUsable(name, reason)) return false;
        for (const HostProfile& profile : config.profiles) {
            if (profile.name == name) {
                reason = "節「" + std::string(name) + "」は " + std::to_string(profile.lineNumber) +
                         " 行目にもあります";
                return false;
            }
        }
        HostProfile profile;
        profile.name = name;
        profile.lineNumber = number;
        config.profiles.push_back(std::move(profile));
        seen.clear();
        return true;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        reason = "「キー = 値」の形ではありません";
        return false;
    }
    std::string_view key = trimBlanks(line.substr(0, equals));
    if (key.empty()) {
        reason = "キーがありません";
        return false;
    }
    for (const std::string& earlier : seen) {
        if (earlier == key) {
            reason = "キー「" + shown(key) + "」が二度書かれています";
            return false;
        }
    }
    if (!parseValue(trimBlanks(line.substr(equals + 1)), strings, reason)) return false;
    bool applied = config.profiles.empty()
                       ? applyOption(config.options, key, strings, reason)
                       : applyProfileKey(config.profiles.back(), key, strings, reason);
    if (!applied) return false;
    seen.emplace_back(key);
    return true;
}

} // namespace

bool parseConfigText(std::string_view text, std::string_view path, ConfigFile& config,
                     std::string& error) {
    ConfigFile parsed;
    parsed.path = path;
    // A byte order mark is what some editors put before UTF-8 text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> seen;
    std::vector<std::string> strings;
    int number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string reason;
        if (!parseLine(line, parsed, seen, strings, number, reason)) {
            error = std::string(path) + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    config = std::move(parsed);
    return true;
}

std::string configFilePath() {
    std::string directory = services::userConfigDirectory();
    if (directory.empty()) return {};
    return directory + "chat3.conf";
}

namespace {

// The message for a file that is there but cannot be read, with what the
// system said.
std::string unreadable(const std::string& path) {
    std::string reason = services::serviceErrorReason();
    services::clearError();
    return path + ": 読めません" + (reason.empty() ? "" : " (" + reason + ")");
}

} // namespace

bool readConfigFile(ConfigFile& config, std::string& error) {
    config = ConfigFile{};
    std::string path = configFilePath();
    if (path.empty()) return true;
    std::string shownPath = sjis::toUtf8(path);
    services::FileHandle handle;
    services::clearError();
    services::openFile(handle, path, 0);
    if (!handle.open) {
        // No file, or no directory for it: the defaults hold.
        int reason = services::serviceErrorNumber();
        if (reason == ENOENT || reason == ENOTDIR) {
            services::clearError();
            return true;
        }
        error = unreadable(shownPath);
        return false;
    }
    std::string text;
    char block[4096];
    while (true) {
        std::size_t got = services::readBlock(handle, block, sizeof block);
        text.append(block, got);
        if (services::errorPending()) {
            error = unreadable(shownPath);
            return false;
        }
        if (text.size() > MaxConfigBytes) {
            error = shownPath + ": 設定ファイルとしては大きすぎます";
            return false;
        }
        if (got < sizeof block) break;
    }
    services::closeFile(handle);
    return parseConfigText(text, shownPath, config, error);
}

void loadConfigFile() {
    std::string error;
    if (!readConfigFile(Configuration, error)) fatalError(sjis::fromUtf8(error));
}

} // namespace chat3
