// Takes the README's picture from a real session: the demo room on a
// loopback port, chat3 in a libvterm terminal switched to seven windows, and
// the screen cells written out as an SVG that a renderer turns into a PNG.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace chat3::e2e;

// Size in SVG pixels of one terminal cell. Rectangles and glyphs are both placed from these two
// values, so an 80-column screen comes out 800 pixels wide.
constexpr int CellWidth = 10;
constexpr int CellHeight = 20;

// The xterm palette of the eight basic colours, as a dark terminal shows them.
const char* paletteColour(int index, bool bold) {
    static const char* normal[] = {"#000000", "#cd3131", "#0dbc79", "#e5e510",
                                   "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5"};
    static const char* bright[] = {"#666666", "#f14c4c", "#23d18b", "#f5f543",
                                   "#3b8eea", "#d670d6", "#29b8db", "#ffffff"};
    // An index outside 0 to 15, such as the negative one for a default colour, falls back to a
    // plain grey, or to white when bold.
    if (index < 0 || index > 15) return bold ? "#ffffff" : "#d0d0d0";
    // Indexes 8 to 15 are bright already, so bold changes nothing here. Below 8 bold picks the
    // bright table: 1 gives #cd3131 normally and #f14c4c in bold, the same colour as index 9.
    if (index >= 8) return bright[index - 8];
    return bold ? bright[index] : normal[index];
}

std::string escapeXml(const std::string& text) {
    std::string out;
    // One pass over the input, so the ampersand of an inserted entity is not escaped again. Bytes
    // of multi-byte UTF-8 characters never equal these three ASCII characters and pass through
    // whole.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string screenAsSvg(const Terminal& terminal) {
    std::ostringstream svg;
    int width = terminal.columns() * CellWidth;
    int height = terminal.rows() * CellHeight;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "'>\n<rect width='100%' height='100%' fill='#101010'/>\n"
        << "<g font-family='IPAGothic, monospace' font-size='17'>\n";
    for (int row = 1; row <= terminal.rows(); ++row) {
        for (int column = 1; column <= terminal.columns(); ++column) {
            int cells = terminal.cellWidth(row, column);
            // A cell of width 0 adds nothing of its own. A cell of width 2 gets a box and a glyph
            // 20 pixels wide.
            if (cells == 0) continue;
            CellAttributes attributes = terminal.cellAttributes(row, column);
            const char* foreground = paletteColour(attributes.foreground, attributes.bold);
            const char* background =
                attributes.background < 0 ? nullptr : paletteColour(attributes.background, false);
            // Reverse video swaps the two colours. A default background has no palette entry, so
            // the text then takes #101010, the fill of the whole picture.
            if (attributes.reverse) {
                background = foreground;
                foreground = attributes.background < 0
                                 ? "#101010"
                                 : paletteColour(attributes.background, false);
            }
            // Rows and columns count from 1, pixels from 0: row 2, column 3 starts at x 20, y 20,
            // and its text baseline lies at y 35.
            int x = (column - 1) * CellWidth;
            int y = (row - 1) * CellHeight;
            // Drawn before the text because later SVG elements cover earlier ones, and before the
            // blank test so that coloured or reversed blanks still show.
            if (background)
                svg << "<rect x='" << x << "' y='" << y << "' width='" << cells * CellWidth
                    << "' height='" << CellHeight << "' fill='" << background << "'/>\n";
            std::string text = terminal.text(row, column, 1);
            if (text.empty() || text == " ") continue;
            // The fixed textLength stretches or squeezes each glyph to its cells, which keeps the
            // columns aligned whatever font the renderer picks.
            svg << "<text x='" << x << "' y='" << y + CellHeight - 5 << "' fill='" << foreground
                << "' textLength='" << cells * CellWidth << "' lengthAdjust='spacingAndGlyphs'"
                << (attributes.bold ? " font-weight='bold'" : "") << ">" << escapeXml(text)
                << "</text>\n";
        }
    }
    svg << "</g>\n</svg>\n";
    return svg.str();
}

// Starts the demo room on a free loopback port and returns the line value it prints.
std::string startHost(pid_t& pid) {
    int output[2];
    if (pipe(output) != 0) return {};
    pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, and the duplicate survives closing both
        // original descriptors.
        dup2(output[1], 1);
        close(output[0]);
        close(output[1]);
        std::string host = std::string(CHAT3_BINARY_DIR) + "/chat3-host";
        execl(host.c_str(), host.c_str(), "--tcp", "0", "--seed", "7", "--pace", "150", "--members",
              "8", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held this write end, read could not report end of file if the host died
    // early.
    close(output[1]);
    std::string printed;
    pollfd fd{output[0], POLLIN, 0};
    // Output may arrive in fragments, so they are gathered until a newline. The 5 seconds limit
    // each wait, not the whole loop.
    while (printed.find('\n') == std::string::npos && poll(&fd, 1, 5000) > 0) {
        char buffer[256];
        ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    std::size_t at = printed.find("CHAT3_PORT0=");
    if (at == std::string::npos) return {};
    // 12 is the length of "CHAT3_PORT0=". Without a newline the find below yields npos and the
    // rest of the text is returned.
    std::string line = printed.substr(at + 12);
    return line.substr(0, line.find('\n'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.svg\n", argv[0]);
        return 2;
    }
    pid_t hostPid = -1;
    std::string line = startHost(hostPid);
    if (line.empty()) {
        std::fprintf(stderr, "the demo host did not start\n");
        return 1;
    }
    // The inner block destroys the chat session before the host is signalled, and a failed run
    // still reaches that cleanup.
    int status = 0;
    {
        Chat3Options options;
        options.arguments = {"/T2"};
        options.environment = {"CHAT3_PORT0=" + line};
        Chat3Run chat(options);
        chat.start();
        bool ready = chat.waitForChatScreen(10s);
        if (ready) {
            chat.key(Key::F10); // seven windows
            chat.type("/ECHO_ON\r");
            chat.type("こんばんは、みなさん\r");
            // Enough remarks for every window to hold a few lines.
            ready = chat.waitFor([&] { return chat.screenContains("その他大勢"); }, 10s) &&
                    chat.waitFor(
                        [&] {
                            // Seven windows share 21 rows, 7 titles and 14 text rows. Asking for
                            // 17 filled rows therefore means at least 10 with text, even if every
                            // title counts.
                            int filled = 0;
                            for (int row = 1; row <= 21; ++row)
                                if (chat.row(row).size() > 6) ++filled;
                            return filled >= 17;
                        },
                        30s, "windows filled");
        }
        if (!ready) {
            std::fprintf(stderr, "chat3 did not reach the picture:\n%s\n", chat.dump().c_str());
            status = 1;
        } else {
            std::ofstream(argv[1]) << screenAsSvg(chat);
        }
    }
    kill(hostPid, SIGTERM);
    // Reaps the host after the signal, so the tool does not exit before it has ended.
    waitpid(hostPid, nullptr, 0);
    return status;
}
