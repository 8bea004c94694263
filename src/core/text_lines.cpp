// Lines of cell text and the decimal numbers of the status bar and the screens.
#include "core/text_lines.h"

#include <cstdio>
#include <cstring>

#include "gfx/gx.h"

namespace {

// Formats a number into the caller's buffer and writes it at a cell position in the current
// colour. Both write_number overloads end here, and the type of the value picks the matching
// format_number.
template <typename Number>
void write_any(int16_t row, int16_t col, char* buffer, size_t size, Number value, int16_t count) {
    format_number(buffer, size, value);
    gx_locate(row, col);
    gx_text(buffer, count);
}

}  // namespace

void write_line(const text_line& t) {
    gx_setcolor(t.colour);
    gx_locate(t.row, t.col);
    gx_text(t.text, t.count);
}

void format_number(char* buffer, size_t size, int value) {
    // Clearing matters because count may exceed the digits: 42 written with a count of 10 sends
    // two digits and eight zero bytes.
    std::memset(buffer, 0, size);
    // At most size - 1 characters are kept, with a closing zero.
    std::snprintf(buffer, size, "%d", value);
}

void format_number(char* buffer, size_t size, long value) {
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size, "%ld", value);
}

void write_number(int16_t row, int16_t col, char* buffer, size_t size, int value, int16_t count) {
    write_any(row, col, buffer, size, value, count);
}

void write_number(int16_t row, int16_t col, char* buffer, size_t size, long value, int16_t count) {
    write_any(row, col, buffer, size, value, count);
}
