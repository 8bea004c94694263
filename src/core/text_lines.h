// Lines of cell text at a row and column, and numbers formatted into their own buffers.
#pragma once

#include <cstddef>
#include <cstdint>

struct text_line {
    int16_t row, col, colour;
    const char* text;
    int16_t count;
};

// Sets the colour, places the cursor and writes count characters of the text.
void write_line(const text_line& t);

// Numbers in decimal: the score with "%ld", the others with "%d". The buffer is cleared before
// each use, so that the cells after the last digit stay blank.
void format_number(char* buffer, size_t size, int value);
void format_number(char* buffer, size_t size, long value);

// Formats the number into its buffer and writes count characters of it at row and column.
void write_number(int16_t row, int16_t col, char* buffer, size_t size, int value, int16_t count);
void write_number(int16_t row, int16_t col, char* buffer, size_t size, long value, int16_t count);
