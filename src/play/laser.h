// The laser: one shot per wave from the ship, the hit with its points, and the explosion.
#pragma once

#include <cstdint>

// Presses reported by the last poll, and the shot that hit with its offset from the enemy's centre.
// hit_x and hit_offset keep their values from one hit to the next.
extern int16_t press_count;
extern int16_t hit_x;
extern int16_t hit_offset;
// The explosion's size and its star of twelve points, closed by a repeat of the first.
extern int16_t blast_size;
inline constexpr int explosion_point_count = 13;
extern int16_t explosion_points[2 * explosion_point_count];

// Polled twice per wave step: fires the wave's one shot on a left press and tests it for a hit.
void fire_laser();
// Flashes the hit ring, explodes the enemy and adds the hit's points to the score.
void score_hit();
// The explosion at the shot's x and the enemy's y, then the status bar and the field cleared.
void explode();

// Puts the laser's variables back to their values at program start.
void reset_laser_state();
