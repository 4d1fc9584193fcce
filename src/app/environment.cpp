// The settings record and its 512-byte file image CHAT.ENV. Decoding never
// trusts the file: a string whose length or offset does not fit its buffer
// reads as empty, so a damaged file cannot reach past a field. The lock on
// CHAT.ENV keeps a second program on the same directory from saving over
// the first one's settings.
#include "app/environment.h"

#include "app/command_line.h"
#include "app/file_locations.h"
#include "app/main_loop.h"
#include "screen/screen_map.h"
#include "services/service_layer.h"

#include <string_view>

namespace chat3 {

namespace {

// Offsets of the fields in the file image.
constexpr std::size_t SerialPortAt = 0x000;
constexpr std::size_t LineSpeedAt = 0x002;
constexpr std::size_t MouseEnabledAt = 0x004;
constexpr std::size_t ShowCommandsAt = 0x006;
constexpr std::size_t ReceiveBellAt = 0x008;
constexpr std::size_t HonorificAt = 0x00A;
constexpr std::size_t MessageRecordingAt = 0x00C;
constexpr std::size_t AutoRegisterAt = 0x00E;
constexpr std::size_t MonochromeScreenAt = 0x010;
constexpr std::size_t LetterSelectionAt = 0x012;
constexpr std::size_t FepControlAt = 0x014;
constexpr std::size_t LogDirectoryAt = 0x016;
constexpr std::size_t SelectionFileAt = 0x06A;
constexpr std::size_t HandlePatternListAt = 0x0BE;
constexpr std::size_t HandlePatternAt = 0x112;
constexpr std::size_t HandlePatternIndexAt = 0x12A;
constexpr std::size_t TimeModeAt = 0x12C;
constexpr std::size_t EchoSettingAt = 0x12E;
constexpr std::size_t BacklogLinesAt = 0x130;
constexpr std::size_t HighlightOwnAddressedAt = 0x132;
constexpr std::size_t SendOnSelectAt = 0x1B5;

// Number of handle-delimiter patterns the list can hold.
constexpr uint16_t PatternSlots = 10;

uint16_t readWord(const EnvironmentImage& image, std::size_t at) {
    return static_cast<uint16_t>(image[at] | (image[at + 1] << 8));
}

void writeWord(EnvironmentImage& image, std::size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value & 0xFF);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A stored string: 16-bit length, 16-bit start offset, then the buffer.
// Returns false for a length or offset that does not fit the buffer.
template <std::size_t Capacity>
bool readString(const EnvironmentImage& image, std::size_t at, SjisText<Capacity>& text) {
    std::size_t length = readWord(image, at);
    std::size_t start = readWord(image, at + 2);
    text.clear();
    if (length > Capacity || start > Capacity || start + length > Capacity) return false;
    text.assign(
        std::string_view(reinterpret_cast<const char*>(image.data()) + at + 4 + start, length));
    return true;
}

// Writes a string that changed from offset 0; an unchanged string keeps its
// stored bytes (length, offset and the whole buffer) as they were read.
template <std::size_t Capacity>
void writeString(EnvironmentImage& image, std::size_t at, const SjisText<Capacity>& text) {
    SjisText<Capacity> stored;
    if (readString(image, at, stored) && stored == text) return;
    writeWord(image, at, static_cast<uint16_t>(text.size()));
    writeWord(image, at + 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) image[at + 4 + i] = text[i];
}

} // namespace

EnvironmentSettings decodeEnvironment(const EnvironmentImage& image) {
    EnvironmentSettings record;
    record.storedImage = image;
    record.serialPort = readWord(image, SerialPortAt);
    record.lineSpeed = readWord(image, LineSpeedAt);
    record.mouseEnabled = readWord(image, MouseEnabledAt);
    record.showCommands = readWord(image, ShowCommandsAt);
    record.receiveBell = readWord(image, ReceiveBellAt);
    record.honorific = readWord(image, HonorificAt);
    record.messageRecording = readWord(image, MessageRecordingAt);
    record.autoRegister = readWord(image, AutoRegisterAt);
    record.monochromeScreen = readWord(image, MonochromeScreenAt);
    record.letterSelection = readWord(image, LetterSelectionAt);
    record.fepControl = readWord(image, FepControlAt);
    readString(image, LogDirectoryAt, record.logDirectory);
    readString(image, SelectionFileAt, record.selectionFile);
    readString(image, HandlePatternListAt, record.handlePatternList);
    readString(image, HandlePatternAt, record.HandlePattern);
    record.handlePatternIndex = readWord(image, HandlePatternIndexAt);
    // An index outside the table of patterns can only come from a damaged
    // file; it selects the first pattern.
    if (record.handlePatternIndex == 0 || record.handlePatternIndex > PatternSlots)
        record.handlePatternIndex = 1;
    record.timeMode = readWord(image, TimeModeAt);
    record.echoSetting = readWord(image, EchoSettingAt);
    record.backlogLines = readWord(image, BacklogLinesAt);
    record.highlightOwnAddressed = readWord(image, HighlightOwnAddressedAt);
    record.sendOnSelect = readWord(image, SendOnSelectAt);
    return record;
}

EnvironmentImage encodeEnvironment(const EnvironmentSettings& record) {
    EnvironmentImage image = record.storedImage;
    writeWord(image, SerialPortAt, record.serialPort);
    writeWord(image, LineSpeedAt, record.lineSpeed);
    writeWord(image, MouseEnabledAt, record.mouseEnabled);
    writeWord(image, ShowCommandsAt, record.showCommands);
    writeWord(image, ReceiveBellAt, record.receiveBell);
    writeWord(image, HonorificAt, record.honorific);
    writeWord(image, MessageRecordingAt, record.messageRecording);
    writeWord(image, AutoRegisterAt, record.autoRegister);
    writeWord(image, MonochromeScreenAt, record.monochromeScreen);
    writeWord(image, LetterSelectionAt, record.letterSelection);
    writeWord(image, FepControlAt, record.fepControl);
    writeString(image, LogDirectoryAt, record.logDirectory);
    writeString(image, SelectionFileAt, record.selectionFile);
    writeString(image, HandlePatternListAt, record.handlePatternList);
    writeString(image, HandlePatternAt, record.HandlePattern);
    writeWord(image, HandlePatternIndexAt, record.handlePatternIndex);
    writeWord(image, TimeModeAt, record.timeMode);
    writeWord(image, EchoSettingAt, record.echoSetting);
    writeWord(image, BacklogLinesAt, record.backlogLines);
    writeWord(image, HighlightOwnAddressedAt, record.highlightOwnAddressed);
    writeWord(image, SendOnSelectAt, record.sendOnSelect);
    return image;
}

void fillEnvironmentDefaults(EnvironmentSettings& record, uint16_t port) {
    record.serialPort = port;
    record.lineSpeed = 0;
    record.mouseEnabled = 0;
    record.showCommands = 1;
    record.receiveBell = 2;
    record.honorific = 1;
    record.messageRecording = 2;
    record.autoRegister = 1;
    record.monochromeScreen = 1;
    record.letterSelection = 0;
    record.fepControl = 0;
    record.logDirectory = defaultLogDirectory();
    record.selectionFile = joinTexts(ProgramDirectory, "CHAT.SEL");
    record.handlePatternList.assign(sjis::fromUtf8("(,) [::] ～<>"));
    record.HandlePattern.clear();
    record.handlePatternIndex = 2;
    record.timeMode = 3;
    record.echoSetting = 1;
    record.backlogLines = 200;
    record.highlightOwnAddressed = 1;
    record.sendOnSelect = 0;
}

} // namespace chat3

namespace chat3 {

namespace {

ShortText environmentPath() {
    return joinTexts(EnvironmentDirectory, "CHAT.ENV");
}

// Set when this program made CHAT.ENV only to hold its lock.
bool CreatedForLock = false;

// Reads the whole image; a file that is missing, unreadable or shorter than
// the record counts as unreadable.
bool readEnvironmentFile(EnvironmentImage& image) {
    services::FileHandle handle;
    services::openFile(handle, environmentPath(), 0);
    if (!handle.open) return false;
    std::size_t count = services::readBlock(handle, image);
    services::closeFile(handle);
    return count == image.size();
}

// One program per environment directory: the first one holds the lock on
// CHAT.ENV (making an empty file when there is none yet) until it ends.
void lockEnvironment() {
    CreatedForLock = !services::regularFileExists(environmentPath());
    int locked = services::lockFile(environmentPath());
    EnvironmentInUse = locked == 0 ? 1 : 0;
    if (locked != 1) CreatedForLock = false;
}

// An empty CHAT.ENV made for the lock goes again when nothing was saved into
// it, so that a start that failed leaves the directory as it found it.
void removeLockFile() {
    if (!CreatedForLock) return;
    CreatedForLock = false;
    services::FileHandle handle;
    services::openFile(handle, environmentPath(), 0);
    if (!handle.open) return services::clearError();
    uint8_t byte = 0;
    bool empty = services::readBlock(handle, &byte, 1) == 0;
    services::closeFile(handle);
    if (empty) services::deleteFile(environmentPath());
    services::clearError();
}

} // namespace

std::string saveFailureReason(std::string_view path) {
    std::string reason(path);
    std::string system = services::serviceErrorReason();
    reason += sjis::fromUtf8("：");
    reason += system.empty() ? std::string(services::ServiceErrorText.view()) : system;
    return reason;
}

void loadEnvironment() {
    if (EnvironmentLoaded) return;
    lockEnvironment();
    EnvironmentImage image{};
    if (!ResetEnvironment && readEnvironmentFile(image)) {
        EnvironmentRecord = decodeEnvironment(image);
    } else {
        ResetEnvironment = 1;
        EnvironmentRecord = EnvironmentSettings{};
    }
    services::clearError();
    EnvironmentDefaultsApplied = 0;
    EnvironmentLoaded = 1;
}

void applyEnvironmentDefaults() {
    if (EnvironmentInUse) showAlert(sjis::fromUtf8("環境ファイルは他のchat3が使用中です"));
    if (!ResetEnvironment) return;
    fillEnvironmentDefaults(EnvironmentRecord, OptionValues.port);
    EnvironmentDefaultsApplied = 1;
    showAlert(sjis::fromUtf8("環境を初期化しました"));
}

void saveEnvironment() {
    if (!EnvironmentLoaded) return;
    EnvironmentLoaded = 0;
    EnvironmentSaveFailure.clear();
    // A reset record whose defaults were never filled in (the program ended
    // before that step) is all zeros; writing it would destroy the settings.
    // The settings of another program that holds the directory stay its own.
    if ((ResetEnvironment && !EnvironmentDefaultsApplied) || EnvironmentInUse) {
        removeLockFile();
        return;
    }
    services::FileHandle handle;
    services::clearError();
    services::openNextReadWrite();
    services::openFile(handle, environmentPath(), 0);
    // Creating does not write into what is not a regular file either.
    if (!handle.open) {
        services::clearError();
        services::createFile(handle, environmentPath(), 0);
    }
    if (!handle.open) {
        EnvironmentSaveFailure = saveFailureReason(environmentPath());
        return;
    }
    EnvironmentImage image = encodeEnvironment(EnvironmentRecord);
    std::size_t written = services::writeBlock(handle, image);
    bool writeFailed = written != image.size() || handle.writeError || handle.diskFull;
    if (writeFailed) EnvironmentSaveFailure = saveFailureReason(environmentPath());
    services::closeFile(handle);
    if (!writeFailed && services::errorPending())
        EnvironmentSaveFailure = saveFailureReason(environmentPath());
    CreatedForLock = false;
    services::unlockFile();
}

} // namespace chat3
