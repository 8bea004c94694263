// What the player sees: the display memory with the mouse pointer over it, in the 16 colours.
#pragma once

#include <array>
#include <cstdint>

#include "machine/devices/pc.h"

namespace machine {

// The standard 16-colour palette as 0xRRGGBB.
extern const std::array<uint32_t, 16> palette_rgb;

using frame = std::array<uint8_t, screen_width * screen_height>;

// Copies the display memory and draws the pointer over the copy where the driver shows it:
// each pixel under the shape becomes (pixel AND screen bit) XOR cursor bit, all four planes.
void compose_frame(const pc_state& state, frame& out);
// Draws the pointer as that mouse driver shows it over a copy of the display memory.
void draw_pointer(const mouse_driver& m, frame& out);

}  // namespace machine
