// One key from the terminal without echo: raw mode for a single read on POSIX, the console's
// own unechoed read on Windows.
#include "machine/host/terminal.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <cstdio>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace machine::host {

#ifdef _WIN32

int read_terminal_byte() {
    if (_isatty(_fileno(stdin))) return _getch();
    const int c = std::getchar();
    return c == EOF ? -1 : c;
}

#else

int read_terminal_byte() {
    termios saved{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_iflag &= ~tcflag_t(ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? byte : -1;
}

#endif

}  // namespace machine::host
