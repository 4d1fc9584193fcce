// The views over the upper rows while the elapsed-time clock runs: the back-scroll view through
// tmux as a real peer (what tmux holds in its pane, read with capture-pane, must be the view's
// lines and nothing else), and the help view opened by keys that arrive right after a host line.
// Once a view closes, the working screen is whole and the running clock back on row 1.
#include "traffic_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace chat3::e2e {
namespace {

namespace fs = std::filesystem;

std::string numbered(int n) {
    return std::string("[12:00:A]line ") + (n < 10 ? "0" : "") + std::to_string(n);
}

// Record `index` of the smallest ring (25 records): lines 1 to 24, the end marker in 24.
std::string ringRecord(int index) {
    index = ((index % 25) + 25) % 25;
    return index == 24 ? endMarker() : numbered(index + 1);
}

class TmuxPane {
public:
    explicit TmuxPane(Chat3Run& chat) : chat_(chat), socket_(chat.directory() + "/tmux.socket") {}
    ~TmuxPane() { std::system(("tmux -S " + socket_ + " kill-server >/dev/null 2>&1").c_str()); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    const std::string& socket() const { return socket_; }

    // The rows of the pane as tmux holds them, trailing blanks removed.
    std::vector<std::string> rows() const {
        std::vector<std::string> lines;
        std::string command = "tmux -S " + socket_ + " capture-pane -p 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return lines;
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }

    // Waits until the pane's rows satisfy `ok`; the pane is shown on failure.
    testing::AssertionResult waitFor(const std::function<bool(const std::vector<std::string>&)>& ok,
                                     const std::string& what) {
        std::vector<std::string> last;
        auto found = chat_.waitFor(
            [&] {
                last = rows();
                return ok(last);
            },
            DefaultTimeout, what);
        if (found) return found;
        std::string shown;
        for (std::size_t r = 0; r < last.size(); ++r)
            shown += std::to_string(r + 1) + ": " + last[r] + "\n";
        return found << "\ntmux's pane:\n" << shown;
    }

private:
    Chat3Run& chat_;
    std::string socket_;
};

std::string row(const std::vector<std::string>& rows, int n) {
    return n >= 1 && n <= static_cast<int>(rows.size()) ? rows[n - 1] : std::string();
}

// The view from record `top` on: rows 1 to 14 exactly its records, nothing else on them.
bool showsView(const std::vector<std::string>& rows, int top) {
    if (row(rows, 15) != std::string(80, '-')) return false;
    for (int r = 1; r <= 14; ++r)
        if (row(rows, r) != ringRecord(top + r - 1)) return false;
    return true;
}

const std::regex ClockAtTheEnd(".* [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$");

std::string clockOf(const std::vector<std::string>& rows) {
    std::string first = row(rows, 1);
    return std::regex_match(first, ClockAtTheEnd) ? first.substr(first.size() - 8) : "";
}

// Keeps looking for `duration`, a look every 50 ms whatever the terminal does; false once a
// look finds `holds` false.
bool holdsFor(Terminal& terminal, Milliseconds duration, const std::function<bool()>& holds) {
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (!holds()) return false;
        [[maybe_unused]] auto looked = terminal.waitFor([] { return false; }, 50ms, "a look");
    }
    return holds();
}

// Guards a fault: after the clock had ticked once on an idle screen, the first PgUp drew only
// the separator, the clock's digits stayed on row 1 in tmux, and each further scroll of the
// view carried them a row down.
TEST(BackscrollThroughTmux, TheViewHoldsOnlyItsLinesWhileTheClockRuns) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Chat3Run chat;
    std::string settings = settingsImage(chat.directory(), {});
    settings[0x004] = 1; // the mouse in use
    chat.writeRawFile("CHAT.ENV", settings);
    fs::copy_file(fs::path(CHAT3_BINARY_DIR) / "chat3", chat.directory() + "/chat3",
                  fs::copy_options::overwrite_existing);
    TmuxPane pane(chat);
    std::vector<std::string> environment = {"TERM=xterm-256color",
                                            "LANG=C.UTF-8",
                                            "HOME=" + chat.directory() + "/home",
                                            "PATH=/usr/local/bin:/usr/bin:/bin",
                                            "CHAT3_PORT0=" + chat.host().devicePath(),
                                            "CHAT3_AMBIGUOUS=narrow"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    chat.Terminal::start("/usr/bin/tmux",
                         {"tmux", "-S", pane.socket(), "-f", "/dev/null", "new-session",
                          "TERM=tmux-256color ./chat3 /T2 /B10"},
                         environment, chat.directory());
    ASSERT_TRUE(pane.waitFor([](const auto& rows) { return row(rows, 22).rfind("入力＞", 0) == 0; },
                             "chat3 inside tmux"));
    for (int n = 1; n <= 24; ++n) chat.sendHostLine(numbered(n));
    ASSERT_TRUE(pane.waitFor([](const auto& rows) { return row(rows, 21) == numbered(24); },
                             "the 24 lines"));

    // The clock ticks on the idle screen before the view opens.
    std::string reading;
    ASSERT_TRUE(pane.waitFor(
        [&](const auto& rows) {
            reading = clockOf(rows);
            return !reading.empty();
        },
        "the clock on row 1"));
    std::string first = reading;
    ASSERT_TRUE(pane.waitFor(
        [&](const auto& rows) {
            reading = clockOf(rows);
            return !reading.empty() && reading != first;
        },
        "the clock's next second"));

    // Each step and the view it shows: the line keys, the mouse's pages (rows 1 to 7 a page
    // back, 8 to 15 a page forward), Home and End.
    struct Step {
        const char* what;
        std::function<void()> act;
        int top;
    };
    const Step steps[] = {
        {"PgUp opens the view", [&] { chat.key(Key::PageUp); }, 3},
        {"PgUp", [&] { chat.key(Key::PageUp); }, 2},
        {"PgUp", [&] { chat.key(Key::PageUp); }, 1},
        {"PgDn", [&] { chat.key(Key::PageDown); }, 2},
        {"a page back", [&] { chat.click(4, 40); }, 2 - 12},
        {"a page forward", [&] { chat.click(10, 40); }, 2},
        {"Home", [&] { chat.key(Key::Home); }, 24},
        {"PgDn past the marker", [&] { chat.key(Key::PageDown); }, 25},
        {"End", [&] { chat.key(Key::End); }, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(pane.waitFor([&](const auto& rows) { return showsView(rows, step.top); },
                                 std::string("the view after ") + step.what));
    }
    // Seconds go by with the view open: every look at the pane finds the view as it was.
    EXPECT_TRUE(holdsFor(chat, 1500ms, [&] { return showsView(pane.rows(), 3); }))
        << "the view changed while it stood open";

    // Closed: the working screen whole, the running clock back on row 1.
    chat.key(Key::Escape);
    ASSERT_TRUE(pane.waitFor(
        [](const auto& rows) {
            for (int r = 2; r <= 21; ++r)
                if (row(rows, r) != numbered(r + 3)) return false;
            return row(rows, 1).rfind(numbered(4), 0) == 0;
        },
        "the working screen after Esc"));
    std::string closedAt;
    ASSERT_TRUE(pane.waitFor(
        [&](const auto& rows) {
            closedAt = clockOf(rows);
            return !closedAt.empty() && closedAt > first;
        },
        "the running clock on row 1"));
    ASSERT_TRUE(pane.waitFor(
        [&](const auto& rows) {
            std::string now = clockOf(rows);
            return !now.empty() && now > closedAt;
        },
        "the clock still running"));
}

} // namespace
} // namespace chat3::e2e

namespace chat3::e2e {
namespace {

// Guards a fault: the help view opened by Ctrl-X H arriving in one read right after a host line
// showed the clock over its own row 1, and after it closed row 1 could show an older reading.
TEST(HelpViewWhileTheClockRuns, TheClockIsNeverDrawnOverTheViewAndComesBackRunning) {
    Chat3Options options;
    options.arguments = {"/T2"};
    options.environment = {"CHAT3_AMBIGUOUS=narrow"};
    Chat3Run chat(options);
    writeSettings(chat, {});
    chat.start();
    ASSERT_TRUE(chat.waitForChatScreen());
    auto clockNow = [&] {
        std::string first = chat.row(1);
        return std::regex_match(first, ClockAtTheEnd) ? first.substr(first.size() - 8) : "";
    };
    std::string last;
    ASSERT_TRUE(chat.waitFor([&] { return !(last = clockNow()).empty(); }, DefaultTimeout,
                             "the clock on row 1"));
    // Rounds with one, two and three host lines before the tick.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Host lines scroll the area first, then the clock ticks on the idle screen.
        for (int n = 0; n <= round; ++n) {
            chat.sendHostLine(numbered(round * 10 + n));
            ASSERT_TRUE(chat.waitForTextAt(21, 1, numbered(round * 10 + n)));
        }
        std::string before = clockNow();
        ASSERT_TRUE(chat.waitFor(
            [&] {
                std::string now = clockNow();
                return !now.empty() && now != before;
            },
            DefaultTimeout, "the clock's next second"));
        last = clockNow();
        chat.sendHostLine(numbered(round * 10 + 9));
        chat.sendBytes("\x18h"); // Ctrl-X H in one read
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(1).rfind("＊＊＊ chat3", 0) == 0; },
                                 DefaultTimeout, "the help view"))
            << chat.dump();
        EXPECT_TRUE(holdsFor(chat, 1200ms,
                             [&] {
                                 for (int r = 1; r <= 14; ++r)
                                     if (std::regex_match(chat.row(r), ClockAtTheEnd)) return false;
                                 return true;
                             }))
            << "clock digits over the help view\n"
            << chat.dump();
        std::string open = last;
        chat.key(Key::Escape);
        ASSERT_TRUE(chat.waitFor([&] { return chat.row(15) != std::string(80, '-'); },
                                 DefaultTimeout, "the view closed"));
        // Never an older reading; the running clock back within a second or so.
        ASSERT_TRUE(chat.waitFor(
            [&] {
                std::string now = clockNow();
                EXPECT_TRUE(now.empty() || now >= open) << "row 1 shows " << now;
                last = now;
                return !now.empty() && now > open;
            },
            2000ms, "the running clock back on row 1"))
            << chat.dump();
    }
}

} // namespace
} // namespace chat3::e2e
