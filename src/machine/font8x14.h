// The display adapter's 8x14 character set: 256 glyphs of 14 rows, bit 7 the leftmost pixel.
#pragma once

#include <cstdint>

namespace machine {
extern const uint8_t font_8x14[256][14];
}
