// The key definition file CHAT3.KEY. The program has no built-in bindings:
// every key that runs a function and every label text comes from this file,
// read once at start-up; any line it cannot understand stops the program.
#include "app/key_definitions.h"

#include "app/file_locations.h"
#include "app/key_dispatch.h"
#include "app/main_loop.h"
#include "screen/screen_map.h"
#include "services/service_layer.h"

#include <optional>
#include <string>

namespace chat3 {

namespace {

// Turns each line of the key file into a table entry: the key's name gives an index, the number
// after it the function stored there, and for F1 to F20 a third word gives the label. Control keys
// depend on the lines before them, since KeyFunctionTable and PrefixKeys record which are taken,
// so the tables must be cleared before the first line. The dispatcher later computes the same
// indices from key codes, and both sides must agree.
constexpr std::size_t KeyNameLimit = 10;
constexpr int ExitFunction = 45;

// Indices of the named keys, by the first two letters of their names.
struct NamedKey {
    std::string_view prefix;
    int index;
};
// These match handleKey: Page Up arrives as 0x8855, and 0x8855 - 0x8854 + 20 is 21.
constexpr NamedKey NamedKeys[] = {{"UP", 21}, {"DO", 22}, {"HE", 23}, {"HO", 24}, {"CL", 25},
                                  {"IN", 26}, {"DE", 27}, {"DU", 28}, {"EN", 29}};

// Index of a two-key sequence: control key `first`, then a key of code `second`.
int sequenceIndex(int first, int second) {
    // A control key that already runs a function alone cannot also start a sequence.
    if ((KeyFunctionTable[30 + first] & 0x7F) != 0) return 0;
    // Finds the key's own slot or the first free one; 0 can mark a free slot because control codes
    // start at 1.
    std::size_t slot = 0;
    while (slot < PrefixKeys.size() && PrefixKeys[slot] != first && PrefixKeys[slot] != 0) ++slot;
    if (slot == PrefixKeys.size()) return 0;
    PrefixKeys[slot] = static_cast<uint16_t>(first);
    KeyFunctionTable[30 + first] = PrefixMark;
    return PrefixOffsets[slot] + second;
}

// "^XC" gives 24 and 3. Both codes are checked before sequenceIndex claims a slot.
int caretIndex(std::string_view rest) {
    if (rest.empty()) return 0;
    int first = controlCode(sjis::codeAt(rest, 0));
    if (first == 0) return 0;
    std::size_t secondAt = sjis::charLength(rest, 0);
    if (secondAt >= rest.size()) {
        int index = 30 + first;
        return KeyFunctionTable[index] != 0 ? 0 : index;
    }
    int second = controlCode(sjis::codeAt(rest, secondAt));
    if (second == 0) return 0;
    return sequenceIndex(first, second);
}

} // namespace

int controlCode(uint16_t character) {
    if (character > 0xFF) return 0;
    // Folds case: "C" (0x43) and "c" (0x63) both become 99, hence 3. runPrefixSequence repeats
    // this sum.
    int value = character | 0x60;
    return value >= 97 && value <= 127 ? value - 96 : 0;
}

// F11 to F20 are the shifted F1 to F10.
int resolveKeyName(std::string_view keyName) {
    if (keyName.empty() || keyName.size() > KeyNameLimit) return 0;
    std::string name = sjis::upperAscii(keyName);
    if (name[0] == 'F') {
        std::optional<long> number = sjis::parseNumber(std::string_view(name).substr(1));
        return number && *number >= 1 && *number <= 20 ? static_cast<int>(*number) : 0;
    }
    if (name[0] == '^') return caretIndex(std::string_view(keyName).substr(1));
    for (const NamedKey& key : NamedKeys)
        if (name.starts_with(key.prefix)) return key.index;
    return 0;
}

SjisText<6> centreLabel(std::string_view field) {
    field = field.substr(0, field.find(';'));
    SjisText<6> text;
    for (std::size_t at = 0; at < field.size(); at += sjis::charLength(field, at))
        text.append(field.substr(at, sjis::charLength(field, at)));
    // "END" gets one blank before it and two after.
    std::string centred((6 - text.size()) / 2, ' ');
    centred += text.view();
    centred.resize(6, ' ');
    return SjisText<6>(centred);
}

bool applyKeyDefinitionLine(std::string_view line) {
    std::string_view rest = sjis::trimLeft(line);
    if (rest.empty() || rest[0] == ';') return true;
    int index = resolveKeyName(sjis::takeWord(rest));
    if (index == 0) return false;
    std::optional<long> number = sjis::parseNumber(sjis::takeWord(rest));
    if (number && *number < 0) return false;
    // A missing number or one above FunctionCount leaves the key without a function, yet the line
    // is accepted.
    KeyFunctionTable[index] =
        number && *number <= FunctionCount ? static_cast<uint8_t>(*number) : 0;
    if (index <= 20) labelText[index] = centreLabel(sjis::takeWord(rest));
    return true;
}

// A leftover prefix slot would make handleKey wait for a second key.
void clearKeyDefinitions() {
    KeyFunctionTable.fill(0);
    PrefixKeys.fill(0);
}

} // namespace chat3

namespace chat3 {

void loadKeyDefinitions() {
    clearKeyDefinitions();
    services::FileHandle handle;
    services::openFile(handle, programFile("CHAT3.KEY"), 0);
    if (!handle.open) fatalError(sjis::fromUtf8("キー定義ファイルが有りません。"));
    while (true) {
        services::LineText line = services::readLine(handle);
        if (!applyKeyDefinitionLine(line)) {
            services::closeFile(handle);
            fatalError(line.str() + sjis::fromUtf8("：キー定義に誤りがあります。"));
        }
        if (services::atEndOfFile(handle)) break;
    }
    services::closeFile(handle);
    // Sequences count too, as the search covers the whole table.
    for (int index = 1; index <= KeyTableSize; ++index)
        if (KeyFunctionTable[index] == ExitFunction) return;
    fatalError(sjis::fromUtf8("終了（機能４５）を割り付けてください。"));
}

} // namespace chat3
