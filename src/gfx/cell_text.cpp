// Cell text: the BIOS character set written by XOR over the screen, on an 80x25 grid of 8x14 cells.
#include "gfx/gx.h"
#include "gfx/registers.h"
#include "machine/machine.h"

namespace {

// Places the BIOS cursor and writes text through the BIOS one character at a time, advancing the
// cursor itself and going to the next row after column 79.
constexpr uint8_t attribute_xor = 0x80;
constexpr int cell_width = 8;
constexpr int cell_height = 14;
constexpr int columns = 80;

}  // namespace

int16_t gx_locate(int16_t row, int16_t col) {
    machine::video_set_cursor(uint16_t((uint8_t(row) << 8) | uint8_t(col)));
    return 0;
}

int16_t gx_text(const char* s, int16_t n) {
    if (n <= 0) return 0;
    // With set/reset off, the colour comes from the BIOS write; load_drawing_registers turns it
    // back on afterwards.
    gx_regwrite(reg_set_reset, 0);
    gx_regwrite(reg_enable_set_reset, 0);
    gx_regwrite(reg_bit_mask, 0xFF);
    for (int16_t i = 0; i < n; ++i) {
        const uint16_t cursor = machine::video_cursor();
        int col = cursor & 0xFF;
        int row = cursor >> 8;
        const int16_t background =
            gx_getpixel(int16_t(cell_width * col), int16_t(cell_height * row + cell_height - 1));
        // XOR over the sampled background leaves gx.color: colour 14 over 1 writes 15, and 1 ^ 15
        // is 14.
        machine::video_write_char(uint8_t(s[i]), uint8_t((gx.color ^ background) | attribute_xor));
        if (++col == columns) {
            col = 0;
            ++row;
        }
        machine::video_set_cursor(uint16_t((uint8_t(row) << 8) | uint8_t(col)));
    }
    load_drawing_registers();
    return 0;
}
