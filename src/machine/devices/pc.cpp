// The shared PC devices, and the services that only reach them; the services that answer the
// game are in services.cpp.
#include "machine/devices/pc.h"

#include <algorithm>
#include <cmath>

#include "machine/font8x14.h"

namespace machine {

namespace {
// Keeps the emulated PC's shared devices in one pc_state and carries out the operations on it:
// drawing characters into display memory, tracking the mouse pointer and buttons, and queueing
// keystrokes. Input arrives through the mouse_driver methods and keyboard_buffer::push, while the
// program's calls read and set the same fields. Pointer moves and range changes end in a clamp, so
// the position fits the current ranges afterwards.
pc_state the_pc;
}

pc_state& pc() { return the_pc; }

// Resets mouse.installed to true as well, so a backend's own setting must come after this.
void pc_power_on() { the_pc = pc_state{}; }

int run_until_exit(void (*program)()) {
    try {
        program();
    } catch (const program_exit& e) {
        return e.status;
    }
    // Reached when the program returns without throwing program_exit; that counts as status 1.
    return 1;
}

// --- display ----------------------------------------------------------------------------------

uint8_t* display_memory() { return the_pc.vram.data(); }

void video_set_mode(int mode) {
    the_pc.mode = mode;
    the_pc.vram.fill(0);
    the_pc.cursor = 0;
}

int video_mode() { return the_pc.mode; }

void video_register_write(uint8_t index, uint8_t value) {
    the_pc.mouse.registers[index & 15] = value;
}

uint16_t video_cursor() { return the_pc.cursor; }

void video_set_cursor(uint16_t word) { the_pc.cursor = word; }

void video_write_char(uint8_t ch, uint8_t attribute) {
    // The cursor word holds the column in its low byte and the row in its high byte: 0x0510 is row
    // 5, column 16, so the glyph's corner lies at x 128, y 70.
    const int col = the_pc.cursor & 0xFF;
    const int row = the_pc.cursor >> 8;
    if (col >= 80 || row >= 25) return;
    const bool by_xor = (attribute & 0x80) != 0;
    const uint8_t colour = attribute & 15;
    const uint8_t* glyph = font_8x14[ch];
    for (int gy = 0; gy < 14; ++gy) {
        uint8_t* line = &the_pc.vram[(row * 14 + gy) * screen_width + col * 8];
        for (int gx = 0; gx < 8; ++gx) {
            // Clear glyph bits leave the background alone, and drawing twice with XOR restores it.
            if (glyph[gy] & (0x80 >> gx)) line[gx] = by_xor ? uint8_t(line[gx] ^ colour) : colour;
        }
    }
}

// --- mouse driver -----------------------------------------------------------------------------

void mouse_driver::reset() {
    visibility = -1;
    x = screen_width / 2;
    y = screen_height / 2;
    xmin = 0;
    xmax = screen_width - 1;
    ymin = 0;
    ymax = screen_height - 1;
    presses = {};
    releases = {};
    pending_dx = 0.0;
}

// A range whose minimum lies above its maximum holds the pointer at the minimum: the barrier
// near a screen edge narrows the range from the side the ship stands on, so this keeps it there.
static int16_t clamp_axis(int16_t v, int16_t lo, int16_t hi) {
    if (v > hi) v = hi;
    // Testing the minimum last lets it win: with lo 400 and hi 300, 350 becomes 300, then 400.
    if (v < lo) v = lo;
    return v;
}

void mouse_driver::clamp() {
    x = clamp_axis(x, xmin, xmax);
    y = clamp_axis(y, ymin, ymax);
}

void mouse_driver::move_by(double dx) {
    pending_dx += dx;
    // Truncation treats both directions alike: two moves of 0.6 give no step, then one pixel with
    // 0.2 kept.
    const double whole = std::trunc(pending_dx);
    if (whole == 0.0) return;
    pending_dx -= whole;
    // Limited before the cast, since a double outside int16_t's range has no defined conversion.
    const double target = std::clamp(double(x) + whole, -32768.0, 32767.0);
    x = int16_t(target);
    clamp();
}

void mouse_driver::move_to(int16_t new_x, int16_t new_y) {
    x = new_x;
    y = new_y;
    pending_dx = 0.0;
    clamp();
}

void mouse_driver::button_event(int button, bool down) {
    if (button < 0 || button > 2) return;
    auto& list = down ? presses : releases;
    // Count and position outlast the button's bit, so a press released at once can still be
    // reported.
    list[button].count = int16_t(list[button].count + 1);
    list[button].x = x;
    list[button].y = y;
    if (down)
        button_state = int16_t(button_state | (1 << button));
    else
        button_state = int16_t(button_state & ~(1 << button));
}

void mouse_set_page(int16_t) {}

void mouse_register_write(uint8_t index, uint8_t value) { video_register_write(index, value); }

void mouse_show() {
    // Hides nest: after two hides it takes two shows to return to 0, and further shows add
    // nothing.
    if (the_pc.mouse.visibility < 0) ++the_pc.mouse.visibility;
}

void mouse_hide() { --the_pc.mouse.visibility; }

void mouse_set_position(int16_t x, int16_t y) { the_pc.mouse.move_to(x, y); }

void mouse_xrange(int16_t min, int16_t max) {
    the_pc.mouse.xmin = min;
    the_pc.mouse.xmax = max;
    the_pc.mouse.clamp();
}

void mouse_yrange(int16_t min, int16_t max) {
    the_pc.mouse.ymin = min;
    the_pc.mouse.ymax = max;
    the_pc.mouse.clamp();
}

void mouse_pointer_shape(const uint16_t masks[32], int16_t hot_x, int16_t hot_y) {
    std::copy(masks, masks + 32, the_pc.mouse.masks.begin());
    the_pc.mouse.hot_x = hot_x;
    the_pc.mouse.hot_y = hot_y;
}

// --- keyboard ---------------------------------------------------------------------------------

bool keyboard_buffer::push(keystroke k) {
    if (count == capacity) return false;
    keys[(head + count) % capacity] = k;
    ++count;
    return true;
}

keystroke keyboard_buffer::pop() {
    // The caller must check empty() first; nothing here guards the count.
    const keystroke k = keys[head];
    head = (head + 1) % capacity;
    --count;
    return k;
}

void keyboard_buffer::clear() {
    head = 0;
    count = 0;
}

int console_key_from_keyboard() {
    keyboard_buffer& kb = the_pc.keyboard;
    if (kb.pending_scan >= 0) {
        const int scan = kb.pending_scan;
        kb.pending_scan = -1;
        return scan;
    }
    const keystroke k = key_read();
    // An Up key returns 0 now and 0x48 on the next call; -1 marks nothing pending, so scan code 0
    // still counts.
    if (k.ch == 0) kb.pending_scan = k.scan;
    return k.ch;
}

}  // namespace machine
