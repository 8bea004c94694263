// The enemy's beam with the nearer shield's shadow, the ship test and the beam's brief showing.
#include "play/beam.h"

#include <initializer_list>

#include "core/game_state.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "machine/pace.h"
#include "play/field.h"
#include "play/polygon_flash.h"
#include "play/shields.h"

int16_t near_shield_left;
int16_t near_shield_right;
int16_t beam_half;
int16_t beam_edge_left;
int16_t beam_edge_right;
int16_t shadow_left_x;
int16_t shadow_right_x;
int16_t beam_points[2 * beam_point_count];

namespace {

struct point {
    int16_t x, y;
};

void set_points(std::initializer_list<point> points) {
    // Writes x and y in turn from the start of beam_points. The lists below all have
    // beam_point_count points, corners being repeated to fill them, so no old point survives.
    int i = 0;
    for (const point& p : points) {
        beam_points[i++] = p.x;
        beam_points[i++] = p.y;
    }
}

// Where the ray from the enemy's centre through (edge_x, shield_row) meets the ship's row.
int16_t shadow_at_ground(int16_t edge_x) {
    // By similar triangles: if the ship's row is twice as far below the enemy as the shields' row,
    // an edge 10 to the right lands 20 to the right. The product comes before the division to keep
    // the fraction. The enemy may not be on shield_row, as that would divide by zero.
    const int16_t product = int16_t((ship_row - enemy_y) * int16_t(edge_x - enemy_x));
    return int16_t(enemy_x + product / int16_t(shield_row - enemy_y));
}

bool between(int16_t lo, int16_t v, int16_t hi) { return lo <= v && v <= hi; }

}  // namespace

void enemy_beam() {
    const int16_t x = enemy_x, y = enemy_y;
    beam_half = int16_t(beam_width / 2);
    const int16_t h = beam_half;
    // The beam's half width at the shields' row, in the same proportion the other way: 20 at the
    // ship's row is 10 halfway down.
    const int16_t o = int16_t(int16_t(h * (shield_row - y)) / int16_t(ship_row - y));
    beam_edge_left = int16_t(x - o);
    beam_edge_right = int16_t(x + o);
    const int16_t bl = beam_edge_left, br = beam_edge_right;

    // Comes before near_shield_left and near_shield_right are read, as it settles which shield
    // they describe.
    choose_near_shield(x);
    const int16_t sl = near_shield_left, sr = near_shield_right;

    // One pixel outside the shield on either side, so the shadow is bounded by the first ray that
    // passes it.
    shadow_right_x = shadow_at_ground(int16_t(sr + 1));
    shadow_left_x = shadow_at_ground(int16_t(sl - 1));
    const int16_t left_ground = int16_t(x - h), right_ground = int16_t(x + h);
    const point centre{x, y};
    const point right_foot{right_ground, ship_row}, left_foot{left_ground, ship_row};

    int beam_case;
    bool right_open = false, left_open = false;  // which parts of the beam reach the ground
    if (sr >= br && sl <= bl) {
        // The shield spans the whole beam, which ends at the shields' row, so nothing below can be
        // struck.
        beam_case = 1;
        const point r{br, shield_row}, l{bl, shield_row};
        set_points({centre, r, r, r, l, l, l, centre});
    } else if (sr >= bl && sl < br && sl <= bl) {
        // The left edge is covered: a beam of 90 to 110 against a shield of 80 to 100 passes from
        // 101 on, to the right of the shadow.
        beam_case = 2;
        right_open = true;
        set_points({centre, right_foot, right_foot, right_foot, {shadow_right_x, ship_row},
                    {int16_t(sr + 1), shield_row}, {bl, shield_row}, centre});
    } else if (sr >= br && sl > bl && sl <= br) {
        // The mirror image: the right edge is covered and the part left of the shadow is open.
        beam_case = 3;
        left_open = true;
        set_points({centre, {br, shield_row}, {int16_t(sl - 1), shield_row},
                    {shadow_left_x, ship_row}, left_foot, left_foot, left_foot, centre});
    } else if (sr < br && sr > bl && sl < br && sl > bl) {
        // The shield lies strictly inside the beam, which reaches the ground on both sides of the
        // shadow.
        beam_case = 4;
        right_open = left_open = true;
        set_points({centre, right_foot, {shadow_right_x, ship_row}, {int16_t(sr + 1), shield_row},
                    {int16_t(sl - 1), shield_row}, {shadow_left_x, ship_row}, left_foot, centre});
    } else {
        // The shield misses the beam altogether. Both open flags stay false, so the ship test
        // below treats this case by itself, over the full width.
        beam_case = 5;
        set_points({centre, right_foot, right_foot, right_foot, left_foot, left_foot, left_foot,
                    centre});
    }

    bool struck = false;
    if (beam_case != 1) {
        // Read afresh, as the ship is judged by where the mouse is now.
        mouse_status(&mouse_x, &mouse_y);
        const int16_t mx = mouse_x;
        if (beam_case == 5)
            struck = between(left_ground, mx, right_ground);
        else
            struck = (right_open && between(shadow_right_x, mx, right_ground)) ||
                     (left_open && between(left_ground, mx, shadow_left_x));
        // One life at most for a beam, even where both sides are open.
        if (struck) lives = int16_t(lives - 1);
    }
    trace_event("beam", {{"case", beam_case}, {"struck", struck ? 1 : 0}, {"lives", lives}});

    const int16_t color = enemy_colors[enemy_color][0];
    // The pointer is hidden while the polygon is shown, so that the two do not draw over each
    // other.
    mouse_hide();
    flash_polygon(color, beam_point_count, beam_points, machine::beam_hold_us);
    mouse_show();
}

void reset_beam_state() {
    near_shield_left = 0;
    near_shield_right = 0;
    beam_half = 0;
    beam_edge_left = 0;
    beam_edge_right = 0;
    shadow_left_x = 0;
    shadow_right_x = 0;
    for (int16_t& v : beam_points) v = 0;
}
