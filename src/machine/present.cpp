// Composes the visible screen from the display memory and the mouse pointer.
#include "machine/present.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace machine {

// Turns display memory into window pixels in steps the caller runs separately. compose_frame makes
// a frame of palette indices with the pointer in it, the area functions place the picture in the
// window, changed_rects compares two frames, and picture_scaler writes a frame, or one screen
// rectangle of it, as opaque colours. The scaler needs resize first, which builds the taps that
// name the screen pixels each output pixel reads; until then its picture is empty. Full and
// partial drawing share those taps, so both give the same pixels.
const std::array<uint32_t, 16> palette_rgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void compose_frame(const pc_state& state, frame& out) {
    out = state.vram;
    const mouse_driver& m = state.mouse;
    if (!m.pointer_visible()) return;
    // Subtracting the hot spot puts it, not the shape's corner, at the mouse position. Near an
    // edge left or top can be negative, and the loops skip what falls off the screen.
    const int left = m.x - m.hot_x;
    const int top = m.y - m.hot_y;
    for (int row = 0; row < 16; ++row) {
        const int y = top + row;
        if (y < 0 || y >= screen_height) continue;
        const uint16_t screen_mask = m.masks[row];
        const uint16_t cursor_mask = m.masks[16 + row];
        for (int col = 0; col < 16; ++col) {
            const int x = left + col;
            if (x < 0 || x >= screen_width) continue;
            const uint16_t bit = uint16_t(0x8000u >> col);
            uint8_t& p = out[y * screen_width + x];
            // Each mask bit widens to all four colour bits. Screen and cursor bits 1 and 0 keep
            // the pixel, 1 and 1 invert it (1 becomes 14), 0 and 0 give 0, and 0 and 1 give 15.
            const uint8_t keep = (screen_mask & bit) ? 15 : 0;
            const uint8_t flip = (cursor_mask & bit) ? 15 : 0;
            p = uint8_t((p & keep) ^ flip);
        }
    }
}

// Each side is held to the window and to what the other side allows at 4:3. A 1000x480 window
// gives w = min(1000, 640) and h = min(480, 750), so 640x480 at x = 180, y = 0.
area picture_area(int window_w, int window_h) {
    const int w = std::min(window_w, window_h * picture_width / picture_height);
    const int h = std::min(window_h, window_w * picture_height / picture_width);
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

// Tries every pair of whole multiples that fits. In 1920x1080 the winner is 1280x1050, blocks of 2
// by 3, at (320, 15): its height to width is 1.09 times the target, while the larger 1920x1050 has
// only 0.73 times it.
area integer_picture_area(int window_w, int window_h) {
    // How far, as a ratio, whole blocks may stretch the 4:3 shape while a larger picture is still
    // preferred to a truer one.
    constexpr double shape_tolerance = 1.1;
    const double target = double(picture_height) / picture_width;
    // Ranks a picture, lowest best: within the tolerance the largest, else the truest shape.
    const auto rank = [&](int w, int h) {
        // The logarithm counts too tall and too flat alike: 1.1 times the target and the target
        // divided by 1.1 have the same error.
        const double error = std::abs(std::log(double(h) / w / target));
        // Negative, so that the larger area compares as less. The closing 0.0 below only gives
        // both tuples the same type.
        const double size = -double(w) * h;
        return error <= std::log(shape_tolerance) ? std::tuple(0, size, 0.0)
                                                  : std::tuple(1, error, size);
    };
    int best_w = 0, best_h = 0;
    for (int w = screen_width; w <= window_w; w += screen_width) {
        for (int h = screen_height; h <= window_h; h += screen_height) {
            // With no best yet the rank is not asked for, since it divides by the width. A tie
            // keeps the earlier find.
            if (best_w == 0 || rank(w, h) < rank(best_w, best_h)) best_w = w, best_h = h;
        }
    }
    if (best_w == 0) return picture_area(window_w, window_h);
    return {(window_w - best_w) / 2, (window_h - best_h) / 2, best_w, best_h};
}

namespace {

constexpr int tile_columns = screen_width / change_tile_width;
// Rounded up: 350 rows make 44 tile rows, the last only 6 pixel rows high. The width must divide
// evenly, because each comparison reads a full tile's width.
constexpr int tile_rows = (screen_height + change_tile_height - 1) / change_tile_height;
static_assert(screen_width % change_tile_width == 0);

// The rows that changed, merged into bands as wide as the columns that changed in their rows.
std::vector<area> changed_bands(const frame& before, const frame& after) {
    struct band {
        int top, bottom, left, right;  // rows and columns, bottom and right included
    };
    std::vector<band> bands;
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* b = &before[size_t(y) * screen_width];
        const uint8_t* a = &after[size_t(y) * screen_width];
        if (std::memcmp(a, b, screen_width) == 0) continue;
        int left = 0, right = screen_width - 1;
        while (a[left] == b[left]) ++left;
        while (a[right] == b[right]) --right;
        // Rows 10 and 18 share a band, with 7 equal rows between them; after row 10, row 19 would
        // start a new one.
        if (!bands.empty() && y - bands.back().bottom <= band_gap_rows) {
            band& last = bands.back();
            last.bottom = y;
            last.left = std::min(last.left, left);
            last.right = std::max(last.right, right);
        } else {
            bands.push_back({y, y, left, right});
        }
    }
    // Too many bands: join the two neighbours with the smallest gap until few enough remain.
    while (bands.size() > size_t(max_bands)) {
        size_t join = 0;
        for (size_t i = 1; i + 1 < bands.size(); ++i) {
            if (bands[i + 1].top - bands[i].bottom < bands[join + 1].top - bands[join].bottom)
                join = i;
        }
        band& first = bands[join];
        const band& second = bands[join + 1];
        // The union covers the gap too, so no change is lost. It is stored before the erase, after
        // which second may no longer be read.
        first = {first.top, second.bottom, std::min(first.left, second.left),
                 std::max(first.right, second.right)};
        bands.erase(bands.begin() + std::ptrdiff_t(join) + 1);
    }
    std::vector<area> out;
    out.reserve(bands.size());
    for (const band& b : bands)
        out.push_back({b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1});
    return out;
}

// The rectangle's rows and columns that changed, or nothing when none did.
area shrink_to_changes(const frame& before, const frame& after, const area& r) {
    // The edges start beyond the opposite sides, so the first changed row sets all four; bottom
    // stays -1 when there is none.
    int top = r.y + r.h, bottom = -1, left = r.x + r.w, right = -1;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* b = &before[size_t(y) * screen_width];
        const uint8_t* a = &after[size_t(y) * screen_width];
        int x0 = r.x, x1 = r.x + r.w - 1;
        while (x0 <= x1 && a[x0] == b[x0]) ++x0;
        if (x0 > x1) continue;
        while (a[x1] == b[x1]) --x1;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, x0);
        right = std::max(right, x1);
    }
    if (bottom < 0) return {0, 0, 0, 0};
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

// Marks the tiles that differ, joins them into spans, then trims each span to its changed pixels.
// Falls back to bands when the spans grow too many.
std::vector<area> changed_rects(const frame& before, const frame& after) {
    std::array<std::array<bool, tile_columns>, tile_rows> dirty{};
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* b = &before[size_t(y) * screen_width];
        const uint8_t* a = &after[size_t(y) * screen_width];
        if (std::memcmp(a, b, screen_width) == 0) continue;
        for (int c = 0; c < tile_columns; ++c) {
            const int x = c * change_tile_width;
            if (std::memcmp(a + x, b + x, change_tile_width) != 0)
                dirty[size_t(y / change_tile_height)][size_t(c)] = true;
        }
    }
    struct span {
        int first, last, top, bottom;  // tile columns and tile rows, last and bottom included
    };
    std::vector<span> spans;
    for (int r = 0; r < tile_rows; ++r) {
        const auto& row = dirty[size_t(r)];
        for (int c = 0; c < tile_columns; ++c) {
            if (!row[size_t(c)]) continue;
            const int first = c;
            while (c + 1 < tile_columns && row[size_t(c + 1)]) ++c;
            const auto above = std::find_if(spans.begin(), spans.end(), [&](const span& s) {
                return s.bottom == r - 1 && s.first == first && s.last == c;
            });
            // Growing comes before the limit check, so with 64 spans the existing ones can still
            // lengthen; only a 65th brings in the bands.
            if (above != spans.end()) {
                above->bottom = r;
            } else {
                // Spans only grow in number: past the limit the bands will serve, found now.
                if (spans.size() == size_t(max_change_rects)) return changed_bands(before, after);
                spans.push_back({first, c, r, r});
            }
        }
    }
    std::vector<area> out;
    out.reserve(spans.size());
    for (const span& s : spans) {
        const int y = s.top * change_tile_height;
        const area tiles{s.first * change_tile_width, y, (s.last - s.first + 1) * change_tile_width,
                         std::min(screen_height, (s.bottom + 1) * change_tile_height) - y};
        out.push_back(shrink_to_changes(before, after, tiles));
    }
    return out;
}

// The factor is picture / source rounded up, at least 1. For 350 rows shown as 480 it is 2, so the
// enlarged axis has 700: output 1 has its centre at 432, giving u0 = 1, u1 = 2 and weight 176, a
// blend of rows 0 and 1. When the picture is an exact multiple, each weight is 0 and nothing
// blends.
std::vector<picture_scaler::tap> picture_scaler::taps(int source, int picture) {
    const int factor = std::max(1, (picture + source - 1) / source);
    const int enlarged = source * factor;
    std::vector<tap> out(size_t(std::max(picture, 0)));
    for (int o = 0; o < picture; ++o) {
        // The centre of output pixel o on the enlarged axis, in 1/256 of its pixels.
        const int64_t centre =
            (int64_t(2 * o + 1) * enlarged * 256 + picture) / (2 * int64_t(picture)) - 128;
        const int64_t clamped = std::clamp<int64_t>(centre, 0, int64_t(enlarged - 1) * 256);
        const int u0 = int(clamped / 256);
        const int u1 = std::min(u0 + 1, enlarged - 1);
        out[size_t(o)] = {uint16_t(u0 / factor), uint16_t(u1 / factor), uint16_t(clamped % 256)};
    }
    return out;
}

// Negative sizes count as 0. The scratch rows get the full picture width, so a rectangle of any
// width fits in them.
void picture_scaler::resize(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    columns_ = taps(screen_width, w_);
    rows_ = taps(screen_height, h_);
    upper_pixels_.assign(size_t(w_), 0);
    lower_pixels_.assign(size_t(w_), 0);
}

namespace {

// The weights sum to 256 and 128 rounds to nearest, so a channel stays within 255 and cannot spill
// into the next. With 0, 170 and weight 176 the result is 117.
uint32_t blend(uint32_t p, uint32_t q, uint32_t wq) {
    if (p == q || wq == 0) return p;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (p >> shift) & 0xFF, b = (q >> shift) & 0xFF;
        out |= ((a * (256 - wq) + b * wq + 128) >> 8) << shift;
    }
    return out;
}

}  // namespace

// Both searches need the taps in order. With 350 rows shown as 480, source row 1 is read by
// outputs 1 (rows 0 and 1) and 2 (rows 1 and 2), so first is 1 and end is 3.
void picture_scaler::reach(const std::vector<tap>& axis, int from, int to, int& first,
                           int& end) {
    // The taps only move forward along the axis, and each reads a and b with a <= b.
    const auto begin = std::partition_point(axis.begin(), axis.end(),
                                            [&](const tap& t) { return t.b < from; });
    const auto past = std::partition_point(begin, axis.end(),
                                           [&](const tap& t) { return t.a < to; });
    first = int(begin - axis.begin());
    end = int(past - axis.begin());
}

area picture_scaler::picture_rect(const area& screen_rect) const {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    reach(columns_, screen_rect.x, screen_rect.x + screen_rect.w, x0, x1);
    reach(rows_, screen_rect.y, screen_rect.y + screen_rect.h, y0, y1);
    // A picture smaller than the screen can skip source pixels, so a narrow rectangle may reach no
    // output at all.
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

void picture_scaler::scale(const frame& f, uint32_t* out, int pitch) const {
    scale_rect(f, {0, 0, screen_width, screen_height}, out, pitch);
}

// Blends across the columns into scratch rows, then between two of those rows for each output
// line. The scratch rows belong to the scaler, so one scaler can serve only one call at a time,
// although the method is const.
area picture_scaler::scale_rect(const frame& f, const area& screen_rect, uint32_t* out,
                                int pitch) const {
    const area p = picture_rect(screen_rect);
    if (p.w == 0) return p;
    static const std::array<uint32_t, 16> opaque = [] {
        std::array<uint32_t, 16> colours{};
        for (size_t i = 0; i < colours.size(); ++i) colours[i] = 0xFF000000u | palette_rgb[i];
        return colours;
    }();
    // Rows of the rectangle's width in the scratch rows resize made for the whole picture.
    uint32_t* upper = upper_pixels_.data();
    uint32_t* lower = lower_pixels_.data();
    const auto fill_row = [&](int source_row, uint32_t* row) {
        const uint8_t* src = &f[size_t(source_row) * screen_width];
        for (int x = 0; x < p.w; ++x) {
            const tap& c = columns_[size_t(p.x + x)];
            row[size_t(x)] = blend(opaque[src[c.a] & 15], opaque[src[c.b] & 15], c.wb);
        }
    };
    // The source rows now held in upper and lower; -1 means none yet.
    int upper_row = -1, lower_row = -1;
    for (int y = p.y; y < p.y + p.h; ++y) {
        const tap& r = rows_[size_t(y)];
        if (upper_row != r.a) {
            // Going down, the old lower row often becomes the new upper one. Swapping the pointers
            // saves blending its columns again.
            if (lower_row == r.a) {
                std::swap(upper, lower);
                std::swap(upper_row, lower_row);
            } else {
                fill_row(r.a, upper);
                upper_row = r.a;
            }
        }
        // Offsets count from the whole picture's corner, so out must not point at the rectangle
        // itself.
        uint32_t* line = out + size_t(y) * size_t(pitch) + size_t(p.x);
        if (r.a == r.b || r.wb == 0) {
            std::copy_n(upper, p.w, line);
            continue;
        }
        if (lower_row != r.b) {
            fill_row(r.b, lower);
            lower_row = r.b;
        }
        for (int x = 0; x < p.w; ++x) line[x] = blend(upper[size_t(x)], lower[size_t(x)], r.wb);
    }
    return p;
}

}  // namespace machine
