// What changed between two presented frames, as the rectangles a present sends.
#pragma once

#include <vector>

#include "machine/present/area.h"
#include "machine/present/compose.h"

namespace machine {

// What changed is found in tiles of the screen, joined into rectangles: along a row of tiles,
// and down where the row below has the same span. A tile sets the least that is redrawn around
// a change; each rectangle costs a request to the display server.
inline constexpr int change_tile_width = 32;
inline constexpr int change_tile_height = 8;
inline constexpr int max_change_rects = 64;
// More rectangles than that, and the rows that changed are sent as at most max_bands bands,
// rows closer than band_gap_rows joined.
inline constexpr int max_bands = 8;
inline constexpr int band_gap_rows = 8;

// What changed from one frame to the next as screen rectangles, each shrunk to the pixels that
// changed in it: every changed pixel lies in one. Empty when the frames are equal.
std::vector<area> changed_rects(const frame& before, const frame& after);

}  // namespace machine
