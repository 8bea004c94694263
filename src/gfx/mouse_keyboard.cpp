// The layer's mouse and keyboard operations, the game's mouse wrappers and the ship's pointer.
#include <algorithm>

#include "gfx/gx.h"
#include "gfx/registers.h"
#include "machine/machine.h"

namespace {

bool planar_mode() { return gx.mode >= 13 && gx.mode <= 18; }

// The shifts between driver coordinates and pixels, on 16-bit registers: a count of 16 or more
// leaves nothing of the value but, shifted right, its sign. The counts come from the driver's
// first reading, so they may be anything from 0 to 255.
constexpr int register_bits = 16;

// The count is held at 15 because a larger one could pass the width of the promoted int, which C++
// leaves undefined; at 15 a value of -5 already gives -1 and 5 gives 0.
int16_t shifted_right(int16_t v, uint8_t count) {
    return int16_t(v >> std::min(int(count), register_bits - 1));
}

// Shifting the unsigned pattern keeps negative values defined, and 65535 << 15 still fits a 32-bit
// int; bits above the low 16 are dropped.
int16_t shifted_left(int16_t v, uint8_t count) {
    return count >= register_bits ? int16_t(0) : int16_t(uint16_t(uint16_t(v) << count));
}

// Driver coordinates to pixels, with the correction for an x at or past the right edge.
void to_pixels(int16_t dx, int16_t dy, int16_t* x, int16_t* y) {
    *x = shifted_right(dx, gx.mouse_xshift);
    *y = shifted_right(dy, gx.mouse_yshift);
    if (gx.bytes_per_row != 0 && *x >= gx.width) *x = int16_t(*x - 1);
}

}  // namespace

// Each word is one pointer row: in row 0, 0xFF7F clears only bit 7 of the screen mask and 0x0080
// sets that same bit in the cursor mask.
const uint16_t ship_pointer[32] = {
    0xFF7F, 0xFE3F, 0xFC1F, 0xF80F, 0xF007, 0xE003, 0xC001, 0x8000,
    0xC001, 0xC001, 0xE7F3, 0xC3E1, 0x81C0, 0x81C0, 0xC3E1, 0xE7F3,
    0x0080, 0x01C0, 0x03E0, 0x07F0, 0x0FF8, 0x1FFC, 0x3FFE, 0x7FFF,
    0x7FFF, 0x3FFE, 0x180C, 0x3C1E, 0x7E3F, 0x7E3F, 0x3C1E, 0x180C,
};

int16_t gx_mouseinit() {
    // Cleared first, so that each early return leaves the gx_ mouse calls inert.
    gx.mouse_present = 0;
    if (!machine::mouse_installed()) return -1;
    int16_t buttons = 0;
    // Only a negative answer from the reset counts as success.
    if (machine::mouse_reset(buttons) >= 0) return -1;
    if (planar_mode()) {
        if (!machine::mouse_register_interface()) return -1;
        machine::mouse_set_page(gx.page);
        gx.regwrite_to_driver = true;
        load_drawing_registers();
    }
    const machine::mouse_reading centre = machine::mouse_position();
    // The quotient's low byte becomes the x shift and its high byte the y shift: x 320 at width
    // 320 gives 1, hence shifts 1 and 0. A width of 0 skips the division.
    const int16_t ratio = gx.width > 0 ? int16_t(centre.x / gx.width) : int16_t(0);
    gx.mouse_xshift = uint8_t(ratio & 0xFF);
    gx.mouse_yshift = uint8_t((ratio >> 8) & 0xFF);
    gx.pointer_shown = 0;
    gx.mouse_present = 1;
    // Zero or negative answers are moved up by 3, so -1 becomes 2 and 0 becomes 3.
    return buttons <= 0 ? int16_t(buttons + 3) : buttons;
}

int16_t gx_mousevis(int16_t on) {
    const uint8_t shown = uint8_t(on & 1);
    // Repeated requests for the same state stop here and never reach the driver.
    if (!gx.mouse_present || shown == gx.pointer_shown) return 0;
    gx.pointer_shown = shown;
    if (shown) {
        machine::mouse_show();
    } else {
        machine::mouse_hide();
        if (planar_mode()) load_drawing_registers();
    }
    return 0;
}

int16_t gx_mousemove(int16_t x, int16_t y) {
    if (gx.mouse_present)
        machine::mouse_set_position(shifted_left(x, gx.mouse_xshift), shifted_left(y, gx.mouse_yshift));
    return 0;
}

int16_t gx_mousepos(int16_t* x, int16_t* y, int16_t* buttons) {
    *x = *y = *buttons = 0;
    if (!gx.mouse_present) return 0;
    const machine::mouse_reading r = machine::mouse_position();
    to_pixels(r.x, r.y, x, y);
    *buttons = r.buttons;
    return 0;
}

int16_t gx_mousebut(int16_t n, int16_t* count, int16_t* x, int16_t* y) {
    *count = *x = *y = 0;
    if (!gx.mouse_present || n == 0) return 0;
    // The sign picks presses or releases and the size picks the button, counted from 0 in the
    // driver: 1 asks for presses of button 0, -2 for releases of button 1.
    const int16_t button = int16_t((n < 0 ? -n : n) - 1);
    const machine::button_report r =
        n > 0 ? machine::mouse_presses(button) : machine::mouse_releases(button);
    *count = r.count;
    // With no event counted, the position stays 0, 0.
    if (r.count > 0) to_pixels(r.x, r.y, x, y);
    return 0;
}

int16_t gx_mouseptr(const uint16_t* masks, int16_t hx, int16_t hy) {
    if (gx.mouse_present) machine::mouse_pointer_shape(masks, hx, hy);
    return 0;
}

// Leaves gx.pointer_shown as it was, so gx_mousevis does not notice this call.
void mouse_show() { machine::mouse_show(); }

void mouse_hide() { machine::mouse_hide(); }

// Gives driver coordinates unshifted, unlike gx_mousepos.
void mouse_status(int16_t* x, int16_t* y) {
    const machine::mouse_reading r = machine::mouse_position();
    *x = r.x;
    *y = r.y;
}

int16_t mouse_presses(int16_t* x, int16_t* y, int16_t button) {
    const machine::button_report r = machine::mouse_presses(button);
    *x = r.x;
    *y = r.y;
    return r.count;
}

void mouse_xrange(int16_t min, int16_t max) { machine::mouse_xrange(min, max); }

void mouse_yrange(int16_t min, int16_t max) { machine::mouse_yrange(min, max); }

void mouse_setpos(int16_t x, int16_t y) { machine::mouse_set_position(x, y); }

// aux carries the scan code only when the character is 0, so at most one of the two outputs is
// nonzero.
int16_t gx_getkey(uint8_t* c, uint8_t* aux) {
    const machine::keystroke k = machine::key_read();
    *c = k.ch;
    *aux = k.ch != 0 ? 0 : k.scan;
    return 0;
}

// Never waits for a key: with none pending, both outputs are 0.
int16_t gx_intkey(uint8_t* c, uint8_t* aux) {
    if (!machine::key_waiting()) {
        *c = *aux = 0;
        return 0;
    }
    return gx_getkey(c, aux);
}

// Pending keys are discarded first, so that only a key arriving afterwards ends the wait.
int16_t gx_waitkey() {
    while (machine::key_waiting()) machine::key_read();
    machine::key_read();
    return 0;
}
