// The stroke font of the world text: glyph offsets for codes 32..126 and the packed glyphs.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int glyph_first_code = 32;
inline constexpr int glyph_last_code = 126;
inline constexpr std::size_t glyph_count = glyph_last_code - glyph_first_code + 1;
inline constexpr std::size_t glyph_data_size = 2645;

// A point with this x (and y 0) lifts the pen: the next point starts a new stroke.
inline constexpr int8_t glyph_pen_up = -64;

// Offset into glyph_data of the glyph of each code 32..126; backslash and underscore share the
// space glyph at offset 0.
extern const uint16_t glyph_offsets[glyph_count];
// Glyph after glyph: left bound, right bound (signed), point count k (unsigned), then k (x, y)
// pairs (signed) in font units, x to the right, y downward, baseline at y 9.
extern const int8_t glyph_data[glyph_data_size];
