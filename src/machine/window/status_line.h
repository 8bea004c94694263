// The line a window draws over the top of its picture to say what state it is in (paused, a
// replay's speed, its end): drawn into the scaled picture only, never into the display memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/present/scale.h"

namespace machine {

// The line's colours as 0xFFRRGGBB: the page's yellow for a pause, its cyan for a replay.
inline constexpr uint32_t status_paused_colour = 0xFFFFFF55u;
inline constexpr uint32_t status_watching_colour = 0xFF55FFFFu;

// The whole factor each font pixel is drawn at for a picture w x h: one for the 640x480
// picture, more as it grows, less where the text would not fit across it.
int status_text_scale(std::string_view text, int w, int h);
// How many of the picture's top rows the line covers.
int status_band_height(std::string_view text, int w, int h);

// Draws the line over the top rows of a w x h picture of 0xFFRRGGBB pixels (pitch counted in
// pixels): those rows darkened, the text (UTF-8, in the characters of the display's 8x14 set)
// centred on them in the colour. Gives the picture rectangle it drew.
area draw_status_line(std::string_view text, uint32_t colour, uint32_t* out, int pitch, int w,
                      int h);

}  // namespace machine
