// The window's line over its picture, in the display's own 8x14 characters.
#include "machine/window/status_line.h"

#include <algorithm>
#include <string>

#include "machine/font8x14.h"
#include "machine/keymap.h"

namespace machine {

namespace {

constexpr int glyph_width = 8;
constexpr int glyph_height = 14;
// Font pixels of room above and below the text, and at least at each end.
constexpr int band_padding = 3;
// What is left of the picture's brightness under the line: a quarter.
constexpr int darken_shift = 2;
constexpr uint32_t darken_mask = 0x3F3F3Fu;
constexpr uint32_t opaque = 0xFF000000u;
// The display's set has no em dash: its horizontal line, which fills the cell, stands in.
constexpr std::string_view em_dash = "\u2014";
constexpr std::string_view box_horizontal = "\u2500";

std::string display_characters(std::string_view text) {
    std::string utf8(text);
    for (size_t at = utf8.find(em_dash); at != std::string::npos; at = utf8.find(em_dash, at))
        utf8.replace(at, em_dash.size(), box_horizontal);
    return keymap::cp437_from_utf8(utf8);
}

}  // namespace

int status_text_scale(std::string_view text, int w, int h) {
    const int chars = std::max<int>(1, int(display_characters(text).size()));
    int scale = std::max(1, h / picture_height);
    while (scale > 1 && (chars + 2 * band_padding) * glyph_width * scale > w) --scale;
    return scale;
}

int status_band_height(std::string_view text, int w, int h) {
    return std::min(h, (glyph_height + 2 * band_padding) * status_text_scale(text, w, h));
}

area draw_status_line(std::string_view text, uint32_t colour, uint32_t* out, int pitch, int w,
                      int h) {
    const std::string chars = display_characters(text);
    const int scale = status_text_scale(text, w, h);
    const int band_h = status_band_height(text, w, h);
    for (int y = 0; y < band_h; ++y) {
        uint32_t* row = out + size_t(y) * size_t(pitch);
        for (int x = 0; x < w; ++x) row[x] = opaque | ((row[x] >> darken_shift) & darken_mask);
    }
    const int text_w = int(chars.size()) * glyph_width * scale;
    const int left = (w - text_w) / 2;  // a text too wide for the picture loses both ends
    const int top = band_padding * scale;
    for (size_t i = 0; i < chars.size(); ++i) {
        const uint8_t* glyph = font_8x14[uint8_t(chars[i])];
        for (int gy = 0; gy < glyph_height; ++gy) {
            for (int gx = 0; gx < glyph_width; ++gx) {
                if (!(glyph[gy] & (0x80u >> gx))) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    const int y = top + gy * scale + dy;
                    if (y >= band_h) continue;
                    uint32_t* row = out + size_t(y) * size_t(pitch);
                    for (int dx = 0; dx < scale; ++dx) {
                        const int x = left + (int(i) * glyph_width + gx) * scale + dx;
                        if (x >= 0 && x < w) row[x] = colour;
                    }
                }
            }
        }
    }
    return {0, 0, w, band_h};
}

}  // namespace machine
