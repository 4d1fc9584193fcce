// The settings record CHAT.ENV: the typed fields every part reads and
// changes, and their 512-byte little-endian file image. Bytes the program
// does not use, and strings that did not change, are written back exactly
// as they were read.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace chat3 {

inline constexpr std::size_t EnvironmentSize = 512;
using EnvironmentImage = std::array<uint8_t, EnvironmentSize>;

struct EnvironmentSettings {
    uint16_t serialPort = 0;
    uint16_t lineSpeed = 0;
    uint16_t mouseEnabled = 0;
    uint16_t showCommands = 0;
    uint16_t receiveBell = 0;
    uint16_t honorific = 0;
    uint16_t messageRecording = 0;
    uint16_t autoRegister = 0;
    uint16_t monochromeScreen = 0;
    uint16_t letterSelection = 0;
    uint16_t fepControl = 0;
    SjisText<80> logDirectory;
    SjisText<80> selectionFile;
    SjisText<80> handlePatternList;
    SjisText<20> HandlePattern;
    uint16_t handlePatternIndex = 0;
    uint16_t timeMode = 0;
    uint16_t echoSetting = 0;
    uint16_t backlogLines = 0;
    uint16_t highlightOwnAddressed = 0;
    uint16_t sendOnSelect = 0;
    // The file image the fields were read from (all zero for a reset record):
    // the source of the reserved bytes and of unchanged string buffers.
    EnvironmentImage storedImage{};
};

// The settings of this run.
inline constinit EnvironmentSettings EnvironmentRecord;

// The meanings of the settings of three values, in the numbers the record
// stores (the settings menu sets them from the item chosen).
enum class ReceiveBell : uint16_t { Never, EveryRemark, NewcomersOnly };
enum class MessageRecording : uint16_t { Nothing, AllButCommandOutput, Everything };
inline ReceiveBell receiveBellSetting() {
    return static_cast<ReceiveBell>(EnvironmentRecord.receiveBell);
}
inline MessageRecording messageRecordingSetting() {
    return static_cast<MessageRecording>(EnvironmentRecord.messageRecording);
}
// Directory of CHAT.ENV and CHAT.MES, with a trailing "/".
inline constinit ShortText EnvironmentDirectory;
// Set by /I or an unreadable CHAT.ENV: the record starts from its defaults.
inline uint16_t ResetEnvironment = 0;
// Set once the defaults of a reset record were filled in; a reset record
// without them is never saved.
inline uint16_t EnvironmentDefaultsApplied = 0;
// Set when another program uses the same environment directory (it holds the
// lock on CHAT.ENV): this one saves neither CHAT.ENV nor CHAT.MES, so that
// neither program's settings or messages overwrite the other's.
inline uint16_t EnvironmentInUse = 0;
// Why the last save of CHAT.ENV / CHAT.MES failed: the file and the system's
// reason; empty after a save that worked. Reported once the terminal is back.
inline std::string EnvironmentSaveFailure;
inline std::string MessagesSaveFailure;

// The record that a 512-byte image holds; damaged strings read as empty.
EnvironmentSettings decodeEnvironment(const EnvironmentImage& image);
// The 512-byte image of a record.
EnvironmentImage encodeEnvironment(const EnvironmentSettings& record);
// The defaults of a reset record (serialPort from /I).
void fillEnvironmentDefaults(EnvironmentSettings& record, uint16_t port);

// Reads CHAT.ENV from the environment directory, or zeroes a record to reset.
void loadEnvironment();
// Fills in the defaults of a reset record and announces it; announces too
// that another program uses the settings.
void applyEnvironmentDefaults();
// Writes the record back to CHAT.ENV at shutdown.
void saveEnvironment();
// The file and the system's reason of a failed save, as one text.
std::string saveFailureReason(std::string_view path);

} // namespace chat3
