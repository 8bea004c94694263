// The bomber that crosses the field trailing its line, and the barrier a strike raises.
#pragma once

#include <cstdint>

// Which line was drawn last (to the ground, or to a shield top), the step's roll and the buttons
// read with the pointer.
extern int16_t bomb_line_ground;
extern int16_t bomb_line_shield;
extern int16_t bomber_roll;
extern int16_t mouse_buttons;

// One step of the bomber: the figure and its line moved, and a ship under the line struck.
void move_bomber();
// The barrier's three red lines at barrier_x.
void draw_barrier();

// Puts the bomber's own variables back to their values at program start.
void reset_bomber_state();
