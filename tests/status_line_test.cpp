// The window's line over its picture: the display's own characters over darkened top rows, the
// rest of the picture untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/font8x14.h"
#include "machine/window/status_line.h"

namespace {

// Draws status lines over plain grey pictures, then works out every pixel again from the 8x14 font
// and counts the differences. The picture's size and the text's width decide the scale, and the
// scale decides the band's height, cut to the picture. Below the band the grey must be unchanged.
constexpr uint32_t grey = 0xFFAAAAAAu;
// A quarter of the grey, rounded down: 0xAA is 170 and 0x2A is 42. The top byte stays 0xFF.
constexpr uint32_t darkened_grey = 0xFF2A2A2Au;
constexpr uint32_t yellow = machine::status_paused_colour;

TEST(StatusLine, DrawsTheTextInTheFontOverDarkenedTopRowsAndNothingBelow) {
    struct row {
        const char* what;
        int w, h;
        const char* text;
        std::string cp437;  // the characters drawn
        int scale;
        int band_h;
    };
    const std::string forty(40, 'a');  // wider than 300 pixels even at 1: both ends are lost
    const row rows[] = {
        {"the 640x480 picture, an em dash as the set's line", 640, 480,
         "Paused \u2014 click", "Paused \xC4 click", 1, 20},
        {"twice that: twice the text", 1280, 960, "Paused", "Paused", 2, 40},
        {"a wide picture of 1.5 times the height", 1600, 720, "x", "x", 1, 20},
        {"too narrow for the text at 2: back to 1", 300, 960, forty.c_str(), forty, 1, 20},
        {"shorter than the band", 200, 10, "a", "a", 1, 10},
    };
    for (const row& r : rows) {
        std::vector<uint32_t> picture(size_t(r.w) * size_t(r.h), grey);
        EXPECT_EQ(machine::status_text_scale(r.text, r.w, r.h), r.scale) << r.what;
        const machine::area drawn =
            machine::draw_status_line(r.text, yellow, picture.data(), r.w, r.w, r.h);
        EXPECT_EQ(drawn.h, r.band_h) << r.what;
        EXPECT_EQ(drawn.w, r.w) << r.what;
        const int s = r.scale;
        // Forty characters at scale 1 take 320 pixels, so in the 300-pixel picture left is -10 and
        // ten pixels are lost at each end.
        const int left = (r.w - int(r.cp437.size()) * 8 * s) / 2;
        int wrong = 0;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                uint32_t want = y < r.band_h ? darkened_grey : grey;
                // The band has 20 rows per unit of scale and the glyph 14, which leaves 3 above
                // and 3 below.
                const int cx = x - left, cy = y - 3 * s;
                if (y < r.band_h && cx >= 0 && cy >= 0 && cy < 14 * s &&
                    cx < int(r.cp437.size()) * 8 * s) {
                    const auto ch = uint8_t(r.cp437[size_t(cx / (8 * s))]);
                    // At scale 2, cx 17 falls in character 17 / 16 = 1 and in column 17 / 2 % 8 =
                    // 0, which is bit 0x80.
                    if (machine::font_8x14[ch][cy / s] & (0x80u >> (cx / s % 8))) want = yellow;
                }
                wrong += picture[size_t(y) * size_t(r.w) + size_t(x)] != want;
            }
        EXPECT_EQ(wrong, 0) << r.what;
    }
}

}  // namespace
