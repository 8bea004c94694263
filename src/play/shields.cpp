// The two shields: their positions, reaches and corners, and the one-pixel move of each.
#include "play/shields.h"

#include "core/game_state.h"
#include "gfx/gx.h"
#include "play/beam.h"
#include "play/field.h"

int16_t shield_a_x;
int16_t shield_a_right;
int16_t shield_a_left;
int16_t shield_b_x;
int16_t shield_b_right;
int16_t shield_b_left;
int16_t shield_a_xs[3];
int16_t shield_a_ys[3];
int16_t shield_b_xs[3];
int16_t shield_b_ys[3];

namespace {

constexpr int16_t shield_color = 3;
constexpr int16_t apex_y = 280;
constexpr int16_t top_y = 262;
constexpr int16_t half_screen_x = 320;  // shield A past this lets shield B move for good
constexpr int16_t wrap_after_x = 690;
constexpr int16_t reentry_x = -40;
constexpr int16_t reach_min = 10;
constexpr int16_t right_reach_span = 40;  // new right reach 10..49
constexpr int16_t left_reach_span = 45;   // new left reach 10..54

struct shield {
    int16_t& x;
    int16_t& right;
    int16_t& left;
    int16_t* xs;
    int16_t* ys;
};

// Draws the shield at its apex x, erases the slanted edges of its previous place one pixel to the
// left, and moves it on (or back to the left edge with new reaches). Only shield A's crossing of
// the middle sets shield B going.
void move_shield(const shield& s, bool starts_shield_b) {
    const int16_t x = s.x;
    const int16_t right_x = int16_t(x + s.right);
    const int16_t left_x = int16_t(x - s.left);
    s.xs[0] = x;
    s.xs[1] = right_x;
    s.xs[2] = left_x;
    s.ys[0] = apex_y;
    s.ys[1] = top_y;
    s.ys[2] = top_y;
    gx_setcolor(shield_color);
    gx_polygon(s.xs, s.ys, 3);

    // The old top edge is covered by the new one but for its leftmost pixel, which the second
    // line takes.
    const int16_t old_x = int16_t(x - 1);
    gx_setcolor(0);
    gx_moveto(old_x, apex_y);
    gx_lineto(int16_t(right_x - 1), top_y);
    gx_moveto(old_x, apex_y);
    gx_lineto(int16_t(left_x - 1), top_y);

    if (starts_shield_b && x > half_screen_x) shield_b_active = 1;

    if (x > wrap_after_x) {
        s.x = reentry_x;
        s.right = int16_t(random_draw() % right_reach_span + reach_min);
        s.left = int16_t(random_draw() % left_reach_span + reach_min);
    } else {
        s.x = int16_t(x + 1);
    }
}

}  // namespace

void move_shield_a() {
    move_shield({shield_a_x, shield_a_right, shield_a_left, shield_a_xs, shield_a_ys}, true);
}

void move_shield_b() {
    move_shield({shield_b_x, shield_b_right, shield_b_left, shield_b_xs, shield_b_ys}, false);
}

void choose_near_shield(int16_t x) {
    const bool a_nearer = abs16(int16_t(x - shield_a_x)) < abs16(int16_t(x - shield_b_x));
    const int16_t* near_xs = a_nearer ? shield_a_xs : shield_b_xs;
    near_shield_right = near_xs[1];
    near_shield_left = near_xs[2];
}
