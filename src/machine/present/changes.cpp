// Finds the rectangles in which two frames differ.
#include "machine/present/changes.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

// Compares two frames tile by tile and returns rectangles around the differences. changed_rects
// marks differing tiles, joins them into spans and has shrink_to_changes trim each one; when the
// spans pass their limit it drops them and lets changed_bands start again from the pixel rows.
// Nothing is kept between calls, and both routes cover every changed pixel, though a rectangle may
// also hold equal ones.
constexpr int tile_columns = screen_width / change_tile_width;
constexpr int tile_rows = (screen_height + change_tile_height - 1) / change_tile_height;
static_assert(screen_width % change_tile_width == 0);

// The rows that changed, merged into bands as wide as the columns that changed in their rows.
std::vector<area> changed_bands(const frame& before, const frame& after) {
    struct band {
        int top, bottom, left, right;  // rows and columns, bottom and right included
    };
    // Rows arrive from top to bottom, so the bands stay sorted and apart, and only the last can
    // take in a new row.
    std::vector<band> bands;
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* b = &before[size_t(y) * screen_width];
        const uint8_t* a = &after[size_t(y) * screen_width];
        if (std::memcmp(a, b, screen_width) == 0) continue;
        // The row is known to differ, so both scans stop at a changed pixel before running off it.
        int left = 0, right = screen_width - 1;
        while (a[left] == b[left]) ++left;
        while (a[right] == b[right]) --right;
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
        // Starts from the first pair and replaces it only for a strictly smaller gap, so equal
        // gaps join the upper pair. Each pass removes one band.
        for (size_t i = 1; i + 1 < bands.size(); ++i) {
            if (bands[i + 1].top - bands[i].bottom < bands[join + 1].top - bands[join].bottom)
                join = i;
        }
        band& first = bands[join];
        const band& second = bands[join + 1];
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
    int top = r.y + r.h, bottom = -1, left = r.x + r.w, right = -1;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* b = &before[size_t(y) * screen_width];
        const uint8_t* a = &after[size_t(y) * screen_width];
        int x0 = r.x, x1 = r.x + r.w - 1;
        while (x0 <= x1 && a[x0] == b[x0]) ++x0;
        // An equal row must not touch the edges. Past this test the scan from the right is sure to
        // stop at x0 or before it.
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

std::vector<area> changed_rects(const frame& before, const frame& after) {
    // Starts all false; a tile is set as soon as one of its pixel rows differs.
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
            // A span grows only from the tile row just above and with the very same columns.
            // Columns 3 to 5 in tile rows 10 and 11 make one span; 3 to 6 in row 12 open another.
            const auto above = std::find_if(spans.begin(), spans.end(), [&](const span& s) {
                return s.bottom == r - 1 && s.first == first && s.last == c;
            });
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
        // The last tile row would end at 352, so its height is cut to the screen: 350 - 344 = 6.
        // Without that the trimming would read past the frame.
        const area tiles{s.first * change_tile_width, y, (s.last - s.first + 1) * change_tile_width,
                         std::min(screen_height, (s.bottom + 1) * change_tile_height) - y};
        out.push_back(shrink_to_changes(before, after, tiles));
    }
    return out;
}

}  // namespace machine
