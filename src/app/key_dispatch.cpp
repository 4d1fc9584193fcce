// The numbered functions and the way a key reaches one: a key code becomes a
// table index (PF keys by the shift state, control keys, prefix sequences),
// the index gives a function number, and the number runs according to the
// input mode. Which key carries which number is data from the key file.
#include "app/key_dispatch.h"

#include "app/environment.h"
#include "app/file_locations.h"
#include "logging/exit_confirmation.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "logging/serial_setup.h"
#include "logging/settings_menu.h"
#include "screen/back_scroll.h"
#include "screen/canned_messages.h"
#include "screen/handle_completion.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/key_codes.h"
#include "services/service_layer.h"
#include "traffic/attention.h"
#include "traffic/text_view.h"
#include "traffic/user_list.h"
#include "windows/highlighting.h"
#include "windows/window_menus.h"
#include "windows/window_registry.h"

#include <algorithm>

namespace chat3 {

namespace {

constexpr int PrefixWaitMilliseconds = 5000;
constexpr int CompletionFunction = 49;

// The assignment table the key translation had before the program gave it
// its own, put back at shutdown and around shell commands.
services::KeyAssignmentTable PreviousKeyAssignments{};
bool KeyAssignmentsSaved = false;

void editorFunction(int function) {
    runEditorFunction(function);
}
void viewFunction(int function) {
    if (viewMode == OpenView::TextFile)
        textViewFunction(function);
    else
        backScrollFunction(function);
}
void layoutOperation(int function) {
    layoutFunction(function);
}
void noAction(int) {}
template <void (*Operation)()> void run(int) {
    Operation();
}

} // namespace

constexpr std::array<KeyFunction, FunctionCount> KeyFunctions = {{
    {1, "cursor right", editorFunction},
    {2, "cursor left", editorFunction},
    {3, "other input row", editorFunction},
    {4, "other input row", editorFunction},
    {5, "end the line", editorFunction},
    {6, "delete at cursor", editorFunction},
    {7, "start of line", editorFunction},
    {8, "end of line", editorFunction},
    {9, "delete to end", editorFunction},
    {10, "delete to start", editorFunction},
    {11, "clear the line", editorFunction},
    {12, "undo", editorFunction},
    {13, "escape", editorFunction},
    {14, "view a text file", run<openFileView>},
    {15, "send the viewed file", run<sendViewedFile>},
    {16, "view to one end", viewFunction},
    {17, "view to the other end", viewFunction},
    {18, "view one line back", viewFunction},
    {19, "view one line forward", viewFunction},
    {20, "search the view", viewFunction},
    {21, "quote the top line", viewFunction},
    {22, "close the view", viewFunction},
    {23, "highlight menu", run<highlightMenu>},
    {24, "member selection", run<selectMemberIntoLine>},
    {25, "member options", run<memberOptionsMenu>},
    {26, "selection file line", run<chooseSelectionLine>},
    {27, "store canned message", run<storeCannedMessage>},
    {28, "choose canned message", run<chooseCannedMessage>},
    {29, "help", run<showHelp>},
    {30, "shell command", run<runDosCommand>},
    {31, "user list", run<userListCommand>},
    {32, "ID commands", run<idCommand>},
    {33, "no action", noAction},
    {34, "no action", noAction},
    {35, "no action", noAction},
    {36, "settings menu", run<settingsMenu>},
    {37, "single window", layoutOperation},
    {38, "seven windows", layoutOperation},
    {39, "five windows", layoutOperation},
    {40, "three windows", layoutOperation},
    {41, "two windows", layoutOperation},
    {42, "automatic registration", layoutOperation},
    {43, "top window", run<moveSlotToFront>},
    {44, "window members", run<windowMenu>},
    {45, "exit", run<confirmExit>},
    {46, "other input line", editorFunction},
    {47, "reconnect the line", run<reconnectLine>},
    {48, "addressed remarks", run<addressedRemarksList>},
    {49, "complete a handle", run<completeHandle>},
}};

namespace {

consteval bool functionTableComplete() {
    for (std::size_t i = 0; i < KeyFunctions.size(); ++i)
        if (KeyFunctions[i].number != static_cast<int>(i) + 1) return false;
    return true;
}
static_assert(functionTableComplete(), "every function 1..49, in order");

// Waits for the second key of a sequence started by prefix slot `slot`.
void runPrefixSequence(std::size_t slot, uint16_t prefix) {
    bool fep = EnvironmentRecord.fepControl != 0;
    if (fep) services::inputMethodOff();
    services::RowImage savedRow;
    services::saveScreenRow(InputRow2, savedRow);
    uint8_t attribute = services::CurrentAttribute;
    services::useNormal();
    services::setPrintPosition(InputRow2, 1);
    services::printText(std::string{'^', static_cast<char>(prefix + 64)});
    services::setAttribute(attribute);
    services::LastKey = 0;
    // Nothing else is serviced meanwhile: received bytes wait in the ring.
    services::startCountdown(PrefixWaitMilliseconds);
    uint16_t second = 0;
    // A closed terminal or a SIGTERM ends the wait: the program is to end.
    while (!services::countdownExpired() && !services::terminationRequested()) {
        if (services::pollKey()) {
            second = services::LastKey;
            break;
        }
        // A key ends the wait at once; otherwise it sleeps until the
        // countdown runs down, not a tick at a time.
        services::waitForEvent(static_cast<int>(std::min(services::countdownLeft(), 1000L)));
    }
    services::LastKey = 0;
    services::restoreScreenRow(savedRow, InputRow2);
    if (fep) services::inputMethodOn();
    if (second == 0 || second > 0xFF) return;
    int value = second | 0x60;
    if (value < 97 || value > 127) return;
    dispatchIndex(PrefixOffsets[slot] + value - 96);
}

} // namespace

void handleKey() {
    uint16_t key = services::LastKey;
    if (key == 0) return;
    if (key < 32) {
        for (std::size_t slot = 0; slot < PrefixKeys.size(); ++slot)
            if (PrefixKeys[slot] == key) return runPrefixSequence(slot, key);
        return dispatchIndex(30 + key);
    }
    if (key > keys::PfBase && key < keys::NamedBase + 1) {
        // The modifiers arrive with the key itself, so the shift state is
        // brought up to date before it decides between PF1 and PF11.
        updateShiftState();
        int index = key - keys::PfBase + (shiftState ? 10 : 0);
        if (index <= 20) dispatchIndex(index);
        return;
    }
    if (key > keys::NamedBase && key <= keys::LastNamed) dispatchIndex(key - keys::NamedBase + 20);
}

void dispatchIndex(int index) {
    if (index < 1 || index > KeyTableSize) return;
    int function = KeyFunctionTable[index] & 0x7F;
    if (function == 0 || function > FunctionCount) return;
    // Completion belongs to the input line; in a field or a list the key
    // (TAB in the default key file) keeps its own meaning.
    if (function == CompletionFunction && InputMode != InputTarget::MainLine) return;
    switch (InputMode) {
    case InputTarget::MainLine: runFunction(function); break;
    case InputTarget::DialogueField:
        // A dialogue field edits like the input line but has one row and
        // no second line, so 3, 4 and 46 mean nothing there.
        if (function <= 13 && function != 3 && function != 4) runEditorFunction(function);
        break;
    case InputTarget::PopupList:
        if (function <= 5 || function == 12) runListFunction(function);
        break;
    }
    services::LastKey = 0;
}

namespace {

// The functions that take the input line elsewhere or put their own text into
// it: the search text (20), a quote (21), an address tag or ID command (24,
// 32), a canned message kept in CHAT.MES in the clear (27), a shell command
// shown and run (30). A password being typed goes nowhere but the host.
bool takesTheLineElsewhere(int function) {
    switch (function) {
    case 20:
    case 21:
    case 24:
    case 27:
    case 30:
    case 32: return true;
    default: return false;
    }
}

} // namespace

void runFunction(int function) {
    if (function < 1 || function > FunctionCount) return;
    if (takesTheLineElsewhere(function) && inputLineSecret()) {
        services::consoleBeep();
        return;
    }
    const KeyFunction& entry = KeyFunctions[function - 1];
    entry.operation(entry.number);
}

int keyOfFunction(int function) {
    for (int index = 1; index <= 20; ++index)
        if (KeyFunctionTable[index] == function) return index;
    return 0;
}

std::string keyRegistrationList() {
    std::string list;
    auto add = [&list](std::string_view name, std::string_view value) {
        if (!list.empty()) list += ' ';
        list += name;
        list += '-';
        list += value;
    };
    for (int n = 1; n <= 20; ++n) add("PF" + std::to_string(n), sjis::encode(keys::pf(n)));
    add("CSUP", sjis::encode(keys::CursorUp));
    add("CSDOW", sjis::encode(keys::CursorDown));
    add("CSLEF", sjis::encode(keys::CursorLeft));
    add("CSRIG", sjis::encode(keys::CursorRight));
    add("END", sjis::encode(keys::End));
    add("PGUP", sjis::encode(keys::PageUp));
    add("PGDOW", sjis::encode(keys::PageDown));
    add("HOME", sjis::encode(keys::Home));
    add("INS", sjis::encode(keys::Insert));
    add("DEL", sjis::encode(keys::Delete));
    return list;
}

void registerKeyNames() {
    if (!KeyAssignmentsSaved) {
        services::saveKeyAssignments(PreviousKeyAssignments);
        KeyAssignmentsSaved = true;
    }
    services::assignKeys(keyRegistrationList());
}

void restoreKeyNames() {
    if (KeyAssignmentsSaved) services::restoreKeyAssignments(PreviousKeyAssignments);
}

void runDosCommand() {
    hidePointer();
    if (viewMode == OpenView::TextFile) textViewFunction(22);
    closeLog();
    saveMessages();
    saveRows(1, services::ScreenRows);
    bool fep = EnvironmentRecord.fepControl != 0;
    if (fep) services::inputMethodOff();
    restoreKeyNames();
    restoreDiskErrorHandler();
    services::CellPosition cursor = services::getCursor();

    InputText line = currentInputText();
    services::consoleClear();
    services::consoleWrite(services::currentDirectory() + ">" + line.str());
    services::consoleNewline();
    int ran = services::runCommand(line);
    // Keys typed while the command ran are dropped before the prompt shows:
    // dropping them after it would also lose a key pressed at once.
    services::discardTypedKeys();
    if (ran < 0 && services::errorPending()) {
        services::consoleWrite(services::ServiceErrorText);
        services::consoleNewline();
    }
    services::consoleNewline();
    services::consoleWrite(sjis::fromUtf8("なにかキーを押してください:"));
    // runCommand put the full-screen mode back; the prompt above left it
    // again, so the key is awaited on the normal screen.
    while (!services::pollKey()) {
        if (services::terminationRequested()) break;
        services::waitForEvent(1000);
    }
    services::LastKey = 0;
    services::resumeTerminal();

    services::placeCursor(cursor.row, cursor.column);
    installDiskErrorHandler();
    registerKeyNames();
    if (fep) services::inputMethodOn();
    restoreRows();
    loadSelectionFile();
    loadMessages();
    if (EnvironmentRecord.messageRecording) openLog(0);
    showPointer();
}

} // namespace chat3
