// The play routines' shared variables.
#include "play/play_state.h"

int16_t bomber_x;
int16_t bomber_y;
int16_t bomb_x;
int16_t bomb_cross_x;

void reset_play_state() {
    bomber_x = 0;
    bomber_y = 0;
    bomb_x = 0;
    bomb_cross_x = 0;
}
