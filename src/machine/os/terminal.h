// The terminal under a program that has no window: its text out, and one key read without echo.
#pragma once

#include <string_view>

namespace machine::os {

// Text for the player outside the window: standard output on POSIX; on Windows standard output
// when the program was given one, else the console it was started from, else a message box.
void write_terminal(std::string_view text);
// A fault of the machine's, for the player: standard error on POSIX; on Windows where
// write_terminal writes, since a program started with no console has no standard error to show.
void write_fault(std::string_view text);
// Shows the text still held for a message box; run before the program ends.
void finish_terminal();
// One byte from standard input, read without echo or line editing when it is a terminal; -1 at
// the end of input.
int read_terminal_byte();

// Makes a hang-up (the terminal closed) end the program as a termination request does; called
// once SDL's video has installed its own handler for those. Nothing where there is no hang-up.
void end_on_hangup();

}  // namespace machine::os
