// The terminal under a program that has no window: one key read without echo.
#pragma once

namespace machine::host {

// One byte from standard input, read without echo or line editing when it is a terminal; -1 at
// the end of input.
int read_terminal_byte();

}  // namespace machine::host
