// The other actors of a wave, until their own headers land: laser, beam, bomber and barrier.
#pragma once

void fire_laser();
void enemy_beam();
void move_bomber();
void draw_barrier();
