// Facts of the playing field that several play routines share: its rows, the ship's range, the
// levels from which shields and the bomber fly.
#pragma once

#include <cstdint>

// The ship's row, where the pointer is held and the beam ends.
inline constexpr int16_t ship_row = 315;
// The row just above the ship, where the bomb line and the barrier stand on the ground.
inline constexpr int16_t bomb_ground_row = 314;
// The row just above the shields' top edge, where they stop a beam or a bomb line.
inline constexpr int16_t shield_row = 261;

// The x range of the ship while no barrier narrows it.
inline constexpr int16_t ship_min_x = 24;
inline constexpr int16_t ship_max_x = 614;

inline constexpr int16_t first_shield_level = 4;
inline constexpr int16_t first_bomber_level = 8;

inline int16_t abs16(int16_t v) { return int16_t(v < 0 ? -v : v); }
