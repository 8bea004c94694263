// The bomber's step across the field, its line to the ground or a shield, strikes and the barrier.
#include "play/bomber.h"

#include "core/game_state.h"
#include "core/status_bar.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "play/beam.h"
#include "play/field.h"
#include "play/play_state.h"
#include "play/shields.h"

int16_t bomb_line_ground;
int16_t bomb_line_shield;
int16_t bomber_roll;
int16_t mouse_buttons;

namespace {

constexpr int16_t white = 15;
constexpr int16_t red = 4;
constexpr int16_t line_color = 9;

constexpr int16_t bomber_radius = 24;
constexpr int16_t wing_dx = 20, wing_dy = 10;

// A bomber past the left edge comes back in from beyond the right one, its line's foot trailing.
constexpr int16_t bomber_return_x = 711;
constexpr int16_t bomb_return_x = 647;

constexpr int16_t roll_faces = 6;
// The band the bomber wanders in (y grows downward): above it the bomber can only drift down,
// below it only up, so it stays within a pixel of the band.
constexpr int16_t band_top = 196, band_bottom = 240;
constexpr int16_t above_band[roll_faces] = {0, 0, 1, 1, 1, 1};
constexpr int16_t in_band[roll_faces] = {0, 0, 0, 0, 1, -1};
constexpr int16_t below_band[roll_faces] = {0, 0, -1, -1, -1, -1};
constexpr int16_t foot_drift[roll_faces] = {1, 0, -1, -1, -2, -3};

// A ship within this many pixels of the line's foot is struck.
constexpr int16_t strike_reach = 8;
constexpr int16_t strike_top = 295;
constexpr int16_t strike_spread[] = {10, 5, 0, -5, -10};

constexpr int16_t barrier_top = 294;
// Where the ship is put beside a new barrier, and the range it is then kept to.
constexpr int16_t barrier_gap_left = 9, barrier_gap_right = 10;
// What a strike leaves of the score while the barrier stands: nine tenths.
constexpr int64_t kept_tenths = 9;

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    gx_moveto(x1, y1);
    gx_lineto(x2, y2);
}

void figure() {
    gx_moveto(bomber_x, bomber_y);
    gx_circle(bomber_radius);
    line(bomber_x, bomber_y, int16_t(bomber_x + wing_dx), int16_t(bomber_y + wing_dy));
    line(bomber_x, bomber_y, int16_t(bomber_x - wing_dx), int16_t(bomber_y + wing_dy));
}

void raise_barrier() {
    barrier_x = bomb_x;
    if (barrier_x > mouse_x) {
        const int16_t side = int16_t(barrier_x - barrier_gap_left);
        mouse_setpos(side, ship_row);
        mouse_xrange(ship_min_x, side);
    } else {
        const int16_t side = int16_t(barrier_x + barrier_gap_right);
        mouse_setpos(side, ship_row);
        mouse_xrange(side, ship_max_x);
    }
    draw_barrier();
    barrier_up = 1;
}

void strike() {
    gx_setcolor(white);
    gx_moveto(bomber_x, bomber_y);
    gx_circle(bomber_radius);
    for (const int16_t dx : strike_spread) line(bomb_x, ship_row, int16_t(bomb_x + dx), strike_top);
    gx_moveto(bomb_x, ship_row);

    const int16_t stood = barrier_up;
    if (barrier_up == 0) {
        raise_barrier();
    } else {
        // Formed in 64 bits: nine times a score above a ninth of the 32-bit limit would wrap.
        score = int32_t(int64_t(score) * kept_tenths / 10);
        draw_score();
    }
    trace_event("strike", {{"bomb_x", bomb_x}, {"barrier", stood}, {"score", score}});
}

}  // namespace

void move_bomber() {
    choose_near_shield(bomber_x);

    random_reseed(uint16_t(uint32_t(clock_now())));
    bomber_roll = int16_t(random_draw() % roll_faces);

    gx_setcolor(0);
    figure();
    if (bomb_line_ground == 1) {
        line(bomber_x, bomber_y, bomb_x, bomb_ground_row);
        bomb_line_ground = 0;
    }
    if (bomb_line_shield == 1) {
        line(bomber_x, bomber_y, bomb_cross_x, shield_row);
        bomb_line_shield = 0;
    }

    if (bomber_x > 0) {
        bomber_x = int16_t(bomber_x - 1);
    } else {
        bomber_x = bomber_return_x;
        bomb_x = bomb_return_x;
    }
    const int16_t* moves = bomber_y < band_top      ? above_band
                           : bomber_y > band_bottom ? below_band
                                                    : in_band;
    bomber_y = int16_t(bomber_y + moves[bomber_roll]);
    bomb_x = int16_t(bomb_x + foot_drift[bomber_roll]);

    gx_setcolor(red);
    figure();

    gx_setcolor(line_color);
    const int16_t product = int16_t(int16_t(bomb_x - bomber_x) * (shield_row - bomber_y));
    bomb_cross_x = int16_t(bomber_x + product / int16_t(bomb_ground_row - bomber_y));

    if (near_shield_left <= bomb_cross_x && bomb_cross_x <= near_shield_right) {
        line(bomber_x, bomber_y, bomb_cross_x, shield_row);
        bomb_line_shield = 1;
    } else {
        line(bomber_x, bomber_y, bomb_x, bomb_ground_row);
        bomb_line_ground = 1;
        gx_mousepos(&mouse_x, &mouse_y, &mouse_buttons);
        if (int16_t(bomb_x - strike_reach) < mouse_x && mouse_x < int16_t(bomb_x + strike_reach))
            strike();
    }
    gx_setcolor(0);
}

void draw_barrier() {
    gx_setcolor(red);
    line(barrier_x, bomb_ground_row, barrier_x, barrier_top);
    line(int16_t(barrier_x + 1), bomb_ground_row, int16_t(barrier_x + 1), barrier_top);
    line(int16_t(barrier_x - 1), bomb_ground_row, int16_t(barrier_x - 1), barrier_top);
}

void reset_bomber_state() {
    bomb_line_ground = 0;
    bomb_line_shield = 0;
    bomber_roll = 0;
    mouse_buttons = 0;
}
