// The baseline of the benchmarks: the least a program can do to show host
// text, copying the bytes from the line to the terminal as they come (and, in
// echo mode, the keys back to the terminal). The terminal then scrolls once
// for every line.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // The line is the descriptor named by CHAT3_LINE_FD, as for chat3; without
    // it the keyboard is echoed.
    const char* line = std::getenv("CHAT3_LINE_FD");
    int from = line != nullptr ? std::atoi(line) : STDIN_FILENO;
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // The first output tells the start-up measurement that it is running.
    const char ready[] = "\x1b[H\x1b[2Jready\r\n";
    if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
    (void)argc;
    (void)argv;
    static char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{from, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int count = from == STDIN_FILENO ? 1 : 2;
        if (poll(fds, count, -1) < 0) return 1;
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) return 0;
            // Keys other than the line's bytes are only echoed in echo mode.
            if (i == 1 && from != STDIN_FILENO) continue;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(STDOUT_FILENO, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0) return 1;
                done += w;
            }
        }
    }
}
