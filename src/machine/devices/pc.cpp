// The shared PC devices, and the services that only reach them; the services that answer the
// game are in services.cpp.
#include "machine/devices/pc.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "machine/font8x14.h"

namespace machine {

namespace {

// Holds the one emulated machine and the operations on its display memory, pointer and key buffer.
// Code that changes pixels announces the area through writing_area first, which copies aside the
// pieces not yet saved since the last present. last_presented then rebuilds the shown screen from
// those copies and from the memory left untouched. Pointer moves pass through the clamp to the
// current ranges, and keys through a fixed ring.
pc_state the_pc;

// The presented screen is kept in pieces of a row this wide: a line down the screen or a ring's
// outline saves little more than it draws, and a whole row's fill few pieces.
constexpr int piece_width = 32;
constexpr int pieces_per_row = screen_width / piece_width;
static_assert(screen_width % piece_width == 0 && pieces_per_row <= 32);
// One bit for each piece: 640 / 32 gives 20 pieces, so the low 20 bits are set. The shift is made
// in 64 bits because 32 pieces would overflow a 32-bit one.
constexpr uint32_t whole_row = uint32_t((uint64_t(1) << pieces_per_row) - 1);

// Lives outside pc_state, so resetting the machine does not lose what was last shown.
struct presented_screen {
    bool keeping = false;
    uint64_t presents = 0;
    // Each row's pieces saved since the last present (a bit each, good while its present is that
    // one) hold what it showed; the others are as it left them.
    std::array<uint64_t, screen_height> row_present{};
    std::array<uint32_t, screen_height> row_saved{};
    std::array<uint8_t, screen_width * screen_height> pieces{};
    mouse_driver mouse;
};
presented_screen kept;

// A row stamped with an older present counts as having nothing saved, so one increment of presents
// outdates every row without clearing any.
uint32_t saved_pieces(int y) { return kept.row_present[y] == kept.presents ? kept.row_saved[y] : 0; }

// Must run before the pixels change, since it copies what is there now. The corners are inclusive
// and are clipped to the screen.
void writing_area(int left, int top, int right, int bottom) {
    if (!kept.keeping) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, screen_width - 1);
    bottom = std::min(bottom, screen_height - 1);
    if (left > right || top > bottom) return;
    // Sets the bits from the left piece to the right one: columns 40 to 100 touch pieces 1 to 3,
    // and 16 - 2 = 14 is binary 1110.
    const uint32_t span = uint32_t((uint64_t(2) << (right / piece_width)) - (uint64_t(1) << (left / piece_width)));
    for (int y = top; y <= bottom; ++y) {
        const uint32_t saved = saved_pieces(y);
        // Pieces already saved are skipped: copying them again would replace the presented pixels
        // with newer ones.
        uint32_t missing = span & ~saved;
        if (missing == 0) continue;
        kept.row_present[y] = kept.presents;
        kept.row_saved[y] = saved | span;
        for (; missing != 0; missing &= missing - 1) {
            const size_t at = size_t(y) * screen_width + size_t(std::countr_zero(missing)) * piece_width;
            std::copy_n(the_pc.vram.begin() + at, piece_width, kept.pieces.begin() + at);
        }
    }
}

void writing_everything() { writing_area(0, 0, screen_width - 1, screen_height - 1); }

}  // namespace

pc_state& pc() { return the_pc; }

void pc_power_on() {
    // Saves the old screen before the reset blanks it.
    writing_everything();
    the_pc = pc_state{};
}

void keep_presented_screen() {
    kept = presented_screen{};
    kept.keeping = true;
    kept.presents = 1;
    // Marks every piece as saved while the copies are all zero, so last_presented gives black
    // whatever the display memory holds.
    kept.row_present.fill(kept.presents);
    kept.row_saved.fill(whole_row);
}

void screen_presented() {
    if (!kept.keeping) return;
    ++kept.presents;
    kept.mouse = the_pc.mouse;
}

void last_presented(std::array<uint8_t, screen_width * screen_height>& memory, mouse_driver& mouse) {
    for (int y = 0; y < screen_height; ++y) {
        const uint32_t saved = saved_pieces(y);
        for (int piece = 0; piece < pieces_per_row; ++piece) {
            const auto& from = (saved >> piece) & 1 ? kept.pieces : the_pc.vram;
            const size_t at = size_t(y) * screen_width + size_t(piece) * piece_width;
            std::copy_n(from.begin() + at, piece_width, memory.begin() + at);
        }
    }
    mouse = kept.mouse;
}

// A program that returns without throwing program_exit gives status 1.
int run_until_exit(void (*program)()) {
    try {
        program();
    } catch (const program_exit& e) {
        return e.status;
    }
    return 1;
}

// --- display ----------------------------------------------------------------------------------

const uint8_t* display_memory() { return the_pc.vram.data(); }

// The pointer is to the start of the whole display memory, not to the area's corner. Ask again
// after each present: writes outside the area, or made later through an old pointer, are not saved
// first.
uint8_t* display_area(int left, int top, int right, int bottom) {
    writing_area(left, top, right, bottom);
    return the_pc.vram.data();
}

void video_set_mode(int mode) {
    writing_everything();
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

// The cursor holds the column in its low byte and the row in its high one: 0x0205 is column 5, row
// 2, pixels 40 to 47 across and 28 to 41 down. A cell off the 80x25 grid draws nothing, and the
// cursor stays where it is.
void video_write_char(uint8_t ch, uint8_t attribute) {
    const int col = the_pc.cursor & 0xFF;
    const int row = the_pc.cursor >> 8;
    if (col >= 80 || row >= 25) return;
    const bool by_xor = (attribute & 0x80) != 0;
    const uint8_t colour = attribute & 15;
    const uint8_t* glyph = font_8x14[ch];
    constexpr int cell_height = 14;
    constexpr int cell_width = 8;
    writing_area(col * cell_width, row * cell_height, col * cell_width + cell_width - 1,
                 row * cell_height + cell_height - 1);
    for (int gy = 0; gy < cell_height; ++gy) {
        uint8_t* line = &the_pc.vram[(row * cell_height + gy) * screen_width + col * cell_width];
        for (int gx = 0; gx < 8; ++gx) {
            // Only the glyph's set bits are painted, so the background shows through; drawing
            // twice by XOR restores it.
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
    // The minimum is applied last and so wins: with lo 400 and hi 300, 350 becomes 300, then 400.
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

void mouse_driver::clamp() {
    x = clamp_axis(x, xmin, xmax);
    y = clamp_axis(y, ymin, ymax);
}

void mouse_driver::move_by(double dx) {
    pending_dx += dx;
    // Truncation goes toward zero, so both directions behave alike: -1.5 moves one pixel left and
    // keeps -0.5.
    const double whole = std::trunc(pending_dx);
    if (whole == 0.0) return;
    pending_dx -= whole;
    // Bounded first because converting a double outside the int16_t range is undefined.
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

// Counts add up per button, while the position is that of the latest event only.
void mouse_driver::button_event(int button, bool down) {
    if (button < 0 || button > 2) return;
    auto& list = down ? presses : releases;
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

// Never rises above 0, while each hide lowers it further, so two hides need two shows.
void mouse_show() {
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
    // The ring wraps: with head 13 and count 4 the key goes to slot 17 % 15 = 2.
    keys[(head + count) % capacity] = k;
    ++count;
    return true;
}

// Call only when not empty; otherwise count would drop below zero.
keystroke keyboard_buffer::pop() {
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
    // An owed scan code is given before another key is read, and -1 marks that none is owed.
    if (kb.pending_scan >= 0) {
        const int scan = kb.pending_scan;
        kb.pending_scan = -1;
        return scan;
    }
    const keystroke k = key_read();
    if (k.ch == 0) kb.pending_scan = k.scan;
    return k.ch;
}

}  // namespace machine
