// CHAT.ENV as the tests build and read it: 16-bit little-endian fields and string fields of
// length, start and buffer at their fixed offsets, and the record a first start writes.
#pragma once

#include "harness.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace chat3::e2e {

inline constexpr size_t RecordSize = 512;

// Field offsets of CHAT.ENV.
inline constexpr size_t SerialPort = 0x000, LineSpeed = 0x002, ReceiveBell = 0x008,
                        LogDirectory = 0x016, SelectionFile = 0x06A, HandlePatternList = 0x0BE,
                        HandlePattern = 0x112, BacklogLines = 0x130, TimeMode = 0x12C,
                        EchoSetting = 0x12E, FepControl = 0x014, LetterSelection = 0x012;

inline unsigned word(const std::string& record, size_t offset) {
    return static_cast<unsigned char>(record.at(offset)) |
           static_cast<unsigned char>(record.at(offset + 1)) << 8;
}

// A string field: 16-bit length, 16-bit start within the buffer, then the buffer; as UTF-8.
inline std::string text(const std::string& record, size_t offset) {
    unsigned length = word(record, offset), start = word(record, offset + 2);
    return fromShiftJis(record.substr(offset + 4 + start, length));
}

inline void setWord(std::string& record, size_t offset, unsigned value) {
    record.at(offset) = static_cast<char>(value & 0xFF);
    record.at(offset + 1) = static_cast<char>(value >> 8);
}

inline void setText(std::string& record, size_t offset, std::string_view utf8) {
    std::string bytes = toShiftJis(utf8);
    setWord(record, offset, static_cast<unsigned>(bytes.size()));
    setWord(record, offset + 2, 0);
    record.replace(offset + 4, bytes.size(), bytes);
}

// The record a first start writes for a program in directory (with its trailing "/").
inline std::string defaultRecord(const std::string& directory) {
    std::string record(RecordSize, '\0');
    // The numbers; every other byte is 0.
    static constexpr std::pair<size_t, unsigned> Numbers[] = {
        {0x006, 1}, {0x008, 2}, {0x00A, 1}, {0x00C, 2},   {0x00E, 1}, {0x010, 1},
        {0x12A, 2}, {0x12C, 3}, {0x12E, 1}, {0x130, 200}, {0x132, 1}};
    for (auto [offset, value] : Numbers) setWord(record, offset, value);
    setText(record, LogDirectory, directory);
    setText(record, SelectionFile, directory + "CHAT.SEL");
    setText(record, HandlePatternList, "(,) [::] ～<>");
    setText(record, HandlePattern, "[::]"); // recomputed at every start anyway
    return record;
}

inline std::string programDirectory(const Chat3Run& chat) {
    return std::filesystem::canonical(chat.directory()).string() + "/";
}

} // namespace chat3::e2e
