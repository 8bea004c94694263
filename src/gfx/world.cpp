// World coordinates over the screen, pen moves in world units, and stroke text built on them.
#include <cmath>
#include <cstdint>

#include "gfx/glyphs.h"
#include "gfx/gx.h"

namespace {

// The layer's world window, pen and text settings; reals throughout.
struct gx_world {
    double world_xmin = 0.0, world_xmax = 0.0;  // world x at pixel 0 and at pixel maxx
    double world_ymin = 0.0, world_ymax = 0.0;  // world y at pixel maxy and at pixel 0
    double pen_x = 0.0, pen_y = 0.0;
    double char_size = 1.0;    // cap height in world y units
    double char_aspect = 1.0;  // width factor on every glyph's x extent
};

gx_world world;

// Font units from the baseline to the top of a capital: char_size covers this many.
constexpr double cap_height_units = 21.0;
constexpr int baseline_y = 9;
// Depth of the underline below the baseline, in character sizes.
constexpr double underline_depth = 0.3;
// Code 127 has no glyph and advances like the space glyph (-8..8).
constexpr int del_code = 127;
constexpr int space_advance_units = 16;
constexpr int pixel_wrap = 65536;

// Truncation toward zero, then the 16-bit wrap of the integer conversion. A window of zero size
// gives no finite position; it lands on 0 rather than on an undefined conversion.
int16_t to_pixel(double v) {
    const double t = std::trunc(v);
    if (!std::isfinite(t)) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(std::fmod(t, pixel_wrap)));
}

int16_t pixel_x(double x) {
    return to_pixel((x - world.world_xmin) / (world.world_xmax - world.world_xmin) * gx_getmaxx() +
                    0.5);
}

int16_t pixel_y(double y) {
    return to_pixel((world.world_ymax - y) / (world.world_ymax - world.world_ymin) * gx_getmaxy() +
                    0.5);
}

double world_x(int16_t px) {
    return world.world_xmin + px * (world.world_xmax - world.world_xmin) / gx_getmaxx();
}

double world_y(int16_t py) {
    return world.world_ymax - py * (world.world_ymax - world.world_ymin) / gx_getmaxy();
}

// World units per font unit: unit down, unit * kx across.
struct text_scale {
    double unit, kx;
};

// Taken afresh on every text call, from the window and settings of the moment.
text_scale current_scale() {
    const double unit = world.char_size / cap_height_units;
    const double kx = ((world.world_xmax - world.world_xmin) / gx_getmaxx()) /
                      ((world.world_ymax - world.world_ymin) / gx_getmaxy()) * world.char_aspect;
    return {unit, kx};
}

bool has_glyph(unsigned char c) { return c >= glyph_first_code && c <= glyph_last_code; }

const int8_t* glyph_of(unsigned char c) { return glyph_data + glyph_offsets[c - glyph_first_code]; }

// Advance of a code that takes room, in font units.
int advance_units(unsigned char c) {
    if (c == del_code) return space_advance_units;
    const int8_t* g = glyph_of(c);
    return g[1] - g[0];
}

bool takes_room(unsigned char c) { return c == del_code || (has_glyph(c) && c != '_'); }

// Strokes one glyph whose origin is the pen. Each vertex is a relative step from the one before,
// so the pen carries the exact real position and every vertex rounds to its pixel on its own.
void stroke_glyph(unsigned char c, const text_scale& k) {
    const int8_t* g = glyph_of(c);
    const int left = g[0];
    const int points = static_cast<uint8_t>(g[2]);
    int prev_x = left, prev_y = baseline_y;
    bool pen_up = true;
    for (int i = 0; i < points; ++i) {
        const int x = g[3 + 2 * i], y = g[4 + 2 * i];
        if (x == glyph_pen_up) {
            pen_up = true;
            continue;
        }
        const double dx = (x - prev_x) * k.unit * k.kx;
        const double dy = (prev_y - y) * k.unit;
        if (pen_up) {
            gx_moverw(dx, dy);
        } else {
            gx_linerw(dx, dy);
        }
        pen_up = false;
        prev_x = x;
        prev_y = y;
    }
}

}  // namespace

void gx_world_power_on() { world = gx_world{}; }

int16_t gx_initworld() {
    world.world_xmin = 0.0;
    world.world_ymin = 0.0;
    world.pen_x = 0.0;
    world.pen_y = 0.0;
    world.char_size = 1.0;
    world.char_aspect = 1.0;
    return 0;
}

int16_t gx_setworld(double xmin, double xmax, double ymin, double ymax) {
    world.world_xmin = xmin;
    world.world_xmax = xmax;
    world.world_ymin = ymin;
    world.world_ymax = ymax;
    return 0;
}

int16_t gx_getworld(double* xmin, double* xmax, double* ymin, double* ymax) {
    *xmin = world.world_xmin;
    *xmax = world.world_xmax;
    *ymin = world.world_ymin;
    *ymax = world.world_ymax;
    return 0;
}

int16_t gx_movew(double x, double y) {
    world.pen_x = x;
    world.pen_y = y;
    gx_moveto(pixel_x(x), pixel_y(y));
    return 0;
}

int16_t gx_linew(double x, double y) {
    world.pen_x = x;
    world.pen_y = y;
    gx_lineto(pixel_x(x), pixel_y(y));
    return 0;
}

int16_t gx_moverw(double dx, double dy) { return gx_movew(world.pen_x + dx, world.pen_y + dy); }

int16_t gx_linerw(double dx, double dy) { return gx_linew(world.pen_x + dx, world.pen_y + dy); }

int16_t gx_setcharsize(double h) {
    if (h > 0.0) world.char_size = h;
    return 0;
}

int16_t gx_setcharaspect(double f) {
    if (f > 0.0) world.char_aspect = f;
    return 0;
}

double gx_strokewidth(const char* s, int16_t n) {
    const text_scale k = current_scale();
    double width = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (takes_room(c)) width += advance_units(c) * k.unit * k.kx;
    }
    return width;
}

int16_t gx_stroketext(char* s, int16_t n, int16_t justify) {
    const text_scale k = current_scale();
    // The text starts at the pixel position, so one text carries on where the last one ended.
    double x = world_x(gx_getx());
    const double y = world_y(gx_gety());

    for (int i = 0; i < n; ++i) {
        if (s[i] == '\\') s[i] = ' ';
    }
    if (justify >= 0) {
        const double width = gx_strokewidth(s, n);
        x -= justify == 0 ? width / 2 : width;
    }
    gx_movew(x, y);

    const double underline_y = y - underline_depth * world.char_size;
    bool underlining = false;
    double underline_start = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '_') {
            if (underlining) {
                gx_movew(x, underline_y);
                gx_linew(underline_start, underline_y);
                gx_movew(x, y);
            } else {
                underline_start = x;
            }
            underlining = !underlining;
            continue;
        }
        if (!takes_room(c)) continue;
        if (c != del_code) stroke_glyph(c, k);
        x += advance_units(c) * k.unit * k.kx;
        gx_movew(x, y);
    }
    return 0;
}
