// The start-up baseline: a program that only initialises curses the way any
// full-screen program does and draws one frame of 80 x 25 with an input
// prompt, then waits for the end. What chat3 needs beyond this before its
// working screen stands is its own start-up cost.
#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>

int main() {
    std::setlocale(LC_CTYPE, "");
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) return 1;
    set_term(screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) mvaddch(row, column, ' ');
    mvaddstr(0, 0, "curses frame");
    mvaddstr(21, 0, "入力＞");
    move(21, 6);
    curs_set(1);
    refresh();
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, -1) < 0) break;
        char key = 0;
        if (read(STDIN_FILENO, &key, 1) <= 0 || key == 'q') break;
    }
    endwin();
    delscreen(screen);
    return 0;
}
