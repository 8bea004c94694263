// The terminal: its text out, and one key without echo: raw mode for a single read on POSIX, the
// console's own unechoed read on Windows, where a program without a console shows its text in a
// message box.
#include "machine/os/terminal.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>

namespace machine::os {

#ifdef _WIN32

namespace {

constexpr const char* message_box_title = "ORB of ZALKE";

enum class text_sink { unchosen, handle, message_box };
text_sink sink = text_sink::unchosen;
HANDLE sink_handle = INVALID_HANDLE_VALUE;
std::string held_text;  // for the message box, shown whole when the program waits or ends

// A program of the GUI subsystem has standard output only when its starter redirected it; one
// started from a console window can still write to that console by attaching to it.
void choose_sink() {
    const HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        GetFileType(given) != FILE_TYPE_UNKNOWN) {
        sink_handle = given;
        sink = text_sink::handle;
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        sink_handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (sink_handle != INVALID_HANDLE_VALUE) {
            // The screen clear is an escape sequence, which consoles obey only when asked.
            DWORD console_mode = 0;
            if (GetConsoleMode(sink_handle, &console_mode))
                SetConsoleMode(sink_handle, console_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
            sink = text_sink::handle;
            return;
        }
    }
    sink = text_sink::message_box;
}

// The held text without escape sequences and trailing blanks: the screen clear alone is no
// message.
std::string message_text() {
    std::string text;
    for (size_t i = 0; i < held_text.size(); ++i) {
        if (held_text[i] == '\x1b' && i + 1 < held_text.size() && held_text[i + 1] == '[') {
            i += 2;
            while (i < held_text.size() && !(held_text[i] >= '@' && held_text[i] <= '~')) ++i;
            continue;
        }
        text += held_text[i];
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

void write_terminal(std::string_view text) {
    if (sink == text_sink::unchosen) choose_sink();
    if (sink == text_sink::message_box) {
        held_text += text;
        return;
    }
    DWORD written = 0;
    WriteFile(sink_handle, text.data(), DWORD(text.size()), &written, nullptr);
}

void write_fault(std::string_view text) { write_terminal(text); }

void finish_terminal() {
    if (sink != text_sink::message_box) return;
    const std::string text = message_text();
    held_text.clear();
    if (!text.empty())
        MessageBoxA(nullptr, text.c_str(), message_box_title, MB_OK | MB_ICONEXCLAMATION);
}

int read_terminal_byte() {
    finish_terminal();
    if (_isatty(_fileno(stdin))) return _getch();
    const int c = std::getchar();
    return c == EOF ? -1 : c;
}

// A closed console window ends the program through SDL's own handler already.
void end_on_hangup() {}

#else

void write_terminal(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_fault(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void finish_terminal() {}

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

namespace {

// SDL turns a termination request into a quit at the next event pump, never in the middle of a
// write; a hang-up becomes one of those.
void on_hangup(int) { std::raise(SIGTERM); }

}  // namespace

void end_on_hangup() { std::signal(SIGHUP, on_hangup); }

#endif

}  // namespace machine::os
