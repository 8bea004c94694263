// The hold and pause decisions of the window and the browser, and the pace's step deadlines.
#include "machine/window/pointer_hold.h"

namespace machine::window {

hold_decision decide_hold(const hold_memory& memory, const hold_inputs& in) {
    hold_decision d{memory, false, false};
    if (!in.pointer_visible && memory.was_visible) d.memory.hidden_since = in.now;
    d.memory.was_visible = in.pointer_visible;
    d.in_use = in.pointer_visible || in.now - d.memory.hidden_since < hidden_release_delay;
    d.hold = in.focused && !in.released && d.in_use;
    return d;
}

bool wave_paused(bool was_paused, bool pointer_in_use, bool attending) {
    return !attending && (was_paused || pointer_in_use);
}

steady::time_point next_step_deadline(steady::time_point previous, steady::time_point now,
                                      steady::duration step) {
    const steady::time_point next = previous + step;
    return now - next > step ? now : next;
}

}  // namespace machine::window
