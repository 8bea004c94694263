// One wave: an enemy grows ring by ring, shrinks again and, unless hit, fires its beam.
#include "play/wave.h"

#include "core/game_state.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "machine/machine.h"
#include "play/beam.h"
#include "play/bomber.h"
#include "play/field.h"
#include "play/laser.h"
#include "play/shields.h"

namespace {

constexpr int16_t color_rows = 5;
constexpr int16_t spawn_x_min = 32;
constexpr int16_t spawn_y_min = 80;
constexpr int16_t min_steps = 2;

int16_t growth_color() { return enemy_colors[enemy_color][0]; }
int16_t shrink_color() { return enemy_colors[enemy_color][1]; }

// The ring of step n: horizontal radius 2n, vertical radius n, around the enemy's centre.
void ring(int16_t color, int16_t n) {
    gx_setcolor(color);
    gx_moveto(enemy_x, enemy_y);
    gx_ellipse(int16_t(2 * n), n);
}

void actors_before_ring() {
    if (level >= first_bomber_level) move_bomber();
    if (level >= first_shield_level) move_shield_a();
    if (level >= first_shield_level && shield_b_active == 1) move_shield_b();
}

// From the bomber's levels on the shields take a second pixel each step; shield B takes it even
// before shield A has let it start.
void actors_after_ring() {
    if (level >= first_bomber_level) move_shield_a();
    if (level >= first_bomber_level) move_shield_b();
}

// One step at n: the new ring, the old one (step `previous`) erased, the laser polled after each.
// Returns true when the enemy has been hit, with the new ring erased again.
bool step(int16_t color, int16_t previous) {
    actors_before_ring();
    ring(color, enemy_step);
    fire_laser();
    actors_after_ring();
    ring(0, previous);
    fire_laser();
    if (enemy_hit == 1) {
        ring(0, enemy_step);
        return true;
    }
    return false;
}

}  // namespace

void run_wave() {
    hit_scored = 0;
    laser_fired = 0;
    random_reseed(uint16_t(uint32_t(clock_now())));
    if (barrier_up == 1) draw_barrier();

    enemy_color = int16_t(random_draw() % color_rows);
    enemy_x = int16_t(random_draw() % spawn_x_range + spawn_x_min);
    enemy_y = int16_t(random_draw() % spawn_y_range + 2 * difficulty + spawn_y_min);
    const int16_t growth_draw = int16_t(random_draw() % grow_range_a);
    const int16_t shrink_draw = int16_t(random_draw() % grow_range_b);
    enemy_steps = int16_t(growth_draw + shrink_draw + min_steps);
    trace_event("wave", {{"level", level},
                         {"color", enemy_color},
                         {"x", enemy_x},
                         {"y", enemy_y},
                         {"steps", enemy_steps}});

    for (enemy_step = 1; enemy_step < enemy_steps; enemy_step = int16_t(enemy_step + 1)) {
        const bool hit = step(growth_color(), int16_t(enemy_step - 1));
        machine::pace_step();
        if (hit) break;
    }

    // The shrink starts from full size even after a hit in the growth: its first step shows the
    // full ring once in the shrink colour before its hit test ends it.
    for (enemy_step = enemy_steps; enemy_step > 1; enemy_step = int16_t(enemy_step - 1)) {
        const bool hit = step(shrink_color(), int16_t(enemy_step + 1));
        machine::pace_step();
        if (hit) break;
    }

    enemy_fires = enemy_hit != 1 ? 1 : 0;
    if (enemy_fires == 1) enemy_beam();

    gx_setcolor(0);
    gx_moveto(enemy_x, enemy_y);
    gx_ellipse(int16_t(2 * (enemy_step + 1)), int16_t(enemy_step + 1));
    gx_ellipse(int16_t(2 * (enemy_step - 1)), int16_t(enemy_step - 1));

    enemy_fires = 0;
    enemy_hit = 0;
}
