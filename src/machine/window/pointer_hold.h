// What the window and the browser share about the player's mouse: its sensitivity, when the
// ship's pointer counts as shown, whether to hold the mouse, when a wave pauses, and the pace's
// step deadlines.
#pragma once

#include <chrono>

namespace machine::window {

using steady = std::chrono::steady_clock;

// Screen pixels per unit of relative mouse motion.
inline constexpr double mouse_sensitivity = 0.5;
// The hold survives the pointer's brief hides (drawing under it) and ends after this long.
inline constexpr std::chrono::microseconds hidden_release_delay{500'000};

// What the decision remembers from one call to the next.
struct hold_memory {
    bool was_visible = false;
    steady::time_point hidden_since{};
};

struct hold_inputs {
    bool focused;          // the window or page has the keyboard focus
    bool released;         // the player let the mouse go (Ctrl+F10, a lost focus, Escape)
    bool pointer_visible;  // the mouse driver shows the pointer
    steady::time_point now;
};

struct hold_decision {
    hold_memory memory;
    bool in_use;  // the ship's pointer counts as shown
    bool hold;    // the mouse should be held for the game
};

// The mouse is held while the ship's pointer is in use in the focused window, unless the player
// let it go; the pointer stays in use for hidden_release_delay after it hides.
hold_decision decide_hold(const hold_memory& memory, const hold_inputs& in);

// Whether a wave's wait is paused. It pauses when the player looks away (attending: the window
// or page has the focus and is shown, and the mouse was not let go) while the ship's pointer is in
// use, and stays paused until the player is back, whatever the pointer did meanwhile: the game
// stands still, so a pointer it hid for a moment stays hidden for the whole pause.
bool wave_paused(bool was_paused, bool pointer_in_use, bool attending);

// The deadline of the step after the one due at previous; a step that fell more than a whole
// step behind starts again from now instead of hurrying to catch up.
steady::time_point next_step_deadline(steady::time_point previous, steady::time_point now,
                                      steady::duration step);

}  // namespace machine::window
