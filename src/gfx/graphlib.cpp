// The graphics library beside the layer: opens and closes the display, keeps result codes,
// and fills and outlines polygons with its own colours.
#include "gfx/graphlib.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace graphlib {

namespace {

constexpr int ega_hi_video_mode = 16;
constexpr int16_t no_mode = -1;
constexpr int colour_mask = 15;
constexpr uint8_t default_colour = 15;  // white, until the game sets its own

constexpr int vram_width = machine::screen_width;
constexpr int vram_height = machine::screen_height;

struct library_state {
    bool opened = false;
    int16_t result_code = ok;
    std::string reason;  // the platform's words for a display that would not open
    uint8_t draw_colour = default_colour;
    uint8_t fill_colour = default_colour;
};

library_state lib;

// One crossing of a polygon edge with a scanline, the exact x as num / den with den > 0.
struct crossing {
    int64_t num, den;
};

// Kept between fills so that a fill allocates only the first time it meets that many edges.
std::vector<crossing> crossings;

int64_t floor_div(int64_t num, int64_t den) {
    int64_t q = num / den;
    if (num % den != 0 && num < 0) --q;
    return q;
}

int64_t ceil_div(int64_t num, int64_t den) { return -floor_div(-num, den); }

void put_pixel(uint8_t* vram, int x, int y, uint8_t c) {
    if (static_cast<unsigned>(x) < static_cast<unsigned>(vram_width) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(vram_height))
        vram[y * vram_width + x] = c;
}

void fill_row(int y, int64_t from, int64_t to, uint8_t c) {
    if (y < 0 || y >= vram_height) return;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, vram_width - 1);
    if (from > to) return;
    uint8_t* row = machine::display_area(int(from), y, int(to), y) + y * vram_width;
    std::fill(row + from, row + to + 1, c);
}

// Bresenham, always from the end with the smaller (y, x), so that a segment and its reverse
// set the same pixels.
void draw_line(int x0, int y0, int x1, int y1, uint8_t c) {
    if (y1 < y0 || (y1 == y0 && x1 < x0)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int dx = std::abs(x1 - x0);
    const int dy = y1 - y0;
    const int step_x = x1 >= x0 ? 1 : -1;
    uint8_t* const vram = machine::display_area(std::min(x0, x1), y0, std::max(x0, x1), y1);
    int x = x0, y = y0;
    put_pixel(vram, x, y, c);
    if (dx >= dy) {
        int e = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            if (e >= 0) {
                ++y;
                e -= 2 * dx;
            }
            e += 2 * dy;
            x += step_x;
            put_pixel(vram, x, y, c);
        }
    } else {
        int e = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            if (e >= 0) {
                x += step_x;
                e -= 2 * dy;
            }
            e += 2 * dx;
            ++y;
            put_pixel(vram, x, y, c);
        }
    }
}

// Even-odd scanline fill sampled at pixel centres (the vertices' own integer coordinates).
// An edge counts on the rows from its upper end up to but not including its lower end, so
// that a vertex shared by two edges is counted once; the border drawn afterwards covers the
// rows the rule leaves out.
void fill_interior(int16_t n, const int16_t* points, uint8_t c) {
    int ymin = points[1], ymax = points[1];
    for (int i = 1; i < n; ++i) {
        ymin = std::min<int>(ymin, points[2 * i + 1]);
        ymax = std::max<int>(ymax, points[2 * i + 1]);
    }
    ymin = std::max(ymin, 0);
    ymax = std::min(ymax, vram_height - 1);
    for (int y = ymin; y <= ymax; ++y) {
        crossings.clear();
        for (int i = 0; i < n; ++i) {
            const int j = i + 1 < n ? i + 1 : 0;
            int x0 = points[2 * i], y0 = points[2 * i + 1];
            int x1 = points[2 * j], y1 = points[2 * j + 1];
            if (y0 == y1) continue;
            if (y1 < y0) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            if (y < y0 || y >= y1) continue;
            const int64_t den = y1 - y0;
            crossings.push_back({int64_t(x0) * den + int64_t(y - y0) * (x1 - x0), den});
        }
        std::sort(crossings.begin(), crossings.end(), [](const crossing& a, const crossing& b) {
            return a.num * b.den < b.num * a.den;
        });
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const crossing& l = crossings[k];
            const crossing& r = crossings[k + 1];
            fill_row(y, ceil_div(l.num, l.den), floor_div(r.num, r.den), c);
        }
    }
}

}  // namespace

void power_on() {
    lib = library_state{};
    crossings.clear();
}

int16_t register_driver() { return ok; }

int16_t mode() {
    if (!lib.opened) {
        lib.result_code = error_not_initialised;
        return no_mode;
    }
    return mode_ega_hi;
}

void open(int16_t driver, int16_t mode, const char* /*directory: the driver is built in*/) {
    if (driver != driver_ega) {
        lib.result_code = error_invalid_driver;
        return;
    }
    if (mode != mode_ega_hi) {
        lib.result_code = error_invalid_mode;
        return;
    }
    lib.reason.clear();
    if (!machine::display_open(lib.reason)) {
        lib.result_code = error_not_detected;
        return;
    }
    machine::video_set_mode(ega_hi_video_mode);
    lib.opened = true;
    lib.result_code = ok;
}

int16_t result() {
    const int16_t code = lib.result_code;
    lib.result_code = ok;
    return code;
}

const char* error_text(int16_t code) {
    switch (code) {
        case ok:
            return "no error";
        case error_not_initialised:
            return "graphics library not opened yet";
        case error_not_detected:
            return lib.reason.empty() ? "no display found to open" : lib.reason.c_str();
        case error_invalid_driver:
            return "display driver not supported";
        case error_invalid_mode:
            return "display mode not supported by the driver";
        default:
            return "unknown graphics library error";
    }
}

void set_mode(int16_t mode) {
    if (!lib.opened || mode != mode_ega_hi) return;
    machine::video_set_mode(ega_hi_video_mode);
}

void close() {
    if (!lib.opened) return;
    machine::display_close();
    machine::video_set_mode(machine::text_mode);
    lib.opened = false;
}

void set_color(int16_t c) { lib.draw_colour = uint8_t(c & colour_mask); }

void set_fill_solid(int16_t c) { lib.fill_colour = uint8_t(c & colour_mask); }

void fill_polygon(int16_t n, const int16_t* points) {
    if (n <= 0) return;
    fill_interior(n, points, lib.fill_colour);
    for (int i = 0; i < n; ++i) {
        const int j = i + 1 < n ? i + 1 : 0;
        draw_line(points[2 * i], points[2 * i + 1], points[2 * j], points[2 * j + 1],
                  lib.draw_colour);
    }
}

void outline_polygon(int16_t n, const int16_t* points) {
    for (int i = 0; i + 1 < n; ++i)
        draw_line(points[2 * i], points[2 * i + 1], points[2 * i + 2], points[2 * i + 3],
                  lib.draw_colour);
}

}  // namespace graphlib
