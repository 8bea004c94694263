// What the machines on a real computer (the window and the browser) share: the game's clock and
// date, the time since the program started, the display adapter they present, no trace, and
// their waits through the policy over their surface.
#include <chrono>

#include "machine/backend.h"
#include "machine/os/calendar.h"
#include "machine/window/game_clock.h"
#include "machine/window/policy.h"

namespace machine::backend {

// An EGA with an enhanced colour display and 256 KB, the active display.
adapter_report adapter() { return {3, 9, 0}; }

int64_t clock_seconds() {
    return window::real_game_clock().seconds(std::chrono::steady_clock::now());
}

calendar_date clock_date() { return os::date_of(clock_seconds(), os::time_zone::local); }

// The pauses are left out of the tape's time notes as well: a replay goes on where the game did.
int64_t elapsed_us() {
    return window::real_game_clock().running(std::chrono::steady_clock::now()).count();
}

void trace(std::string_view) {}

}  // namespace machine::backend

namespace machine::window {

game_clock& real_game_clock() {
    static game_clock clock(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count(),
                            std::chrono::steady_clock::now());
    return clock;
}

}  // namespace machine::window

// The window and the page pump, pace, hold, wait and watch a replay alike: through their policy.
namespace machine {

void backend::pump() { window::the_policy().pump(); }
void backend::poll_missed() { window::the_policy().poll_missed(); }
void backend::pace_step() { window::the_policy().pace_step(); }
void backend::hold(int32_t us) { window::the_policy().hold(us); }
void backend::idle_wait() { window::the_policy().idle_wait(); }

void backend::watch_replay() { window::the_policy().watch_replay(); }
void backend::replay_step(int64_t tape_us) { window::the_policy().replay_wait(tape_us); }
void backend::replay_hold(int32_t, int64_t tape_us) { window::the_policy().replay_wait(tape_us); }
void backend::replay_idle(int64_t tape_us) { window::the_policy().replay_wait(tape_us); }
void backend::replay_level(int level, int64_t tape_us) { window::the_policy().replay_level(level, tape_us); }
bool backend::replay_more(int64_t) { return window::the_policy().replay_more(); }

}  // namespace machine
