// A filled polygon shown for a moment and blanked again: the beam and the explosion.
#pragma once

#include <cstdint>

// Fills the polygon in the colour, holds it on screen that long, then fills it and outlines it
// in colour 0.
void flash_polygon(int16_t colour, int16_t count, const int16_t* points, int32_t hold_us);
