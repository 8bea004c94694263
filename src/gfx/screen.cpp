// The layer's display: mode test and set, its state, and the clipped drawing primitives.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gfx/adapter_class.h"
#include "gfx/gx.h"
#include "gfx/registers.h"
#include "machine/machine.h"

// The one state the layer shares: gx_setmode fills it, and the primitives take their colour,
// position and clip limits from it.
gx_state gx;

namespace {


constexpr int16_t highest_mode = 21;
constexpr int16_t max_pages = 16;
constexpr int16_t ega_hi_mode = 16;
constexpr int16_t first_planar_mode = 13;
constexpr int16_t last_planar_mode = 18;
constexpr int16_t text_rows = 25;

// Pixel addressing and the bounds tests use these fixed dimensions, not gx.width and gx.height,
// which follow the mode.
constexpr int vram_width = machine::screen_width;
constexpr int vram_height = machine::screen_height;

// One row per video BIOS mode. Text modes give columns and rows as width and height and have
// no bytes per pixel row. Only mode 16 has a drawing path; the rest keep the state sane.
struct mode_params {
    int16_t width, height, colors, bytes_per_row, text_cols;
};

constexpr mode_params text40 = {40, 25, 16, 0, 40};
constexpr mode_params text80 = {80, 25, 16, 0, 80};
constexpr mode_params mono_text = {80, 25, 2, 0, 80};
constexpr mode_params other_graphics = {640, 200, 16, 80, 80};

// Indexed directly by mode number, so the rows must stay in order. Each colour count is a power of
// two, because gx_setmode uses colors - 1 as a bit mask.
constexpr std::array<mode_params, highest_mode + 1> mode_table = {{
    text40,                    // 0
    text40,                    // 1
    text80,                    // 2
    text80,                    // 3
    {320, 200, 4, 80, 40},     // 4
    {320, 200, 4, 80, 40},     // 5
    {640, 200, 2, 80, 80},     // 6
    mono_text,                 // 7
    other_graphics,            // 8
    other_graphics,            // 9
    other_graphics,            // 10
    other_graphics,            // 11
    other_graphics,            // 12
    {320, 200, 16, 40, 40},    // 13
    {640, 200, 16, 80, 80},    // 14
    {640, 350, 2, 80, 80},     // 15
    {640, 350, 16, 80, 80},    // 16
    {640, 480, 2, 80, 80},     // 17
    {640, 480, 16, 80, 80},    // 18
    {320, 200, 256, 320, 40},  // 19
    other_graphics,            // 20
    other_graphics,            // 21
}};

// The cast turns a negative coordinate into a huge unsigned value (-1 becomes 4294967295), so one
// comparison per axis checks both ends.
bool on_screen(int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(vram_width) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(vram_height);
}

// vram is the address of pixel (0, 0), with one byte per pixel. The test here is against the
// display, not the clip rectangle, which callers apply themselves.
void put_pixel(uint8_t* vram, int x, int y) {
    if (on_screen(x, y)) vram[y * vram_width + x] = gx.color;
}

// One bit for each clip limit the point lies beyond; the limits themselves count as inside, so 0
// means drawable. If two points share a bit, both lie beyond the same limit and so does the line
// between them.
int outcode(int x, int y) {
    int code = 0;
    if (x < gx.clip_xmin) code |= 1;
    if (y < gx.clip_ymin) code |= 2;
    if (x > gx.clip_xmax) code |= 4;
    if (y > gx.clip_ymax) code |= 8;
    return code;
}

// Moves p along the line towards e onto the limit of the lowest bit of its outcode. Differences
// are 16-bit, their product 32-bit, and the quotient truncates toward zero.
void clip_to_limit(int code, int16_t& px, int16_t& py, int16_t ex, int16_t ey) {
    // From (-10, 0) towards (10, 5) with a left limit of 0, the product is 5 * 10 = 50 and 50 / 20
    // gives 2, so p becomes (0, 2). The divisor is not zero, because gx_lineto calls this only
    // when the other end is not beyond the same limit.
    const auto along = [](int16_t from, int16_t to_other, int16_t limit, int16_t base,
                          int16_t base_other) {
        const int32_t product = int32_t(int16_t(to_other - from)) * int32_t(int16_t(limit - base));
        const int32_t quotient = product / int32_t(int16_t(base_other - base));
        return int16_t(from + quotient);
    };
    if (code & 1) {
        // The crossing coordinate comes first because it is worked out from the old px, which the
        // next line overwrites. The other branches keep the same order.
        py = along(py, ey, gx.clip_xmin, px, ex);
        px = gx.clip_xmin;
    } else if (code & 2) {
        px = along(px, ex, gx.clip_ymin, py, ey);
        py = gx.clip_ymin;
    } else if (code & 4) {
        py = along(py, ey, gx.clip_xmax, px, ex);
        px = gx.clip_xmax;
    } else {
        px = along(px, ex, gx.clip_ymax, py, ey);
        py = gx.clip_ymax;
    }
}

// Bresenham from the upper end (x0, y0), y0 <= y1; both ends drawn.
void draw_line(int x0, int y0, int x1, int y1) {
    // Testing the two ends is enough, since every pixel of the line lies in the box they span.
    if (!on_screen(x0, y0) || !on_screen(x1, y1)) return;  // the clip rectangle lies on screen
    const int dx = std::abs(x1 - x0);
    const int dy = y1 - y0;
    const int step_x = x1 >= x0 ? 1 : -1;
    // The area is given as left, top, right, bottom, so x needs min and max: the line may run
    // leftward, while y0 <= y1 already holds.
    uint8_t* p = machine::display_area(std::min(x0, x1), y0, std::max(x0, x1), y1) + y0 * vram_width + x0;
    const uint8_t c = gx.color;
    *p = c;
    if (dx >= dy) {
        // The error term is doubled to stay in integers. For dx = 4, dy = 2 it runs 0, -4, 0, -4,
        // 0, and the row advances whenever it is not negative: (0,0), (1,1), (2,1), (3,2), (4,2).
        int e = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            if (e >= 0) {
                p += vram_width;
                e += 2 * dy - 2 * dx;
            } else {
                e += 2 * dy;
            }
            p += step_x;
            *p = c;
        }
    } else {
        // The same scheme with the axes exchanged: a steep line advances one row per step and
        // moves sideways only when the error reaches zero.
        int e = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            if (e >= 0) {
                p += step_x;
                e += 2 * dx - 2 * dy;
            } else {
                e += 2 * dx;
            }
            p += vram_width;
            *p = c;
        }
    }
}

// The ellipse's four points for one (x, y), with its clip tests: right and lower points on the
// clip maximum are not drawn.
void plot_quad(int cx, int cy, int32_t x, int32_t y) {
    const int32_t left = cx - x, right = cx + x, top = cy - y, bottom = cy + y;
    // Drops the four points when the box they span misses the clip rectangle. This also settles
    // that left and top do not exceed the maxima, so below they are tested against the minima
    // alone.
    if (left > gx.clip_xmax || right < gx.clip_xmin || top > gx.clip_ymax || bottom < gx.clip_ymin)
        return;
    const bool draw_left = left >= gx.clip_xmin;
    const bool draw_right = right < gx.clip_xmax;
    const bool draw_top = top >= gx.clip_ymin;
    const bool draw_bottom = bottom < gx.clip_ymax;
    if (draw_top) {
        uint8_t* const vram = machine::display_area(left, top, right, top);
        if (draw_left) put_pixel(vram, left, top);
        if (draw_right) put_pixel(vram, right, top);
    }
    if (draw_bottom) {
        uint8_t* const vram = machine::display_area(left, bottom, right, bottom);
        if (draw_left) put_pixel(vram, left, bottom);
        if (draw_right) put_pixel(vram, right, bottom);
    }
}

// Callers form their sums in 64 bits and keep the low 32 here, so large radii wrap instead of
// overflowing a signed int, which would be undefined.
int32_t wrap32(int64_t v) { return int32_t(v); }

// Division rounding toward minus infinity.
int32_t floor_div(int32_t num, int32_t den) {
    int32_t q = num / den;
    // Integer division truncates toward zero, so an inexact quotient of mixed signs is one too
    // high: -7 / 2 gives -3 and is lowered to -4.
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return q;
}

}  // namespace

void gx_power_on() { gx = gx_state{}; }

// A negative gx.mode means that no mode is recorded, and the BIOS is asked instead.
int16_t gx_getmode() { return gx.mode >= 0 ? gx.mode : int16_t(machine::video_mode()); }

// Only mode 16 has a drawing path in this layer, so no other mode is offered.
int16_t gx_testmode(int16_t m, int16_t pages) {
    if (m < 0 || m > highest_mode || pages > max_pages) return 0;
    if (m != ega_hi_mode) return 0;
    const machine::adapter_report r = machine::video_adapter();
    if (adapter_class(r) != 3) return 0;
    return pages <= adapter_pages(r) ? 1 : 0;
}

// A negative m adopts the mode the BIOS is already in without setting it again. A refused mode
// leaves the state untouched, and the return value is 0 either way.
int16_t gx_setmode(int16_t m) {
    if (m > highest_mode) return 0;
    int16_t mode = m;
    if (m < 0) {
        // The BIOS's current mode indexes the mode table, so a mode outside it is refused.
        const int current = machine::video_mode();
        if (current < 0 || current > highest_mode) return 0;
        mode = int16_t(current);
    } else {
        machine::video_set_mode(m);
    }
    const mode_params& row = mode_table[static_cast<size_t>(mode)];
    gx.mode = int8_t(mode);
    gx.page = 0;
    gx.color = 0;
    gx.x = 0;
    gx.y = 0;
    gx.mouse_present = 0;
    gx.width = row.width;
    gx.height = row.height;
    gx.colors = row.colors;
    gx.bytes_per_row = row.bytes_per_row;
    gx.text_cols = row.text_cols;
    gx.text_rows = text_rows;
    gx.clip_xmin = 0;
    // Clip maxima are inclusive, hence the - 1: a 640-pixel row ends at 639.
    gx.clip_xmax = int16_t(row.width - 1);
    gx.clip_ymin = 0;
    gx.clip_ymax = int16_t(row.height - 1);
    // Colour numbers beyond the mode's range wrap around: with 16 colours the mask is 15, so 17
    // maps to 1.
    for (int i = 0; i < 256; ++i) gx.color_map[i] = uint8_t(i & (row.colors - 1));
    // Cleared before the register write below, so that this write goes to the video registers and
    // not through the mouse driver.
    gx.regwrite_to_driver = false;
    if (mode >= first_planar_mode && mode <= last_planar_mode)
        gx_regwrite(reg_enable_set_reset, all_planes);
    return 0;
}

int16_t gx_reset() {
    // Zero bytes per row marks a text mode, which is cleared with the ANSI erase sequence. In a
    // graphics mode the call does nothing.
    if (gx.bytes_per_row != 0) return 0;
    machine::console_write("\x1b[2J");
    return 0;
}

int16_t gx_getmaxx() { return int16_t(gx.width - 1); }
int16_t gx_getmaxy() { return int16_t(gx.height - 1); }
int16_t gx_getx() { return gx.x; }
int16_t gx_gety() { return gx.y; }

int16_t gx_setcolor(int16_t c) {
    // Only the low byte of c selects the entry, so -1 reads entry 255. gx.color holds the mapped
    // value, which the primitives write as the pixel byte.
    gx.color = gx.color_map[c & 0xFF];
    gx_regwrite(reg_set_reset, gx.color);
    return 0;
}

int16_t gx_regwrite(uint8_t index, uint8_t value) {
    if (gx.regwrite_to_driver)
        machine::mouse_register_write(index, value);
    else
        machine::video_register_write(index, value);
    return 0;
}

int16_t gx_moveto(int16_t x, int16_t y) {
    gx.x = x;
    gx.y = y;
    return 0;
}

int16_t gx_lineto(int16_t x, int16_t y) {
    int16_t px = gx.x, py = gx.y, ex = x, ey = y;
    // The position moves to the requested end before any clipping, so the next line starts from
    // there even when this one is cut or not drawn at all.
    gx.x = x;
    gx.y = y;
    int cp = outcode(px, py);
    int ce = outcode(ex, ey);
    // Each pass brings one outside end onto one limit, until both ends are inside or both lie
    // beyond the same limit.
    while ((cp | ce) != 0) {
        if ((cp & ce) != 0) return 0;
        // Ensures that p is the outside end, the only one clip_to_limit moves.
        if (cp == 0) {
            std::swap(px, ex);
            std::swap(py, ey);
            std::swap(cp, ce);
        }
        // cp & -cp keeps the lowest set bit: a point beyond the top and right limits has code 6,
        // which gives 2, so the top is handled first.
        clip_to_limit(cp & -cp, px, py, ex, ey);
        cp = outcode(px, py);
    }
    // draw_line needs its upper end first.
    if (ey < py)
        draw_line(ex, ey, px, py);
    else
        draw_line(px, py, ex, ey);
    return 0;
}

// Closes the outline back to the first vertex, where the position is left. A single vertex draws
// one pixel if it lies inside the clip rectangle.
int16_t gx_polygon(const int16_t* xs, const int16_t* ys, int16_t n) {
    if (n <= 0) return 0;
    gx_moveto(xs[0], ys[0]);
    for (int i = 1; i < n; ++i) gx_lineto(xs[i], ys[i]);
    gx_lineto(xs[0], ys[0]);
    return 0;
}

// The arguments are both x values, then both y values. The rectangle is cut to the display, not to
// the clip rectangle, and reversed corners draw nothing.
int16_t gx_fillrect(int16_t x1, int16_t x2, int16_t y1, int16_t y2) {
    const int left = x1 < 0 ? 0 : x1;
    const int right = x2 >= vram_width ? vram_width - 1 : x2;
    const int top = y1 < 0 ? 0 : y1;
    const int bottom = y2 >= vram_height ? vram_height - 1 : y2;
    if (left > right || top > bottom) return 0;
    uint8_t* vram = machine::display_area(left, top, right, bottom);
    const size_t run = static_cast<size_t>(right - left + 1);
    if (run == vram_width) {
        // Whole rows lie end to end in the display memory: one run covers them all.
        std::memset(vram + top * vram_width, gx.color, run * static_cast<size_t>(bottom - top + 1));
        return 0;
    }
    for (int y = bottom; y >= top; --y) std::memset(vram + y * vram_width + left, gx.color, run);
    return 0;
}

// Midpoint ellipse around the current position, using additions only inside the loops. px holds 2
// * ry² * x, py holds 2 * rx² * y, and the sign of p decides whether the other coordinate steps
// too.
int16_t gx_ellipse(int16_t rx, int16_t ry) {
    if (rx <= 0 || ry <= 0) return 0;
    const int cx = gx.x, cy = gx.y;
    const int64_t a = rx, b = ry;
    const int32_t a2 = wrap32(a * a), b2 = wrap32(b * b);
    const int32_t two_a2 = wrap32(2 * int64_t(a2)), two_b2 = wrap32(2 * int64_t(b2));
    int32_t x = 0, y = ry;
    int32_t px = 0;
    int32_t py = wrap32(int64_t(two_a2) * b);
    int32_t p = wrap32(int64_t(a2 / 4) + b2 - int64_t(a2) * b);

    // The flat part, where x advances every time. Radii 4 and 2 start with py = 64, p = -24 and
    // plot (0,2), (1,2), (2,2), (3,1) before px = 32 passes py = 0.
    while (px < py) {
        plot_quad(cx, cy, x, y);
        if (p >= 0) {
            --y;
            py = wrap32(int64_t(py) - two_a2);
            p = wrap32(int64_t(p) - py);
        }
        ++x;
        px = wrap32(int64_t(px) + two_b2);
        p = wrap32(int64_t(p) + px + b2);
    }

    // Moves p to the midpoint test of the steep part. For radii 4 and 2, diff is 12, sum is 6 + 12
    // - 32 - 0 = -14, and p goes from 40 to 33.
    const int32_t diff = wrap32(int64_t(a2) - b2);
    const int32_t sum = wrap32(int64_t(floor_div(diff, 2)) + diff - px - py);
    p = wrap32(int64_t(p) + floor_div(sum, 2));

    // The steep part, where y drops every time. The body runs before the test because y may
    // already be 0 here, and that row must still be plotted.
    do {
        plot_quad(cx, cy, x, y);
        if (p < 0) {
            ++x;
            px = wrap32(int64_t(px) + two_b2);
            p = wrap32(int64_t(p) + px);
        }
        --y;
        py = wrap32(int64_t(py) - two_a2);
        p = wrap32(int64_t(p) + a2 - py);
    } while (y >= 0);
    return 0;
}

int16_t gx_circle(int16_t r) {
    // Mode 16's aspect: a pixel is 8/11 as wide as it is tall.
    constexpr uint32_t aspect_num = 8, aspect_den = 11, round_up_from = 5;
    // Radius 100 gives 800 / 11 = 72 remainder 8, so 73; radius 2 gives 1 remainder 5, so 2. A
    // zero or negative r passes on unchanged and gx_ellipse draws nothing.
    const uint32_t product = uint32_t(uint16_t(r)) * aspect_num;
    uint16_t ry = uint16_t(product / aspect_den);
    if (product % aspect_den >= round_up_from) ++ry;
    return gx_ellipse(r, int16_t(ry));
}

// A point off the display reads as 0, the same as a pixel of colour 0.
int16_t gx_getpixel(int16_t x, int16_t y) {
    if (!on_screen(x, y)) return 0;
    return machine::display_memory()[y * vram_width + x];
}
