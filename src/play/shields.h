// The two shields that drift across the row above the ship, blocking laser, beam and bomb line.
#pragma once

#include <cstdint>

// Apex x of each shield for its next draw, and how far its top edge reaches right and left.
extern int16_t shield_a_x;
extern int16_t shield_a_right;
extern int16_t shield_a_left;
extern int16_t shield_b_x;
extern int16_t shield_b_right;
extern int16_t shield_b_left;

// Each shield's corners as last drawn: [0] apex, [1] right top corner, [2] left top corner.
// The top span that blocks is xs[2]..xs[1] at y 262.
extern int16_t shield_a_xs[3];
extern int16_t shield_a_ys[3];
extern int16_t shield_b_xs[3];
extern int16_t shield_b_ys[3];

// Each call advances its shield one pixel right, draws it and erases its previous slanted edges.
void move_shield_a();
void move_shield_b();

// Sets near_shield_left and near_shield_right to the top corners of the shield nearer to x:
// shield A when it is strictly nearer, shield B otherwise.
void choose_near_shield(int16_t x);
