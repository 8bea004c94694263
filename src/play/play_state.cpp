// The play routines' shared variables.
#include "play/play_state.h"

#include <algorithm>

#include "play/beam.h"
#include "play/bomber.h"
#include "play/laser.h"
#include "play/shields.h"

// Holds the bomber variables that several play routines share and returns the play state to its
// starting values: its own variables and the shields directly, the laser, beam and bomber through
// their own resets.
int16_t bomber_x;
int16_t bomber_y;
int16_t bomb_x;
int16_t bomb_cross_x;

namespace {

// Where the shields stand and how far they reach on their first pass.
constexpr int16_t shield_first_x = -50;
constexpr int16_t shield_a_first_right = 60;
constexpr int16_t shield_a_first_left = 30;
constexpr int16_t shield_b_first_right = 30;
constexpr int16_t shield_b_first_left = 40;

}  // namespace

void reset_play_state() {
    bomber_x = 0;
    bomber_y = 0;
    bomb_x = 0;
    bomb_cross_x = 0;

    // Both apexes start left of the screen, at -50. Shield A's top edge then runs from -80 to 10,
    // shield B's from -90 to -20.
    shield_a_x = shield_first_x;
    shield_a_right = shield_a_first_right;
    shield_a_left = shield_a_first_left;
    shield_b_x = shield_first_x;
    shield_b_right = shield_b_first_right;
    shield_b_left = shield_b_first_left;
    std::fill_n(shield_a_xs, 3, int16_t(0));
    std::fill_n(shield_a_ys, 3, int16_t(0));
    std::fill_n(shield_b_xs, 3, int16_t(0));
    std::fill_n(shield_b_ys, 3, int16_t(0));

    reset_laser_state();
    reset_beam_state();
    reset_bomber_state();
}
