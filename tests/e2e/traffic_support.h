// Helpers shared by the end-to-end tests of host traffic, the back-scroll view and the log:
// a settings file written before the start, the name of today's log file, the normal way out
// through the exit confirmation, and reading the rows of the full-width area.
#pragma once

#include "harness.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace chat3::e2e {

// The fields of the settings file these tests vary; everything else at its default.
struct TrafficSettings {
    int showCommands = 1;
    int receiveBell = 2;
    int messageRecording = 2;
    int timeMode = 3;
    int echoSetting = 1; // 0 = the host echoes, 1 = it does not
    int backlogLines = 200;
};

// A 512-byte CHAT.ENV for a program living in `directory`, as the program itself would have
// saved it with these settings (16-bit little-endian fields, strings as length, offset, buffer).
inline std::string settingsImage(const std::string& directory, const TrafficSettings& s) {
    std::string image(512, '\0');
    auto put16 = [&](size_t offset, int value) {
        image[offset] = static_cast<char>(value & 0xFF);
        image[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    auto putText = [&](size_t offset, size_t capacity, const std::string& text) {
        if (text.size() > capacity) throw std::runtime_error("settings text too long: " + text);
        put16(offset, static_cast<int>(text.size()));
        put16(offset + 2, 0);
        image.replace(offset + 4, text.size(), text);
    };
    put16(0x000, 0); // first port
    put16(0x002, 0); // keep the line speed
    put16(0x004, 0); // no mouse
    put16(0x006, s.showCommands);
    put16(0x008, s.receiveBell);
    put16(0x00A, 1); // honorific
    put16(0x00C, s.messageRecording);
    put16(0x00E, 1); // automatic window registration
    put16(0x010, 1); // the default: two attributes, pop-ups framed with lines
    put16(0x012, 0);
    put16(0x014, 0);
    putText(0x016, 80, directory + "/");
    putText(0x06A, 80, directory + "/CHAT.SEL");
    putText(0x0BE, 80, toShiftJis("(,) [::] ～<>"));
    putText(0x112, 20, "[::]");
    put16(0x12A, 2);
    put16(0x12C, s.timeMode);
    put16(0x12E, s.echoSetting);
    put16(0x130, s.backlogLines);
    put16(0x132, 1); // remarks naming the user emphasised
    return image;
}

inline void writeSettings(Chat3Run& chat, const TrafficSettings& settings) {
    chat.writeRawFile("CHAT.ENV", settingsImage(chat.directory(), settings));
}

// The program and the test must agree on the local date: the program gets the test's TZ.
inline Chat3Options withLocalTime(Chat3Options options = {}) {
    if (const char* zone = std::getenv("TZ"))
        options.environment.push_back(std::string("TZ=") + zone);
    return options;
}

// "CB." + the month as one hexadecimal digit + the day as two digits, for the local date.
inline std::string logFileNameFor(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    static const char* const Hex = "0123456789ABCDEF";
    std::string name = "CB.";
    name += Hex[local.tm_mon + 1];
    name += static_cast<char>('0' + local.tm_mday / 10);
    name += static_cast<char>('0' + local.tm_mday % 10);
    return name;
}

// The log of a run that began at `started`; a run that passed midnight stays in that file.
inline std::string logOfRun(const Chat3Run& chat, std::time_t started) {
    std::string name = logFileNameFor(started);
    if (!chat.fileExists(name)) return "";
    return chat.readTextFile(name);
}

// The lines of a CR LF text, without their line ends; a last line without CR LF is kept.
inline std::vector<std::string> logLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    return lines;
}

// A time-stamp line: front, HH:MM:SS, back. (Matched by hand: std::regex trips a false
// uninitialised-value warning of the compiler in sanitizer builds.)
inline bool isStamp(std::string_view line, std::string_view front, std::string_view back) {
    if (line.size() != front.size() + 8 + back.size() || !line.starts_with(front) ||
        !line.ends_with(back))
        return false;
    std::string_view time = line.substr(front.size(), 8);
    for (size_t i = 0; i < time.size(); ++i) {
        bool colon = i == 2 || i == 5;
        if (colon ? time[i] != ':' : (time[i] < '0' || time[i] > '9')) return false;
    }
    return true;
}
inline bool isOpeningStamp(const std::string& line) {
    return isStamp(line, "+--", "-->");
}
inline bool isClosingStamp(const std::string& line) {
    return isStamp(line, "<--", "--+");
}
// The stamp written every five minutes; a test that happens to run across such a moment sees it.
inline bool isIntervalStamp(const std::string& line) {
    return isStamp(line, "<--", "-->");
}

inline std::vector<std::string> withoutIntervalStamps(std::vector<std::string> lines) {
    std::erase_if(lines, isIntervalStamp);
    return lines;
}

// The remark lines of a log, stamps left out.
inline std::vector<std::string> remarks(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
        return isOpeningStamp(line) || isClosingStamp(line) || isIntervalStamp(line);
    });
    return lines;
}

// A row of the full-width area or the view; row 1 carries the elapsed-time clock from column
// 67 on, so only the first 66 columns count. Trailing blanks removed.
inline std::string areaRow(const Chat3Run& chat, int row) {
    std::string text = chat.text(row, 1, 66);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

inline bool viewOpen(const Chat3Run& chat) {
    return chat.row(15) == std::string(80, '-');
}

inline testing::AssertionResult waitForAreaRow(Chat3Run& chat, int row, std::string_view utf8,
                                               Milliseconds timeout = DefaultTimeout) {
    return chat.waitFor([&] { return areaRow(chat, row) == utf8; }, timeout,
                        "row " + std::to_string(row) + " to read \"" + std::string(utf8) + "\"");
}

// The end marker of the back-scroll ring: 80 half-width middle dots.
inline std::string endMarker() {
    std::string marker;
    for (int i = 0; i < 80; ++i) marker += "･";
    return marker;
}

// Waits until the program takes keys again after a search (F5): a search drops the keys typed
// while it runs, so the probe (Ctrl-A, the cursor to the start of the input line) is repeated
// until one arrives. The input line must hold some text with the cursor after it.
inline testing::AssertionResult waitForSearchDone(Chat3Run& chat) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        chat.ctrl('a');
        if (chat.waitFor([&] { return chat.cursor() == Position{22, 7}; }, 250ms))
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "keys not taken after the search\n" << chat.dump();
}

// Ends the program the way a user does: the exit key (Shift+F10), then "終了 する".
inline testing::AssertionResult exitNormally(Chat3Run& chat, int& exitCode) {
    chat.key(Key::F10, Shift);
    int row = 0, column = 0;
    auto shown = chat.waitFor(
        [&] {
            row = chat.findRow("終了 する");
            if (row == 0 || chat.findRow("終了しない") != row - 1) return false;
            for (column = 1; column <= 80 && !chat.textAt(row, column, "終了 する"); ++column) {
            }
            return column <= 80 && chat.cellAttributes(row - 1, column).reverse;
        },
        DefaultTimeout, "the exit confirmation");
    if (!shown) return shown;
    chat.key(Key::Down);
    auto moved = chat.waitFor([&] { return chat.cellAttributes(row, column).reverse; },
                              DefaultTimeout, "the highlight on 終了 する");
    if (!moved) return moved;
    chat.key(Key::Enter);
    return chat.waitForExit(exitCode);
}

} // namespace chat3::e2e
