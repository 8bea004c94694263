// Scales the screen to a picture of any size, and finds where in a window the picture goes.
#include "machine/present/scale.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace machine {

// Places the picture in a window and scales frames of palette indices to it.
// picture_scaler::resize has to come first: for each axis it builds a table naming the two source
// pixels and the weight behind each output pixel. scale_rect uses the tables to find the outputs a
// screen rectangle touches, blends across each source row into a scratch row, then blends two
// scratch rows into each output line. The const calls share those scratch rows, so one scaler must
// not run on two threads at once.
area picture_area(int window_w, int window_h) {
    const int w = std::min(window_w, window_h * picture_width / picture_height);
    const int h = std::min(window_h, window_w * picture_height / picture_width);
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

area integer_picture_area(int window_w, int window_h) {
    // How far, as a ratio, whole blocks may stretch the 4:3 shape while a larger picture is still
    // preferred to a truer one.
    constexpr double shape_tolerance = 1.1;
    const double target = double(picture_height) / picture_width;
    // Ranks a picture, lowest best: within the tolerance the largest, else the truest shape.
    const auto rank = [&](int w, int h) {
        // The logarithm counts too tall and too wide alike. 1280x1050 is 1.094 times the target
        // ratio and passes the tolerance; 1280x700 is 0.729 times and does not.
        const double error = std::abs(std::log(double(h) / w / target));
        // Negated, so that the lowest tuple is the largest picture.
        const double size = -double(w) * h;
        return error <= std::log(shape_tolerance) ? std::tuple(0, size, 0.0)
                                                  : std::tuple(1, error, size);
    };
    int best_w = 0, best_h = 0;
    for (int w = screen_width; w <= window_w; w += screen_width) {
        for (int h = screen_height; h <= window_h; h += screen_height) {
            if (best_w == 0 || rank(w, h) < rank(best_w, best_h)) best_w = w, best_h = h;
        }
    }
    if (best_w == 0) return picture_area(window_w, window_h);
    return {(window_w - best_w) / 2, (window_h - best_h) / 2, best_w, best_h};
}

// Maps each output pixel's centre onto the axis enlarged by factor, then divides back to source
// pixels. From 640 to 1000, factor is 2 and enlarged 1280: output 0 lies within pixel 0, while
// output 1 has its centre at 364, so u0 is 1, u1 is 2, and it blends pixels 0 and 1 with weight
// 108. At a whole multiple such as 1280 every weight is 0 and nothing blends. A picture of 0 skips
// the loop, and with it the division by picture.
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
        // The last enlarged pixel has no right neighbour, so it is paired with itself.
        const int u1 = std::min(u0 + 1, enlarged - 1);
        out[size_t(o)] = {uint16_t(u0 / factor), uint16_t(u1 / factor), uint16_t(clamped % 256)};
    }
    return out;
}

// A negative size counts as 0 and leaves empty tables, for which scale_rect draws nothing. The
// scratch rows take the full picture width, so any rectangle's row fits.
void picture_scaler::resize(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    columns_ = taps(screen_width, w_);
    rows_ = taps(screen_height, h_);
    upper_pixels_.assign(size_t(w_), 0);
    lower_pixels_.assign(size_t(w_), 0);
}

namespace {

uint32_t blend(uint32_t p, uint32_t q, uint32_t wq) {
    if (p == q || wq == 0) return p;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (p >> shift) & 0xFF, b = (q >> shift) & 0xFF;
        // The 128 rounds to nearest: 170 against 0 with weight 108 gives 98. The weights add up to
        // 256, so a channel stays within 255 and cannot carry into the next.
        out |= ((a * (256 - wq) + b * wq + 128) >> 8) << shift;
    }
    return out;
}

}  // namespace

void picture_scaler::reach(const std::vector<tap>& axis, int from, int to, int& first,
                           int& end) {
    // The taps only move forward along the axis, and each reads a and b with a <= b.
    const auto begin = std::partition_point(axis.begin(), axis.end(),
                                            [&](const tap& t) { return t.b < from; });
    // With the 640 to 1000 taps, source pixel 1 alone gives outputs [1, 4): output 1 begins in
    // pixel 0 but blends in pixel 1, and output 4 is the first to start at pixel 2.
    const auto past = std::partition_point(begin, axis.end(),
                                           [&](const tap& t) { return t.a < to; });
    first = int(begin - axis.begin());
    end = int(past - axis.begin());
}

area picture_scaler::picture_rect(const area& screen_rect) const {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    reach(columns_, screen_rect.x, screen_rect.x + screen_rect.w, x0, x1);
    reach(rows_, screen_rect.y, screen_rect.y + screen_rect.h, y0, y1);
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

void picture_scaler::scale(const frame& f, uint32_t* out, int pitch) const {
    scale_rect(f, {0, 0, screen_width, screen_height}, out, pitch);
}

area picture_scaler::scale_rect(const frame& f, const area& screen_rect, uint32_t* out,
                                int pitch) const {
    const area p = picture_rect(screen_rect);
    if (p.w == 0) return p;
    // Built once, on the first call; the alpha is set here so that pixels copied without blending
    // carry it too.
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
    // The source rows now held in upper and lower, -1 for none. They start unknown on each call,
    // since the frame or the rectangle may differ from the last one.
    int upper_row = -1, lower_row = -1;
    for (int y = p.y; y < p.y + p.h; ++y) {
        const tap& r = rows_[size_t(y)];
        if (upper_row != r.a) {
            // Going down the picture, the lower row of one blend often becomes the upper row of
            // the next; swapping the pointers saves filling it again.
            if (lower_row == r.a) {
                std::swap(upper, lower);
                std::swap(upper_row, lower_row);
            } else {
                fill_row(r.a, upper);
                upper_row = r.a;
            }
        }
        uint32_t* line = out + size_t(y) * size_t(pitch) + size_t(p.x);
        // One source row alone decides this line, so the lower row is not even filled.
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
