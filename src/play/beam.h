// The enemy's beam: cast at the ground from a surviving enemy, shadowed by the nearer shield.
#pragma once

#include <cstdint>

// The top span of the shield nearer to the enemy (or to the bomber), as last drawn.
extern int16_t near_shield_left;
extern int16_t near_shield_right;

// The beam of the last call: half its width at the ship's row, its edges at the shields' top row,
// where the shadow of the nearer shield meets the ship's row, and its polygon.
extern int16_t beam_half;
extern int16_t beam_edge_left;
extern int16_t beam_edge_right;
extern int16_t shadow_left_x;
extern int16_t shadow_right_x;
inline constexpr int beam_point_count = 8;
extern int16_t beam_points[2 * beam_point_count];

// Fires the beam of a surviving enemy: a ship under its open part loses one life.
void enemy_beam();

// Puts the beam's variables back to their values at program start.
void reset_beam_state();
