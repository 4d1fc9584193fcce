// Sessions of the real program, generated from a source of choices and run in
// process: the main loop and every dialogue it opens read keys from a pipe as
// the terminal sends them, host lines come over a socket that is the line, the
// clock moves only when the session says so, and the terminal is a
// pseudo-terminal whose output libvterm replays. After every frame the
// terminal must show the screen memory cell for cell, with the cursor where
// the memory has it. The seeded test and the fuzz target share this driver.
#pragma once

#include "app/command_line.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app/key_definitions.h"
#include "app/key_dispatch.h"
#include "app/main_loop.h"
#include "logging/log_file.h"
#include "logging/member_options.h"
#include "logging/serial_setup.h"
#include "screen/back_scroll.h"
#include "screen/canned_messages.h"
#include "screen/input_line.h"
#include "screen/mouse_control.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/ambiguous_width.h"
#include "services/file_services.h"
#include "services/keyboard.h"
#include "services/layer.h"
#include "services/layer_internal.h"
#include "services/screen_services.h"
#include "services/serial_line.h"
#include "services/session_seams.h"
#include "services/terminal.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "traffic/send_path.h"
#include "traffic/text_view.h"
#include "windows/window_registry.h"

#include "support/chat_state_reset.h"
#include "support/temporary_directory.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace chat3::testing_support {

// Where the choices of a session come from: a seeded generator, or the bytes
// of a fuzz input (which end the session when they run out).
struct SessionChoices {
    // When set, the generator wins: pick() leaves data, size and at alone and exhausted() stays
    // false, so only the event count or a failure ends the session.
    std::mt19937* random = nullptr;
    const uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;

    bool exhausted() const { return random == nullptr && at >= size; }
    // Returns a choice below count. Counts of 0 and 1 use up no input. Fuzz input gives one byte
    // per choice, or two with the high byte first when count is above 256: bytes 0x01 0x2C with a
    // count of 1000 give 300. Past the end the byte counts as 0, so an event already begun can
    // still finish with first choices; the session itself stops at the next turn().
    unsigned pick(unsigned count) {
        if (count <= 1) return 0;
        if (random != nullptr) return static_cast<unsigned>((*random)() % count);
        unsigned value = at < size ? data[at] : 0;
        ++at;
        if (count > 256 && at < size) value = value << 8 | data[at++];
        return value % count;
    }
    // True once in inCount on average. Because it tests for 0, it is also true whenever the fuzz
    // input has run out.
    bool chance(unsigned inCount) { return pick(inCount) == 0; }
};

// One key of the default key file, as an xterm sends it.
struct SessionKey {
    // Passed to typeBytes() as a C string, so a sequence cannot hold a NUL. A hex escape followed
    // by a letter from a to f has to be split, as in "\x18\x61": written "\x18a" it would be read
    // as one escape.
    const char* bytes;
    int function; // the function the default key file gives it
};

// The default key file's keys, all but the shell command (^XC), which would
// leave full-screen mode for a shell.
inline constexpr SessionKey SessionKeys[] = {
    {"\x1bOP", 24},     {"\x1bOQ", 28},     {"\x1bOR", 26},     {"\x1bOS", 18},
    {"\x1b[15~", 20},   {"\x1b[17~", 37},   {"\x1b[18~", 41},   {"\x1b[19~", 40},
    {"\x1b[20~", 39},   {"\x1b[21~", 38},   {"\x1b[1;2P", 25},  {"\x1b[1;2Q", 27},
    {"\x1b[1;2R", 14},  {"\x1b[1;2S", 15},  {"\x1b[15;2~", 23}, {"\x1b[17;2~", 44},
    {"\x1b[18;2~", 43}, {"\x1b[19;2~", 42}, {"\x1b[20;2~", 36}, {"\x1b[21;2~", 45},
    {"\x1c", 1},        {"\x1d", 2},        {"\x1e", 3},        {"\x1f", 4},
    {"\x06", 1},        {"\x02", 2},        {"\x10", 3},        {"\x0e", 4},
    {"\x04", 6},        {"\x01", 7},        {"\x05", 8},        {"\x0b", 9},
    {"\x15", 10},       {"\x19", 11},       {"\x1a", 12},       {"\x1b", 13},
    {"\x03", 45},       {"\x14", 46},       {"\x1b[5~", 18},    {"\x1b[6~", 19},
    {"\x1b[1~", 16},    {"\x1b[4~", 17},    {"\x1b[2~", 21},    {"\x1b[3~", 6},
    {"\x18h", 29},      {"\x18s", 36},      {"\x18u", 31},      {"\x18i", 32},
    {"\x18m", 25},      {"\x18w", 22},      {"\x18r", 47},      {"\x18\x61", 48},
    {"\t", 49},         {"\x1b[5;2~", 18},  {"\x1b[6;2~", 19},  {"\x1b[1;2H", 16},
    {"\x1b[1;2F", 17},
};
// The functions of the default key file the sessions can reach (all but 30).
inline const std::set<int>& sessionFunctions() {
    // Built on the first call and kept for the process. Several keys share a function, 18 for one,
    // and the set holds each number once.
    static const std::set<int> functions = [] {
        std::set<int> all;
        for (const SessionKey& key : SessionKeys) all.insert(key.function);
        return all;
    }();
    return functions;
}

// What sessions reached, over all sessions run in this process.
struct SessionCoverage {
    // turn() adds to this as it sends the key, and only while InputMode is the main line; keys
    // sent into a dialogue do not count.
    std::set<int> functions; // keys of these functions reached the main input line
    std::set<int> layouts;   // window layouts a frame showed
    std::set<int> viewModes; // 1: back-scroll view, 2: text view
    // Counted in checkFrame() after the size test, so frames on a terminal that is too small are
    // left out here, as they are from layouts and viewModes.
    int popupFrames = 0;     // frames drawn while a list or a field had the keys
    int narrowSizes = 0;     // frames drawn while the terminal was below 80 x 24
    int wideSessions = 0;
};

// Control runs from run() into the program's own main loop and comes back through two hooks:
// turn() whenever the program is about to sleep, and checkFrame() for a drawn frame. The session
// ends by an exception thrown from turn(), which unwinds the main loop and any dialogue open above
// it. The program's state is global and the hooks find the driver through Active, so only one
// session can run at a time, though a driver can run many in a row.
class SessionDriver {
public:
    // The program directory for the session's files: the default key file,
    // help and selection file of the build are copied there.
    explicit SessionDriver(std::string dataDirectory) : data_(std::move(dataDirectory)) {}
    // directory_ is empty if no session ever ran. The error code keeps a failed removal from
    // throwing out of the destructor.
    ~SessionDriver() {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    // A copy would share the temporary directory and the raw descriptors, and the first destructor
    // would delete the files under the other driver.
    SessionDriver(const SessionDriver&) = delete;
    SessionDriver& operator=(const SessionDriver&) = delete;

    // Runs one session; returns an empty text when every frame showed the
    // screen memory, otherwise what differed, where, and after which events.
    std::string run(SessionChoices& choices, SessionCoverage& coverage, int events) {
        choices_ = &choices;
        coverage_ = &coverage;
        eventsLeft_ = events;
        failure_.clear();
        history_.clear();
        // Has to be set before setUp() installs the hooks, since they are plain functions without
        // a captured driver.
        Active = this;
        setUp();
        try {
            runMainLoop();
            // The main loop returning by itself, for instance through a key that leaves the
            // program, is only noted in the history; it is no failure.
            note("the main loop ended");
        } catch (const SessionOver&) {
        } catch (const FatalMessage& fatal) {
            fail("fatal error: " + sjis::toUtf8(fatal.text));
        }
        // Cleared before the last frame is rendered: a SessionOver thrown from turn() here would
        // be outside the try block. The frame observer stays set, so that last frame is still
        // compared.
        services::setWaitTurn(nullptr);
        if (services::terminationRequested()) fail("the program was asked to end");
        // The frame the last event asked for.
        services::renderScreen();
        tearDown();
        Active = nullptr;
        // Read only after tearDown(), which can itself record a failure.
        if (failure_.empty()) return {};
        std::string events_;
        for (const std::string& event : history_) events_ += "  " + event + "\n";
        return failure_ + "\nlast events:\n" + events_;
    }

private:
    // Thrown by turn() from deep inside the program and caught only in run(); it carries nothing
    // because it marks a normal end.
    struct SessionOver {};
    // Owns a copy of the text, since the view handed to the trap may point to storage that is gone
    // once the stack has unwound.
    struct FatalMessage {
        std::string text;
    };
    // The driver whose session is running, null between sessions.
    static inline SessionDriver* Active = nullptr;

    // --- set-up and tear-down -------------------------------------------

    void copyFile(const std::string& name) {
        // data_ comes without a closing slash and directory_ with one. If the source cannot be
        // opened, the target is still created, empty.
        std::FILE* in = std::fopen((data_ + "/" + name).c_str(), "rb");
        std::FILE* out = std::fopen((directory_ + name).c_str(), "wb");
        if (in != nullptr && out != nullptr) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                std::fwrite(buffer, 1, n, out);
        }
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
    }

    // The order matters: the record's fields come before the calls that read them, the terminal
    // and the line are opened before anything is drawn, and the hooks go in last.
    void setUp() {
        // The directory is made by the first session and used again by later ones of this driver.
        if (directory_.empty()) {
            directory_ = makeTemporaryDirectory("chat3-session") + "/";
            // An empty result from makeTemporaryDirectory() becomes "/" here. Going on would write
            // into the root directory, and the destructor would try to remove it.
            if (directory_ == "/") std::abort();
            for (const char* name : {"CHAT3.KEY", "CHAT3.HLP", "CHAT.SEL"}) copyFile(name);
            // Something to view and to send from the file selector.
            std::FILE* text = std::fopen((directory_ + "NOTES.TXT").c_str(), "wb");
            if (text != nullptr) {
                std::fputs("first line\r\n\x82\xa0\x82\xa2\x81\x9c\x87\x40 wide\r\n"
                           "a line long enough to be cut into pieces by the view, "
                           "with more text after the eightieth column\r\n",
                           text);
                std::fclose(text);
            }
        }
        char here[4096];
        // tearDown() changes back to this directory, so a session leaves the test process where it
        // found it.
        startDirectory_ = getcwd(here, sizeof here) != nullptr ? here : "/tmp";
        [[maybe_unused]] int changed = chdir(directory_.c_str());
        // An earlier session of this driver may have saved these two files; left in place, they
        // would make the outcome depend on the sessions before it.
        std::remove((directory_ + "CHAT.ENV").c_str());
        std::remove((directory_ + "CHAT.MES").c_str());
        ProgramDirectory.assign(directory_);
        EnvironmentDirectory.assign(directory_);
        // Both traps turn a fatal error into an exception, so that run() can report it with the
        // recent events and go on to tearDown() with the process still alive.
        FatalErrorTrap = [](std::string_view message) { throw FatalMessage{std::string(message)}; };
        services::setServiceFatalTrap(
            [](std::string_view message) { throw FatalMessage{std::string(message)}; });

        // One session in three is wide. The variable and wide_ must say the same: replay() adds
        // fillers and compare() swaps frame characters according to wide_, so a renderer working
        // with the other width would fail the comparison.
        wide_ = choices_->chance(3);
        if (wide_) ++coverage_->wideSessions;
        setenv("CHAT3_AMBIGUOUS", wide_ ? "wide" : "narrow", 1);
        // An earlier session may have ended at another size; the pseudo-terminal and libvterm both
        // start from these two values.
        rows_ = 25;
        columns_ = 80;
        winsize size{static_cast<unsigned short>(rows_), static_cast<unsigned short>(columns_), 0,
                     0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
        // replay() reads until nothing is left. The program and the driver share one thread, so a
        // blocking read on an empty terminal would never return.
        fcntl(master_, F_SETFL, O_NONBLOCK);
        if (pipe(keys_) != 0) std::abort();
        // Non-blocking for the same reason: the reader of this pipe is the program in this very
        // thread, and a blocking write to a full pipe would wait for it for ever.
        fcntl(keys_[1], F_SETFL, O_NONBLOCK);
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, line_) != 0) std::abort();
        // This is the host's end, read by drainLine() until it is empty; line_[0] becomes the
        // program's line.
        fcntl(line_[1], F_SETFL, O_NONBLOCK);
        // The stream takes over keys_[0], so closing input_ closes the descriptor too. The output
        // stream gets a duplicate, which is why slave_ has a close of its own in tearDown().
        input_ = fdopen(keys_[0], "r");
        output_ = fdopen(dup(slave_), "w");
        vt_ = vterm_new(rows_, columns_);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        // Static because libvterm keeps the pointer to this table and does not copy it. The driver
        // is passed along as the user pointer and comes back as self.
        static VTermScreenCallbacks callbacks{};
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<SessionDriver*>(self)->cursorVisible_ = value->boolean;
            return 1;
        };
        // The end row is exclusive, as damaged() expects it. The columns are dropped, since rows
        // are compared whole.
        callbacks.damage = [](VTermRect rect, void* self) {
            static_cast<SessionDriver*>(self)->damaged(rect.start_row, rect.end_row);
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        // Marks every row as changed, so that copies in checked_ from an earlier session cannot
        // let a row of the new terminal pass uncompared.
        damaged(0, MostRows);
        vterm_screen_reset(screen_, 1);
        cursorVisible_ = true;
        sent_.clear();
        echoes_.clear();

        // The session starts at a random second of the minute 12:34: 12 * 3600 + 34 * 60 is 45240,
        // and a pick of 59 makes it 45299, or 12:34:59. From here time moves only through
        // advanceManualClock() in turn().
        services::useManualClock(1000000, 12 * 3600 + 34 * 60 + choices_->pick(60));
        services::resetScreenMemory();
        services::startTerminalOn(input_, output_, "xterm-256color");
        services::discardTypedKeys();

        // Defaults first, then the fields a session fixes or varies; the other way round the
        // defaults would overwrite them.
        fillEnvironmentDefaults(EnvironmentRecord, 0);
        EnvironmentRecord.mouseEnabled = 1;
        EnvironmentRecord.fepControl = 0;
        EnvironmentRecord.receiveBell = 0;
        EnvironmentRecord.echoSetting = 1;
        EnvironmentRecord.showCommands = 1;
        EnvironmentRecord.autoRegister = static_cast<uint16_t>(choices_->pick(2));
        EnvironmentRecord.highlightOwnAddressed = 1;
        EnvironmentRecord.monochromeScreen = static_cast<uint16_t>(choices_->pick(2));
        EnvironmentRecord.timeMode = static_cast<uint16_t>(2 + choices_->pick(2));
        EnvironmentRecord.messageRecording = 0;
        // Chosen before resetChatState(), which releases the old backlog and reserves a new one;
        // the same goes for the pattern list and index just below.
        EnvironmentRecord.backlogLines = choices_->chance(2) ? 25 : 200;
        EnvironmentRecord.handlePatternList.assign("(,) [::] \x81\x60<>");
        EnvironmentRecord.handlePatternIndex = 2;
        // The closing slash is cut off: "/tmp/a/" is stored as "/tmp/a".
        EnvironmentRecord.logDirectory.assign(directory_.substr(0, directory_.size() - 1));
        EnvironmentLoaded = 1;
        // From here to the colours, globals that an earlier session in this process may have left
        // changed go back to their starting values.
        OfflineMode = 0;
        LastSentLine.clear();
        OwnHandle.clear();
        LogOpen = 0;
        InputMode = InputTarget::MainLine;
        messageDepth = 0;
        saveActive = 0;
        lastClockSecond = 0xFFFFFFFF;
        // Comes before the optional applyMonochrome(), so each session starts from the colour
        // values whatever the last one chose.
        restoreColours();

        services::openLineOnDescriptor(line_[0], "tcp:session:1");
        loadMessages();
        reserveScreenSave();
        registerKeyNames();
        if (EnvironmentRecord.monochromeScreen) applyMonochrome();
        for (auto& label : labelText) label.clear();
        labelFlags.fill(0);
        labelText[ShiftLabel].assign("SHIFT");
        shiftState = 0;
        shiftLatch = 0;
        pressedLabel = 0;
        loadKeyDefinitions();
        drawLabels();
        startMouse();
        resetChatState();
        initInputLines();
        loadAddressNames();
        loadSelectionFile();
        hidePointer();
        startElapsedTime();
        redrawDisplayArea();
        echoTimeout = 5;
        showLayoutLabels();
        drawPrompt();
        refreshClock();

        // Installed last, so the drawing done during set-up is not compared or counted step by
        // step, and no event can happen before the main loop runs.
        services::setFrameObserver([] { Active->checkFrame(); });
        services::setWaitTurn([](int sleepMs) { return Active->turn(sleepMs); });
    }

    // The hooks go first: closing things may draw or wait, and turn() would then throw
    // SessionOver, which the handler here does not catch. The fatal traps stay until the closing
    // calls are done, because their FatalMessage is caught here.
    void tearDown() {
        services::setFrameObserver(nullptr);
        services::setWaitTurn(nullptr);
        try {
            drainLine();
            forgetTextView();
            viewMode = OpenView::None;
            if (LogOpen) closeLog();
            closeLine();
            stopMouse();
            releaseBacklog();
            releaseScreenSave();
            restoreKeyNames();
            services::closeAllFiles();
        } catch (const FatalMessage& fatal) {
            // An earlier failure of the session is kept, as fail() stores only the first.
            fail("fatal error at the end: " + sjis::toUtf8(fatal.text));
        }
        // The terminal is stopped while its two streams are still open; they are closed further
        // down.
        services::stopTerminal();
        services::useSystemClock();
        services::setServiceFatalTrap(nullptr);
        FatalErrorTrap = nullptr;
        restoreColours();
        InputMode = InputTarget::MainLine;
        messageDepth = 0;
        saveActive = 0;
        // These globals outlive the session, and a request to exit left standing would carry over
        // into the next one.
        ExitRequested = 0;
        unsetenv("CHAT3_AMBIGUOUS");
        std::fclose(input_);
        std::fclose(output_);
        close(keys_[1]);
        close(slave_);
        close(master_);
        close(line_[1]);
        // Frees the screen layer as well, so screen_ is not valid again until the next setUp().
        vterm_free(vt_);
        [[maybe_unused]] int changed = chdir(startDirectory_.c_str());
    }

    // expectedColour() and compare() read these values back: 0x22 is colour 2 shown plainly, while
    // 0x20 is the same colour in reverse, because its low three bits are 0.
    static void restoreColours() {
        services::GreenAttribute = 0x22;
        services::CyanAttribute = 0x33;
        services::YellowAttribute = 0x66;
        services::GreenEmphasis = 0x20;
        services::CyanEmphasis = 0x30;
        services::YellowEmphasis = 0x60;
    }

    // --- the events -------------------------------------------------------

    void note(std::string event) {
        // Tracing is on as soon as the variable exists, whatever it holds. Events go out as they
        // happen, which helps when a session crashes before run() can return its history.
        if (std::getenv("CHAT3_SESSION_TRACE")) std::fprintf(stderr, "event %s\n", event.c_str());
        history_.push_back(std::move(event));
        // Keeps the twelve latest events, oldest first.
        if (history_.size() > 12) history_.erase(history_.begin());
    }

    // The first failure wins, since later differences tend to follow from it. The next turn() then
    // ends the session.
    void fail(const std::string& what) {
        if (failure_.empty()) failure_ = what;
    }

    void typeBytes(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A write may take only part of the bytes, so the loop carries on from where it
            // stopped. When the pipe takes no more, the rest of the text is dropped.
            ssize_t n = write(keys_[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) break; // a full pipe: the program has keys enough
            at += static_cast<std::size_t>(n);
        }
    }

    void hostBytes(std::string_view bytes) {
        // What the socket does not take is lost, which no check minds: frames are compared with
        // the screen memory, not with what the host sent.
        [[maybe_unused]] ssize_t n = write(line_[1], bytes.data(), bytes.size());
    }

    // What the program sent: each line it ended with CR can come back as
    // the host's echo.
    void drainLine() {
        // Called at the start of each turn, so a line the user has just sent can already be echoed
        // by that turn's event. sent_ lives between calls and joins a line that arrives in pieces.
        char buffer[4096];
        for (;;) {
            ssize_t n = read(line_[1], buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\r') {
                    echoes_.push_back(sent_);
                    // At most four lines wait for their echo; a fifth pushes out the oldest.
                    if (echoes_.size() > 4) echoes_.erase(echoes_.begin());
                    sent_.clear();
                } else {
                    sent_ += buffer[i];
                }
            }
        }
    }

    std::string hostLine() {
        static const char* const speakers[] = {"ABC", "\x82\xbd\x82\xeb\x82\xa4", "Mike",
                                               "\xb6\xc0\xb6\xc5", "K.Ito"};
        static const char* const texts[] = {
            "hello",
            "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",
            "\x8d\xa1\x93\xfa\x82\xcd\x8a\xa6\x82\xa2\x82\xc5\x82\xb7\x82\xcb\x81\x42",
            "\x81\x9c\x87\x40\x81\xa8\x83\xbf mixed \xb6\xc5 widths",
            "\x84\x9f\x84\x9f\x84\x9f\x84\xa0\x84\xa1 lines",
            "\x81\x84Mike\x82\xb3\x82\xf1 hi",
        };
        std::string line;
        // Seven equal cases: a notice, a room line, an echo, and four that give a speaker's
        // remark. The echo case gives a remark too while no sent line is waiting.
        switch (choices_->pick(7)) {
        case 0: line = "*** " + std::to_string(choices_->pick(1000)) + " notice ***"; break;
        case 1: line = "WHO|" + std::to_string(choices_->pick(60)) + " [ROOM 1]"; break;
        case 2:
            // The host's echo of what the user sent.
            if (!echoes_.empty()) {
                line = echoes_.front();
                // Each sent line is echoed once at most, in the order of sending.
                echoes_.erase(echoes_.begin());
                break;
            }
            [[fallthrough]];
        default:
            line = std::string("[12:34:") + speakers[choices_->pick(5)] + "]" +
                   texts[choices_->pick(6)];
        }
        // One line in four is stretched by 40 to 199 fillers, enough to run over the 80 columns.
        // The second filler has two bytes, so 199 of them add 398 bytes. The line end is left to
        // turn().
        if (choices_->chance(4)) {
            std::string filler = choices_->chance(2) ? "x" : "\x82\xa0";
            for (unsigned n = 40 + choices_->pick(160); n > 0; --n) line += filler;
        }
        return line;
    }

    // One to four words run together, in UTF-8 as a terminal sends them, unlike the host's texts
    // in hostLine().
    std::string typedText() {
        static const char* const words[] = {"hello ",
                                            "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86",
                                            "\xe2\x97\x8f\xe2\x91\xa0",
                                            "ABC",
                                            "x",
                                            "  ",
                                            "\xef\xbd\xb1\xef\xbd\xb2"};
        std::string text;
        for (unsigned n = 1 + choices_->pick(4); n > 0; --n) text += words[choices_->pick(7)];
        return text;
    }

    void mouse() {
        // Somewhere on the screen, on the label row, or on the view's rows.
        int row = 0, column = 1 + static_cast<int>(choices_->pick(80));
        switch (choices_->pick(3)) {
        case 0: row = 1 + static_cast<int>(choices_->pick(25)); break;
        case 1: row = 24 + static_cast<int>(choices_->pick(2)); break;
        default: row = 1 + static_cast<int>(choices_->pick(21)); break;
        }
        int button = static_cast<int>(choices_->pick(3)); // left, middle, right
        // The program's screen sits in the middle of a larger terminal. At 100 x 30 the origin is
        // row 2, column 10, so row 24, column 5 is reported at terminal row 26, column 15. The
        // report names the column first.
        int terminalRow = row + originRow(), terminalColumn = column + originColumn();
        std::string at = ";" + std::to_string(terminalColumn) + ";" + std::to_string(terminalRow);
        std::string bytes;
        // One pick in three is a movement with no button down; the other two are a click, sent as
        // a press (M) and a release (m) at the same place.
        switch (choices_->pick(3)) {
        case 0: bytes = "\x1b[<35" + at + "M"; break; // moved there
        default:
            bytes = "\x1b[<" + std::to_string(button) + at + "M" + "\x1b[<" +
                    std::to_string(button) + at + "m";
        }
        note("mouse " + std::to_string(row) + "," + std::to_string(column));
        typeBytes(bytes);
    }

    // Changes the size in all three places that hold it: the driver's fields, the pseudo-terminal
    // and libvterm. They must agree before the signal, or the next frame would be drawn for one
    // size and compared at another.
    void resize() {
        // Rows first, then columns. The list goes below 24 x 80, where frames are not compared,
        // and above 25 x 80, where the screen is centred.
        static const int sizes[][2] = {{25, 80}, {24, 80},  {23, 80}, {25, 79},
                                       {20, 60}, {30, 100}, {25, 80}, {27, 84}};
        const int* size = sizes[choices_->pick(8)];
        rows_ = size[0];
        columns_ = size[1];
        winsize w{static_cast<unsigned short>(rows_), static_cast<unsigned short>(columns_), 0, 0};
        ioctl(master_, TIOCSWINSZ, &w);
        vterm_set_size(vt_, rows_, columns_);
        // The origin may have moved, so memory rows now meet other terminal rows and no earlier
        // match holds.
        damaged(0, MostRows);
        note("resize " + std::to_string(columns_) + "x" + std::to_string(rows_));
        // The pseudo-terminal is not this process's controlling terminal, so the system sends no
        // signal for the new size and the driver raises it itself.
        raise(SIGWINCH);
    }

    // The program is about to sleep: the session's next event happens, and
    // the sleep is cut to nothing.
    int turn(int sleepMs) {
        drainLine();
        // With a count of 3, three events happen and the fourth call throws. A failure or the end
        // of the fuzz input stops the session earlier.
        if (!failure_.empty() || eventsLeft_-- <= 0 || choices_->exhausted()) throw SessionOver{};
        // A negative time stands for a wait without a limit; it is taken as one second, so that
        // the clock still moves if the wait is chosen to run out.
        if (sleepMs < 0) sleepMs = 1000;
        // The case numbers set the weights out of 16: four for function keys, two for finished
        // host lines, one each for editing keys, text, mouse, an unfinished line and the clock.
        // Case 11 resizes one time in three and otherwise joins the remaining four as a plain
        // wait.
        switch (choices_->pick(16)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const SessionKey& key = SessionKeys[choices_->pick(std::size(SessionKeys))];
            // Noted before the key is typed, while InputMode still tells who will read it.
            if (InputMode == InputTarget::MainLine) coverage_->functions.insert(key.function);
            note("key of function " + std::to_string(key.function) + " (input mode " +
                 std::to_string(static_cast<int>(InputMode)) + ")");
            typeBytes(key.bytes);
            break;
        }
        case 4: {
            // Editing keys and Enter.
            static const char* const keys[] = {"\r",   "\r",     "\x1b[D", "\x1b[C",
                                               "\x7f", "\x1b[A", "\x1b[B"};
            const char* key = keys[choices_->pick(std::size(keys))];
            note("editing key " + std::to_string(static_cast<unsigned char>(key[0])));
            typeBytes(key);
            break;
        }
        case 5: {
            std::string text = typedText();
            note("typed " + text);
            typeBytes(text);
            break;
        }
        case 6: mouse(); break;
        case 7:
        case 8: {
            std::string lines;
            // One to three lines in a single write, so the program can find several complete lines
            // waiting at once.
            for (unsigned n = 1 + choices_->pick(3); n > 0; --n) lines += hostLine() + "\r\n";
            note("host lines " + std::to_string(lines.size()) + " bytes");
            hostBytes(lines);
            break;
        }
        case 9: {
            // Sent without a line end, so the text stays a partial line until later host bytes
            // complete it.
            static const char* const prompts[] = {"login: ", "Password: ", "[12:34:ABC]half"};
            const char* prompt = prompts[choices_->pick(3)];
            note(std::string("unfinished ") + prompt);
            hostBytes(prompt);
            break;
        }
        case 10: {
            // The clock: the next second, a minute, or part of a second.
            static const int steps[] = {1000, 60000, 250, 3000};
            int step = steps[choices_->pick(4)];
            note("clock +" + std::to_string(step) + " ms");
            services::advanceManualClock(step);
            break;
        }
        case 11:
            if (choices_->chance(3)) {
                resize();
                break;
            }
            [[fallthrough]];
        default:
            // The wait runs out.
            note("wait of " + std::to_string(sleepMs) + " ms passes");
            // At least one millisecond passes, so a program that keeps asking for a sleep of 0
            // still sees time go on.
            services::advanceManualClock(std::max(sleepMs, 1));
        }
        return 0;
    }

    // --- the check --------------------------------------------------------

    int originRow() const { return rows_ >= 25 ? (rows_ - 25) / 2 : 0; }
    // Half of the spare columns, rounded down: 100 columns give 10, 84 give 2, and 80 or fewer
    // give 0. originRow() does the same with 25 rows, so 30 rows give 2 and 24 give 0.
    int originColumn() const { return columns_ > 80 ? (columns_ - 80) / 2 : 0; }

    // The renderer's bytes into libvterm. Where ambiguous characters are two
    // columns wide, each is followed by a private-use character that stands
    // for its second column: libvterm itself draws them one column wide.
    void replay() {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            // Without fillers to add, the bytes go straight on; libvterm itself keeps a sequence
            // split between two reads.
            if (!wide_) {
                vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
                continue;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        if (!wide_) return;
        std::string out;
        std::size_t at = 0;
        while (at < pending_.size()) {
            auto lead = static_cast<unsigned char>(pending_[at]);
            // The length of a UTF-8 character from its lead byte. Control and escape bytes are
            // below 0x80 and pass through one at a time, unchanged.
            std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // A character cut off by the end of the read stays in pending_ until the next call
            // brings the rest.
            if (at + length > pending_.size()) break;
            out.append(pending_, at, length);
            if (length == 3) {
                // Puts the code point together from its three bytes: E2 97 8F gives 0x2000 + 0x5C0
                // + 0x0F, or U+25CF. Four-byte characters are passed on without this test.
                char32_t code = (lead & 0x0F) << 12 | (pending_[at + 1] & 0x3F) << 6 |
                                (pending_[at + 2] & 0x3F);
                // These three bytes are U+E000 in UTF-8, the filler compare() accepts as the
                // second cell of a pair. It also moves libvterm's cursor on by the column it would
                // otherwise lack.
                if (services::isAmbiguousWidth(code)) out += "\xee\x80\x80";
            } else if (length == 2) {
                char32_t code = (lead & 0x1F) << 6 | (pending_[at + 1] & 0x3F);
                if (services::isAmbiguousWidth(code)) out += "\xee\x80\x80";
            }
            at += length;
        }
        pending_.erase(0, at);
        vterm_input_write(vt_, out.data(), out.size());
    }

    // A row is compared again only when the memory or the terminal changed
    // it since it was last found equal: a frame of a clock second checks one.
    void damaged(int first, int end) {
        // Takes terminal rows, not memory rows, with the end exclusive, and cuts the range to the
        // array, so callers may pass 0 to MostRows whatever the real size.
        for (int r = std::max(first, 0); r < end && r < MostRows; ++r) terminalChanged_[r] = true;
    }

    // The colour a cell of the memory shows in, as a palette index of the
    // terminal (-1: its own foreground).
    static int expectedColour(uint8_t attribute) {
        // The attribute table's colour numbers in the terminal's palette.
        constexpr int Palette[8] = {0, 4, 2, 6, 1, 5, 3, -1};
        // Bits 4 to 6 give the colour, and the low three bits step in when those are 0. So 0x33 is
        // colour 3 and palette entry 6, and 0x07 falls back to colour 7, the terminal's own
        // foreground. Bit 3 is bold and plays no part here.
        int colour = attribute >> 4 & 0x07, foreground = attribute & 0x07;
        if (colour == 0 && foreground != 0) colour = foreground;
        return Palette[colour];
    }

    // Answers in the numbers of expectedColour(). A direct RGB colour gives -2, which no attribute
    // maps to, so it counts as a difference.
    static int shownColour(const VTermScreenCell& cell) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&cell.fg)) return cell.fg.indexed.idx;
        return -2;
    }

    void checkFrame() {
        // Runs even after a failure and on terminals that are too small: unread output would fill
        // the pseudo-terminal and could block the program's next write.
        replay();
        if (!failure_.empty()) return;
        // Too small a terminal is counted but not compared. One with 24 rows is compared, without
        // the screen's last row.
        if (rows_ < 24 || columns_ < 80) {
            ++coverage_->narrowSizes;
            return;
        }
        coverage_->layouts.insert(WindowLayout);
        if (viewMode != OpenView::None) coverage_->viewModes.insert(static_cast<int>(viewMode));
        if (InputMode != InputTarget::MainLine) ++coverage_->popupFrames;
        // Prints the last eight columns of the top row from both sides, with an underscore for a
        // cell libvterm holds empty.
        if (std::getenv("CHAT3_SESSION_TRACE")) {
            std::string mem, term;
            for (int c = 72; c < 80; ++c) {
                mem += static_cast<char>(services::ScreenMemory[0][c].ch);
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{originRow(), c + originColumn()}, &cell);
                term += cell.chars[0] ? static_cast<char>(cell.chars[0]) : '_';
            }
            std::fprintf(stderr, "frame rows=%d mem[%s] term[%s] view=%d input=%d\n",
                         services::rowsDrawnByLastRender(), mem.c_str(), term.c_str(),
                         static_cast<int>(viewMode), static_cast<int>(InputMode));
        }
        std::string wrong = compare();
        if (!wrong.empty()) fail(wrong);
    }

    // Row and column count from 1, as in the message, hence the subtraction when the memory is
    // read.
    std::string cellText(int row, int column, const char* what, unsigned memory,
                         unsigned terminal) const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "row %d column %d (%dx%d, %s): memory %s U+%04X attribute 0x%02X, "
                      "terminal U+%04X",
                      row, column, columns_, rows_, wide_ ? "wide" : "narrow", what, memory,
                      services::ScreenMemory[row - 1][column - 1].attr, terminal);
        return text;
    }

    // Returns the first difference, or an empty text. Rows are checked first, from the top, then
    // the cursor, which is checked on each call even when no row has changed.
    std::string compare() {
        using services::ScreenMemory;
        int rows = std::min(rows_, 25);
        // In monochrome sessions only the character, reverse, bold and width are compared.
        bool colours = EnvironmentRecord.monochromeScreen == 0;
        for (int r = 0; r < rows; ++r) {
            int terminalRow = r + originRow();
            // A row is skipped only if both sides are as they were at its last match. The two
            // arrays count differently: terminalChanged_ by terminal row, checked_ by memory row.
            if (!terminalChanged_[terminalRow] && checked_[r] == ScreenMemory[r]) continue;
            for (int c = 0; c < 80; ++c) {
                // cellGlyph() counts columns from 1, so c + 1 is this cell, and c + 2 further down
                // is the next one.
                std::u32string glyph = services::cellGlyph(ScreenMemory[r], c + 1);
                if (glyph.empty()) continue; // the second cell of a two-byte character
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{r + originRow(), c + originColumn()},
                                      &cell);
                // libvterm reports a cell never written to as 0, which looks the same as a space.
                char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
                uint8_t attribute = ScreenMemory[r][c].attr;
                // Where ambiguous characters are wide, so are the box-drawing
                // lines: frames are drawn with forms one column wide.
                constexpr char32_t WideModeFrame[] = {U'⎯', U'￨', U'⌜', U'⌝', U'⌞', U'⌟'};
                // The frame bytes run without a gap from FrameHorizontal to FrameBottomRight, and
                // the table lists its six forms in that order, so the difference is the index.
                uint8_t byte = ScreenMemory[r][c].ch;
                if (wide_ && byte >= services::FrameHorizontal &&
                    byte <= services::FrameBottomRight)
                    glyph[0] = WideModeFrame[byte - services::FrameHorizontal];
                if (shown != glyph[0]) return cellText(r + 1, c + 1, "character", glyph[0], shown);
                // Low bits of 0 mean reverse: 0x20 must show reversed and 0x22 must not. A blank
                // cell is held to this as well.
                bool reverse = (attribute & 0x07) == 0, bold = (attribute & 0x08) != 0;
                if (cell.attrs.reverse != reverse || cell.attrs.bold != bold)
                    return cellText(r + 1, c + 1, "reverse or bold differ for", glyph[0], shown);
                if (colours && shownColour(cell) != expectedColour(attribute))
                    return cellText(r + 1, c + 1, "colour differs for", glyph[0], shown);
                // An empty glyph in the next cell marks this one as the first half of a two-byte
                // character. The last column has no next cell and is always single.
                bool pair = c + 1 < 80 && services::cellGlyph(ScreenMemory[r], c + 2).empty();
                if (!pair) {
                    // A single cell drawn two columns wide would push the rest of the row out of
                    // place, even where the character itself is right.
                    if (cell.width != 1)
                        return cellText(r + 1, c + 1, "one column, wider on the terminal", glyph[0],
                                        shown);
                    continue;
                }
                // A two-byte character covers its two cells: one glyph two
                // columns wide, or a glyph and its filler.
                VTermScreenCell next{};
                vterm_screen_get_cell(screen_, VTermPos{r + originRow(), c + 1 + originColumn()},
                                      &next);
                char32_t second = next.chars[0];
                // Besides a glyph two columns wide, the second cell may be blank, hold the filler
                // from replay(), or hold a horizontal line that carries on the stroke of a line
                // character. Anything else means a neighbour was drawn over it.
                bool covered = cell.width == 2 || second == U' ' || second == 0 ||
                               second == U'\uE000' || second == U'─' || second == U'━';
                if (!covered) return cellText(r + 1, c + 2, "second cell of", glyph[0], second);
            }
            // Reached only when the whole row matched; a difference returns earlier and leaves the
            // row marked as changed.
            checked_[r] = ScreenMemory[r];
            terminalChanged_[terminalRow] = false;
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        // A cursor on a row the terminal does not have must be hidden: with 24 rows, one on row 25
        // of the memory is expected not to show.
        bool visible = services::CursorVisible && services::Cursor.row <= rows;
        if (visible != cursorVisible_)
            return std::string("the cursor is ") + (cursorVisible_ ? "shown" : "hidden") +
                   ", in the memory " + (visible ? "shown" : "hidden");
        // libvterm counts from 0 and from the terminal's corner. At 100 x 30 its row 2, column 10
        // becomes 2 + 1 - 2 and 10 + 1 - 10, which is 1,1 in the memory. The position of a hidden
        // cursor is not compared.
        if (visible && (cursor.row + 1 - originRow() != services::Cursor.row ||
                        cursor.col + 1 - originColumn() != services::Cursor.column))
            return "cursor at " + std::to_string(cursor.row + 1 - originRow()) + "," +
                   std::to_string(cursor.col + 1 - originColumn()) + ", memory at " +
                   std::to_string(services::Cursor.row) + "," +
                   std::to_string(services::Cursor.column);
        return {};
    }

    std::string data_, directory_, startDirectory_;
    // Both pointers belong to the caller of run() and are used only while it runs.
    SessionChoices* choices_ = nullptr;
    SessionCoverage* coverage_ = nullptr;
    int eventsLeft_ = 0;
    std::string failure_;
    std::vector<std::string> history_;
    bool wide_ = false;
    int rows_ = 25, columns_ = 80;
    int master_ = -1, slave_ = -1, keys_[2] = {-1, -1}, line_[2] = {-1, -1};
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    // Output bytes not yet passed to libvterm, used in wide sessions only; between calls of
    // replay() it holds at most an unfinished character.
    std::string pending_;
    bool cursorVisible_ = true;
    // Must stay at or above the tallest size in resize(), which is 30 rows, because compare()
    // indexes terminalChanged_ by terminal row without a test.
    static constexpr int MostRows = 64;
    std::array<bool, MostRows> terminalChanged_{};
    // The memory's rows as they were when each last matched the terminal.
    std::array<services::RowImage, 25> checked_{};
    // The line the program is still sending, up to its CR; after that it moves to echoes_.
    std::string sent_;
    std::vector<std::string> echoes_;
};

} // namespace chat3::testing_support
