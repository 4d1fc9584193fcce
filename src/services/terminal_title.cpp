// The window title. xterm and the terminals that follow it keep a stack of
// titles (CSI 22 t pushes, CSI 23 t pops), so the user's own title comes back
// without the program ever having to read it.
#include "services/terminal_title.h"

#include "services/terminal.h"

#include <curses.h>
#include <term.h>

#include <string>

namespace chat3::services {

namespace {

bool Managed = false; // the title stack holds the user's title
bool Shown = false;   // the terminal shows the program's title
std::string Wanted;
std::string ShownTitle;

bool capabilityString(const char* name, std::string& value) {
    const char* text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<const char*>(-1) || *text == 0) return false;
    value = text;
    return true;
}

// The bytes that set the title. Where terminfo gives the status-line strings
// they are used; a terminal that only says XT takes xterm's OSC 2, ended
// with ST rather than BEL so that no bell byte goes out with a title.
std::string titleSequence(std::string_view title) {
    std::string start;
    std::string end;
    if (capabilityString("tsl", start)) {
        const char* expanded = tiparm(start.c_str(), 0);
        if (expanded != nullptr) start = expanded;
        if (!capabilityString("fsl", end)) end = "\x07";
    } else {
        start = "\x1b]2;";
        end = "\x1b\\";
    }
    return start + std::string(title) + end;
}

} // namespace

bool terminalTakesTitle() {
    if (!terminalActive()) return false;
    std::string ignored;
    return capabilityString("tsl", ignored) || tigetflag("XT") > 0;
}

void startTerminalTitle(std::string_view title) {
    if (Managed || !terminalTakesTitle()) return;
    Managed = true;
    Wanted = title;
    resumeTerminalTitle();
}

void setTerminalTitle(std::string_view title) {
    if (Managed) Wanted = title;
}

void writePendingTitle() {
    if (!Managed || (Shown && ShownTitle == Wanted)) return;
    if (!Shown) writeTerminalControl("\x1b[22t");
    writeTerminalControl(titleSequence(Wanted));
    ShownTitle = Wanted;
    Shown = true;
}

void suspendTerminalTitle() {
    if (!Shown) return;
    writeTerminalControl("\x1b[23t");
    Shown = false;
}

void resumeTerminalTitle() {
    // The push and the first title go out with the next frame.
    Shown = false;
}

} // namespace chat3::services
