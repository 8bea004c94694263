// The game's global variables with their start values, the random generator and the clock.
#include "core/game_state.h"

#include <limits>

#include "machine/machine.h"

// Holds the state that the routines share as plain globals, together with the generator, the clock
// and the clamped arithmetic on scores. The variables have no initialisers here and so begin at
// zero; values such as 10 lives appear only once reset_game_state has run. The generator's state
// is private to this file and changes only through reseeding, drawing and the reset.
int16_t level;
int32_t score;
int32_t hit_points;
int32_t final_score;
int16_t lives;
int16_t bonus_lives;

int16_t duration;
int16_t difficulty;
int16_t ease;
int16_t level_seconds;
int16_t beam_width;
int16_t grow_range_a;
int16_t grow_range_b;
int16_t spawn_x_range;
int16_t spawn_y_range;

// In each pair the second colour is the first less 8. The table is constant, so the reset leaves
// it alone.
const uint8_t enemy_colors[5][2] = {{9, 1}, {10, 2}, {11, 3}, {12, 4}, {13, 5}};
int16_t enemy_color;
int16_t enemy_x;
int16_t enemy_y;
int16_t enemy_step;
int16_t enemy_steps;

int16_t enemy_hit;
int16_t enemy_fires;
int16_t laser_fired;
int16_t hit_scored;
int16_t shield_b_active;
int16_t barrier_up;
int16_t barrier_x;

int16_t mouse_x;
int16_t mouse_y;
uint8_t key_char;
uint8_t key_aux;

int16_t new_rank;
int16_t saved_graph_mode;
int16_t saved_video_mode;

namespace {
uint32_t random_state = 1;
}

// Only 16 bits go in, so there are at most 65536 different sequences, and equal seeds repeat the
// same draws.
void random_reseed(uint16_t seed) { random_state = seed; }

int16_t random_draw() {
    // The unsigned product wraps at 32 bits by design. From state 1 the new state is 22695478, and
    // its bits 16 to 30 give a draw of 346; the mask keeps draws from being negative.
    random_state = random_state * 22695477u + 1u;
    return int16_t((random_state >> 16) & 0x7FFF);
}

int32_t clock_now() { return machine::clock_seconds(); }

double clock_elapsed(int32_t later, int32_t earlier) {
    // Subtracting as unsigned avoids signed overflow when the clock wraps: from 2147483647 to
    // -2147483648 is 1 second.
    return double(int32_t(uint32_t(later) - uint32_t(earlier)));
}

int32_t saturating_add(int32_t a, int32_t b) {
    const int64_t sum = int64_t(a) + b;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}

int32_t saturating_multiply(int32_t a, int16_t b) {
    // The 64-bit product cannot overflow, so the limits are tested on the exact value: 2000000000
    // x 2 becomes 2147483647.
    const int64_t product = int64_t(a) * b;
    if (product > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (product < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(product);
}

// A new global needs a line here too, or its value carries over from one game to the next in the
// same process.
void reset_game_state() {
    level = 0;
    score = 0;
    hit_points = 0;
    final_score = 0;
    lives = 10;
    bonus_lives = 5;
    duration = 0;
    difficulty = 0;
    ease = 0;
    level_seconds = 0;
    beam_width = 50;
    grow_range_a = 30;
    grow_range_b = 25;
    spawn_x_range = 0;
    spawn_y_range = 0;
    enemy_color = 0;
    enemy_x = 0;
    enemy_y = 0;
    enemy_step = 0;
    enemy_steps = 0;
    enemy_hit = 0;
    enemy_fires = 0;
    laser_fired = 0;
    hit_scored = 0;
    shield_b_active = 0;
    barrier_up = 0;
    barrier_x = 0;
    mouse_x = 0;
    mouse_y = 0;
    key_char = 0;
    key_aux = 0;
    new_rank = 0;
    saved_graph_mode = 0;
    saved_video_mode = 0;
    random_state = 1;
}
