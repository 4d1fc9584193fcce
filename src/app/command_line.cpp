// The command line. The usage request is checked before anything else is
// touched; the options are parsed once the program directory is known, and
// their values reach the environment record only after it was loaded, so
// that they override CHAT.ENV and are saved with it.
#include "app/command_line.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "app/help_text.h"
#include "app/main_loop.h"
#include "services/service_layer.h"
#include "traffic/handle_patterns.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace chat3 {

namespace {

[[noreturn]] void parameterError(std::string_view text) {
    fatalError(std::string(text) + sj("：パラメータが異常です。"));
}

// The argument of an option: attached to its name, or the next field.
std::string_view optionArgument(std::string_view attached, std::string_view& rest) {
    return attached.empty() ? sjis::takeWord(rest) : attached;
}

// A number argument within minimum..maximum; anything else ends the program.
uint16_t numberArgument(std::string_view name, std::string_view attached, std::string_view& rest,
                        long maximum, long minimum = 0) {
    std::string_view argument = optionArgument(attached, rest);
    std::optional<long> number = sjis::parseNumber(argument);
    // A negative number would pass for "not given" or a port the line
    // set-up cannot use; it is refused like any number out of range.
    if (!number || *number < minimum || *number > maximum)
        parameterError(std::string(name) + std::string(argument));
    return static_cast<uint16_t>(*number);
}

// Where `name` begins a field of the line. Inside a field ("/E/tmp/hdir") it
// is part of that field, and the field after a bare /E is its path whatever
// it starts with ("/E /home/me"): neither is an option.
std::size_t findOptionName(std::string_view line, std::string_view name) {
    std::string_view rest = line;
    bool pathField = false;
    for (std::string_view field = sjis::takeWord(rest); !field.empty();
         field = sjis::takeWord(rest)) {
        if (pathField) {
            pathField = false;
            continue;
        }
        if (field.starts_with(name)) return static_cast<std::size_t>(field.data() - line.data());
        pathField = sjis::upperAscii(field) == "/E";
    }
    return std::string_view::npos;
}

// Splits the /H text off the command line; everything after /H belongs to it.
std::string_view takeHandleOption(std::string_view line) {
    std::size_t at = findOptionName(line, "/H");
    if (at == std::string_view::npos) at = findOptionName(line, "/h");
    HandleOptionText.clear();
    if (at == std::string_view::npos) return line;
    std::string_view text = sjis::trim(line.substr(at + 2));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = sjis::trimLeft(text.substr(1, text.size() - 2));
    // A list that does not fit the 80-byte field could never be appended.
    if (!patternListValid(text) || !HandleOptionText.assign(text)) parameterError(text);
    return line.substr(0, at);
}

void parseOption(std::string_view field, std::string_view& rest) {
    std::string upper = sjis::upperAscii(field);
    std::size_t nameLength = 0;
    for (int i = 0; i < 2 && nameLength < upper.size(); ++i)
        nameLength += sjis::charLength(upper, nameLength);
    std::string_view name = std::string_view(upper).substr(0, nameLength);
    std::string_view attached = std::string_view(upper).substr(nameLength);
    if (name == "/I") {
        ResetEnvironment = 1;
        uint16_t port = numberArgument(name, attached, rest, 2, 1);
        OptionValues.port = static_cast<uint16_t>(port - 1);
    } else if (name == "/E") {
        // Paths keep their case: upper-casing would name another directory.
        std::string_view path = optionArgument(field.substr(nameLength), rest);
        path = sjis::takeWord(path);
        if (path.empty()) parameterError(sj("環境パスが有りません"));
        // Made absolute now: the file selector changes the working directory,
        // and the settings must still be saved where the program started.
        std::string directory;
        if (path.front() != '/') {
            directory = services::currentDirectory();
            while (path.starts_with("./")) path.remove_prefix(2);
            if (path == ".") path = {};
        }
        directory += path;
        if (directory.back() != '/') directory += '/';
        // CHAT.ENV and CHAT.MES are named by this directory and their eight
        // bytes within one 80-byte text.
        if (directory.size() + EnvironmentFileNameBytes > EnvironmentDirectory.capacity)
            parameterError(std::string(name) + std::string(path));
        EnvironmentDirectory.assign(directory);
    } else if (name == "/F") {
        OfflineMode = 1;
    } else if (name == "/K") {
        OptionValues.fepControl =
            static_cast<uint16_t>(numberArgument(name, attached, rest, 1) + 1);
    } else if (name == "/A") {
        OptionValues.letterSelection =
            static_cast<uint16_t>(numberArgument(name, attached, rest, 1) + 1);
    } else if (name == "/T") {
        OptionValues.timeMode = static_cast<uint16_t>(numberArgument(name, attached, rest, 3) + 1);
    } else if (name == "/B") {
        OptionValues.backlogLines =
            static_cast<uint16_t>(numberArgument(name, attached, rest, 799) + 1);
    } else {
        parameterError(upper);
    }
}

} // namespace

void setCommandLine(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    CommandLine = sjis::fromUtf8(joined);
}

bool usageRequested(std::string_view commandLine) {
    return printRequest(commandLine) != PrintRequest::None;
}

std::string usageText() {
    static constexpr std::string_view Lines[] = {
        "/I n　　　　　初期化 n はポート番号 1～2",
        "/E ﾊﾟｽ名　　　環境ファイル(CHAT.ENV)パス指定",
        "/K1 　　　　　ＦＥＰコントロール可",
        "/K0 　　　　　同・抑止",
        "/A1 　　　　　A～T でウインド項目選択可",
        "/A0 　　　　　同・抑止",
        "/T3 　　　　　経過時間表示、時刻記録",
        "/T2 　　　　　経過時間表示",
        "/T1 　　　　　時刻記録",
        "/T0 　　　　　どちらもしない",
        "/B0 　　　　　バックログ行数(最大799)",
    };
    std::string text;
    for (std::string_view line : Lines) text += "\r\n" + sj(line);
    return text + "\r\n";
}

void checkUsageRequest() {
    switch (printRequest(CommandLine)) {
    case PrintRequest::None: return;
    case PrintRequest::Usage: services::consoleWrite(usageText()); break;
    case PrintRequest::Help: services::consoleWrite(helpText()); break;
    case PrintRequest::Version: services::consoleWrite(versionText()); break;
    }
    std::exit(0);
}

bool patternListValid(std::string_view text) {
    return parseDelimiterList(text);
}

void parseOptions() {
    ResetEnvironment = 0;
    OptionValues = OptionSlots{};
    OfflineMode = 0;
    // /E decides where it is given; only without it is the default looked
    // for, which may end the start when it cannot serve.
    EnvironmentDirectory.clear();
    std::string_view rest = takeHandleOption(CommandLine);
    while (true) {
        std::string_view field = sjis::takeWord(rest);
        if (field.empty()) break;
        parseOption(field, rest);
    }
    if (EnvironmentDirectory.empty()) EnvironmentDirectory = defaultEnvironmentDirectory();
    if (!checkDirectory(EnvironmentDirectory, 1))
        fatalError(sj("環境ファイルのパスが書き込み禁止です。"));
}

void applyOptionOverrides() {
    if (OptionValues.fepControl) EnvironmentRecord.fepControl = OptionValues.fepControl - 1;
    if (OptionValues.letterSelection)
        EnvironmentRecord.letterSelection = OptionValues.letterSelection - 1;
    if (OptionValues.timeMode) EnvironmentRecord.timeMode = OptionValues.timeMode - 1;
    if (OptionValues.backlogLines)
        EnvironmentRecord.backlogLines = std::max<uint16_t>(OptionValues.backlogLines - 1, 25);
    if (!HandleOptionText.empty()) {
        EnvironmentRecord.handlePatternList.append(" ");
        EnvironmentRecord.handlePatternList.append(HandleOptionText);
    }
}

} // namespace chat3
