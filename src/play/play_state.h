// The variables of the play routines that more than one of them shares.
#pragma once

#include <cstdint>

// The bomber
extern int16_t bomber_x;
extern int16_t bomber_y;
extern int16_t bomb_x;
extern int16_t bomb_cross_x;

// Puts every play variable back to its value at program start.
void reset_play_state();
