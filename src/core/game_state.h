// The game's state: the global variables every routine reads and writes, the generator, the clock.
#pragma once

#include <cstdint>

// Progress and score
extern int16_t level;
extern int32_t score;
extern int32_t hit_points;
extern int32_t final_score;
extern int16_t lives;
extern int16_t bonus_lives;

// Choices and the values derived from them
extern int16_t duration;
extern int16_t difficulty;
extern int16_t ease;
extern int16_t level_seconds;
extern int16_t beam_width;
extern int16_t grow_range_a;
extern int16_t grow_range_b;
extern int16_t spawn_x_range;
extern int16_t spawn_y_range;

// The enemy of the current wave
extern const uint8_t enemy_colors[5][2];
extern int16_t enemy_color;
extern int16_t enemy_x;
extern int16_t enemy_y;
extern int16_t enemy_step;
extern int16_t enemy_steps;

// Flags of the wave and of the level
extern int16_t enemy_hit;
extern int16_t enemy_fires;
extern int16_t laser_fired;
extern int16_t hit_scored;
extern int16_t shield_b_active;
extern int16_t barrier_up;
extern int16_t barrier_x;

// Input
extern int16_t mouse_x;
extern int16_t mouse_y;
extern uint8_t key_char;
extern uint8_t key_aux;

// Top-ten table and display
extern int16_t new_rank;
extern int16_t saved_graph_mode;
extern int16_t saved_video_mode;

// The random generator: reseeded with 16 bits, draws 0..32767.
void random_reseed(uint16_t seed);
int16_t random_draw();

// The clock: whole seconds, and the difference of two readings.
int32_t clock_now();
double clock_elapsed(int32_t later, int32_t earlier);

// Adds to the score, stopping at the largest 32-bit value instead of wrapping.
int32_t saturating_add(int32_t a, int32_t b);

// score x (lives + 1), stopping at the largest or smallest 32-bit value instead of wrapping.
int32_t saturating_multiply(int32_t a, int16_t b);

// Puts every variable of the game back to its value at program start.
void reset_game_state();
