// The game's clock on a real computer: wall start plus steady time run, the pauses left out.
#include "machine/window/game_clock.h"

namespace machine::window {

namespace {
constexpr int64_t us_per_second = 1'000'000;
}

game_clock::game_clock(int64_t wall_start_us, steady::time_point steady_start)
    : wall_start_us_(wall_start_us), steady_start_(steady_start) {}

void game_clock::pause(steady::time_point now) {
    if (!paused_since_) paused_since_ = now;
}

void game_clock::resume(steady::time_point now) {
    if (!paused_since_) return;
    paused_total_ += now - *paused_since_;
    paused_since_.reset();
}

std::chrono::microseconds game_clock::running(steady::time_point now) const {
    const steady::time_point until = paused_since_ ? *paused_since_ : now;
    return std::chrono::duration_cast<std::chrono::microseconds>(until - steady_start_ -
                                                                 paused_total_);
}

int64_t game_clock::seconds(steady::time_point now) const {
    const int64_t us = wall_start_us_ + running(now).count();
    // Rounded down, before 1970 too.
    return us / us_per_second - (us % us_per_second < 0 ? 1 : 0);
}

}  // namespace machine::window
