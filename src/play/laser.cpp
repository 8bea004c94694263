// The laser shot, the scoring of a hit and the explosion that follows it.
#include "play/laser.h"

#include "core/game_state.h"
#include "core/status_bar.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "machine/machine.h"
#include "machine/pace.h"
#include "play/field.h"
#include "play/polygon_flash.h"
#include "play/shields.h"

int16_t press_count;
int16_t hit_x;
int16_t hit_offset;
int16_t blast_size;
int16_t explosion_points[2 * explosion_point_count];

namespace {

constexpr int16_t left_button = 1;
constexpr int16_t white = 15;

// The shot rises from just above the ship to the top of the field, or to the shields' lower apex
// row when a shield stands over the ship.
constexpr int16_t shot_bottom = 299;
constexpr int16_t shot_top_free = 70;
constexpr int16_t shot_top_blocked = 280;

// Bands across the whole screen; the right end lies one past the last column, the clip takes it.
constexpr int16_t row_left = 0, row_right = 640;

constexpr int16_t field_top = 30;

// The field clear stops above the shields' row once they fly, and above the bomber's band.
constexpr int16_t field_bottom_open = 299;
constexpr int16_t field_bottom_shields = 261;
constexpr int16_t field_bottom_bomber = 172;

// A hit at the centre is worth the most, and nothing at this distance or more.
constexpr int16_t hit_reach = 150;

int32_t multiply32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

bool inside_top_span(const int16_t* xs, int16_t x) { return xs[2] < x && x < xs[1]; }

void vertical(int16_t x, int16_t y1, int16_t y2) {
    gx_moveto(x, y1);
    gx_lineto(x, y2);
}

int16_t random_below(int16_t k) { return int16_t(random_draw() % k); }

}  // namespace

void fire_laser() {
    gx_mousebut(left_button, &press_count, &mouse_x, &mouse_y);
    if (press_count <= 0) return;
    if (laser_fired != 0) return;
    laser_fired = 1;
    const int16_t x = mouse_x;

    gx_setcolor(white);
    gx_moveto(x, shot_bottom);
    const bool blocked = inside_top_span(shield_a_xs, x) || inside_top_span(shield_b_xs, x);
    const int16_t top = blocked ? shot_top_blocked : shot_top_free;
    trace_event("shot", {{"x", x}, {"blocked", blocked ? 1 : 0}});
    gx_lineto(x, top);
    machine::hold(machine::shot_hold_us);

    draw_ground_band();

    // The erase is five columns wide: it also blanks whatever else stood in them.
    gx_setcolor(0);
    for (const int dx : {0, 1, -1, 2, -2, 0}) vertical(int16_t(x + dx), shot_bottom, top);

    if (blocked) return;
    const int16_t reach = int16_t(2 * enemy_step);
    if (int16_t(enemy_x - reach) < x && x < int16_t(enemy_x + reach)) {
        hit_x = x;
        if (hit_scored == 0) score_hit();
    }
}

void score_hit() {
    hit_offset = int16_t(hit_x - enemy_x);
    enemy_hit = 1;

    const int16_t n = enemy_step;
    gx_setcolor(white);
    gx_moveto(enemy_x, enemy_y);
    gx_ellipse(int16_t(2 * n), n);
    machine::hold(machine::flash_hold_us);
    gx_setcolor(0);
    gx_ellipse(int16_t(2 * n), n);

    explode();

    const int32_t spread = hit_reach - (hit_offset < 0 ? -int32_t(hit_offset) : int32_t(hit_offset));
    int32_t points = multiply32(level, spread);
    points = multiply32(points, int32_t(difficulty) + 1);
    points = multiply32(points, int32_t(duration) + 1);
    hit_points = points / 10;
    if (hit_points < 0) hit_points = 0;

    // A score past the 32-bit limit would wrap negative; it stops at the limit instead.
    score = saturating_add(score, hit_points);
    draw_score();
    hit_scored = 1;
    trace_event("hit", {{"x", hit_x}, {"offset", hit_offset}, {"points", hit_points}, {"score", score}});
}

void explode() {
    const int16_t s = int16_t(int16_t(hit_reach - abs16(hit_offset)) / 3);
    blast_size = s;
    random_reseed(uint16_t(uint32_t(clock_now())));

    const int16_t wide = int16_t(2 * s + 50), mid = int16_t(2 * s + 10);
    const int16_t near = int16_t(s + 10), far = int16_t(s + 40);
    const int16_t r1 = random_below(wide);
    const int16_t r2 = random_below(mid);
    const int16_t r3 = random_below(near);
    const int16_t r4 = random_below(wide);
    const int16_t r5 = random_below(far);
    const int16_t r6 = random_below(far);
    const int16_t r7 = random_below(far);
    const int16_t r8 = random_below(far);
    const int16_t r9 = random_below(near);
    const int16_t r10 = random_below(mid);
    const int16_t r11 = random_below(near);
    const int16_t r12 = random_below(near);

    // Six spikes: the even points hug the centre, the odd ones are the tips.
    const int X = mouse_x, Y = enemy_y;
    const int star[explosion_point_count - 1][2] = {
        {X + s / 2 + 10, Y - s / 5 - 5},
        {X + 2 * s + r2 + 50, Y - s + r1 - 25},
        {X + s / 2 + 10, Y + s / 5 + 5},
        {X + s + r5 + 10, Y + s + r9 + 30},
        {X, Y + s / 3 + 10},
        {X - 2 * s + r6 - 50, Y + s + r3 + 30},
        {X - s / 2 - 10, Y + s / 5 + 5},
        {X - 4 * s + r10 - 60, Y - s + r4 - 25},
        {X - s / 2 - 10, Y - s / 5 - 5},
        {X - 2 * s + r7 - 50, Y - 2 * s + r11 - 40},
        {X, Y - s / 3 - 10},
        {X + s + r8 + 10, Y - 2 * s + r12 - 40},
    };
    for (int i = 0; i < explosion_point_count - 1; ++i) {
        explosion_points[2 * i] = int16_t(star[i][0]);
        explosion_points[2 * i + 1] = int16_t(star[i][1]);
    }
    explosion_points[2 * (explosion_point_count - 1)] = explosion_points[0];
    explosion_points[2 * (explosion_point_count - 1) + 1] = explosion_points[1];

    const int16_t color = enemy_colors[enemy_color][0];
    flash_polygon(color, explosion_point_count, explosion_points, machine::explosion_hold_us);

    draw_status_labels();
    draw_level();
    draw_lives();

    const int16_t bottom = level < first_shield_level   ? field_bottom_open
                           : level < first_bomber_level ? field_bottom_shields
                                                        : field_bottom_bomber;
    gx_setcolor(0);
    gx_fillrect(row_left, row_right, field_top, bottom);
}

void reset_laser_state() {
    press_count = 0;
    hit_x = 0;
    hit_offset = 0;
    blast_size = 0;
    for (int16_t& v : explosion_points) v = 0;
}
