// A reading of the Hershey font file and a plain drawing of stroke text, to hold the layer against.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace reference {

inline constexpr const char* futural_path = "/usr/share/hershey-fonts/futural.jhf";
// Whether the tests that read the font file fail without it; a build configured with
// ZALKE_REQUIRE_FONTS=OFF skips them instead.
#ifdef ZALKE_FONTS_OPTIONAL
inline constexpr bool font_required = false;
#else
inline constexpr bool font_required = true;
#endif
inline constexpr const char* font_missing =
    " is missing: install hershey-fonts-data (bash scripts/setup.sh)";

struct glyph {
    int left = 0, right = 0;
    std::vector<std::optional<std::pair<int, int>>> points;  // nullopt lifts the pen
};

// The first `count` glyphs of a .jhf file, records that run on over lines included.
std::vector<glyph> read_jhf(std::istream& in, size_t count);

// The window every stroke screen uses: 0..6.39 by 0..3.49, 100 pixels a unit.
inline constexpr double window_xmax = 6.39, window_ymax = 3.49;
int16_t px_of(double x);
int16_t py_of(double y);
double wx_of(int px);
double wy_of(int py);

// Draws text the long way round: each vertex placed on its own from the glyph's origin (no
// accumulated pen), straight to pixels with gx_moveto/gx_lineto in the current colour. Returns
// the world x where the next glyph would start.
double draw_text(const std::function<glyph(unsigned char)>& glyph_of, std::string_view text,
                 double x, double y, double size, double aspect);

}  // namespace reference
