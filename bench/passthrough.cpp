// The baseline of the benchmarks: the least a program can do to show a
// Shift-JIS host in a UTF-8 terminal. It reads the line, converts CP932 to
// UTF-8 as the bytes come (a character split between two reads is kept for
// the next) and writes the result to the terminal, which then scrolls once
// for every line; in echo mode it writes the keys back. With --tick it only
// wakes once a second, the least an idle program with a clock can do; with
// --clock it also writes a digit of a clock each second and puts the cursor
// back, as a program that shows the time must.
#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeAll(const char* bytes, size_t length) {
    for (size_t done = 0; done < length;) {
        ssize_t w = write(STDOUT_FILENO, bytes + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// CHAT3_LINE_FD names an inherited descriptor, CHAT3_PORT0=tcp:HOST:PORT a
// connection, as for chat3; -1 without either.
int openLine() {
    if (const char* fd = std::getenv("CHAT3_LINE_FD")) return std::atoi(fd);
    const char* port = std::getenv("CHAT3_PORT0");
    if (port == nullptr || std::strncmp(port, "tcp:", 4) != 0) return -1;
    std::string address = port + 4;
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1) return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return -1;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    bool clock = argc > 1 && std::strcmp(argv[1], "--clock") == 0;
    bool tick = clock || (argc > 1 && std::strcmp(argv[1], "--tick") == 0);
    int seconds = 0;
    int from = openLine();
    bool keyboard = isatty(STDIN_FILENO) != 0;
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // The first output tells the start-up measurement that it is running.
    const char ready[] = "\x1b[H\x1b[2Jready\r\n";
    if (!writeAll(ready, sizeof ready - 1)) return 1;
    iconv_t convert = iconv_open("UTF-8", "CP932");
    if (convert == reinterpret_cast<iconv_t>(-1)) return 1;
    static char input[65536 + 2];
    static char output[4 * 65536];
    size_t kept = 0; // bytes of an unfinished character from the last read
    for (;;) {
        // Without a terminal (the output discarded) only the line is read.
        pollfd fds[2] = {{keyboard ? STDIN_FILENO : -1, POLLIN, 0}, {from, POLLIN, 0}};
        nfds_t count = from >= 0 ? 2 : 1;
        int ready = poll(fds, count, tick ? 1000 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return 1;
        if (ready == 0) {
            char digit[] = "\x1b[1;80H0\x1b[22;7H";
            digit[7] = static_cast<char>('0' + seconds++ % 10);
            if (clock && !writeAll(digit, sizeof digit - 1)) return 1;
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char keys[256];
            ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n <= 0) return 0;
            if (from < 0 && !writeAll(keys, static_cast<size_t>(n))) return 1;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(from, input + kept, sizeof input - 2 - kept);
            if (n <= 0) return 0;
            char* in = input;
            size_t inLeft = kept + static_cast<size_t>(n);
            char* out = output;
            size_t outLeft = sizeof output;
            while (inLeft > 0) {
                if (iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
                if (errno == EINVAL) break; // a lead byte whose trail comes with the next read
                if (errno == EILSEQ) {      // shown as a replacement character
                    ++in;
                    --inLeft;
                    if (outLeft >= 3) {
                        std::memcpy(out, "\xEF\xBF\xBD", 3);
                        out += 3;
                        outLeft -= 3;
                    }
                    continue;
                }
                break;
            }
            std::memmove(input, in, inLeft);
            kept = inLeft;
            if (!writeAll(output, static_cast<size_t>(out - output))) return 1;
        }
    }
}
