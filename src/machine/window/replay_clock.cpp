// The replay's clock: an anchor that pairs a wall moment with a moment of the recording, moved
// at every change of speed or pause so that the recording's time never jumps.
#include "machine/window/replay_clock.h"

#include <algorithm>

#include "machine/saturating.h"

namespace machine::window {

using std::chrono::microseconds;

void replay_clock::start_once(steady::time_point now) {
    // A level reached by running ahead sets started_ too, so a later wait does not throw the
    // anchor back to the tape's beginning.
    if (started_) return;
    started_ = true;
    anchor_tape_ = 0;
    anchor_wall_ = now;
}

int64_t replay_clock::position(steady::time_point now) const {
    if (paused_) return anchor_tape_;
    const auto wall = std::chrono::duration_cast<microseconds>(now - anchor_wall_);
    // Multiplied before the division so quarter speeds keep their precision: 1,000,000 us of wall
    // time at 8 quarters is 2,000,000 us of the recording.
    return saturating_add(anchor_tape_, saturating_mul(wall.count(), quarters()) / 4);
}

int replay_clock::quarters() const {
    // Catching up raises a slow speed to its own but never lowers a faster one the viewer chose.
    return catching_up_ ? std::max(quarters_[speed_], catch_up_quarters_) : quarters_[speed_];
}

microseconds replay_clock::left_until(int64_t tape_us, steady::time_point now) const {
    if (running_ahead()) return microseconds::zero();
    // The inverse of position(): 1,000,000 us of recording left at 8 quarters is 500,000 us of
    // wall time. The divisor is at least 1.
    return microseconds(saturating_mul(saturating_sub(tape_us, position(now)), 4) / quarters());
}

bool replay_clock::follow(int64_t held_us, steady::time_point now) {
    if (!live_ || paused_) return false;
    const int64_t behind = saturating_sub(held_us, position(now));
    // Two bounds keep the speed from flickering: catching up starts beyond 8 s behind and lasts
    // until 3 s or less.
    const bool catch_up = catching_up_ ? behind > caught_up_us_ : behind > catch_up_from_us_;
    if (catch_up == catching_up_) return false;
    // Must come before the flag changes, as position() would count the time already passed at the
    // new speed.
    reanchor(now);
    catching_up_ = catch_up;
    return true;
}

void replay_clock::forgive_lag(int64_t tape_us, steady::time_point now) {
    // The lag is in wall time, so at 8x the limit of 100 ms is 800 ms of the recording.
    if (paused_ || left_until(tape_us, now) > -lag_limit_) return;
    anchor_tape_ = tape_us;
    anchor_wall_ = now;
}

void replay_clock::level_started(int level, int64_t tape_us, steady::time_point now) {
    if (!running_ahead() || level < ahead_to_) return;
    ahead_to_ = 0;
    started_ = true;
    anchor_tape_ = tape_us;
    anchor_wall_ = now;
}

void replay_clock::reanchor(steady::time_point now) {
    anchor_tape_ = std::max(position(now), anchor_tape_);
    anchor_wall_ = now;
}

void replay_clock::toggle_pause(steady::time_point now) {
    // While paused this moves only the wall moment, so the pause's length is not played on
    // resuming.
    reanchor(now);
    paused_ = !paused_;
}

void replay_clock::faster(steady::time_point now) {
    reanchor(now);
    speed_ = std::min(speed_ + 1, quarters_.size() - 1);
}

void replay_clock::slower(steady::time_point now) {
    reanchor(now);
    // The index is unsigned: below 0 it would wrap.
    speed_ = speed_ > 0 ? speed_ - 1 : 0;
}

std::string replay_clock::watching_text() const {
    const int q = quarters();
    const std::string speed = q < 4 ? "1/" + std::to_string(4 / q) : std::to_string(q / 4);
    if (running_ahead()) return "replay running to level " + std::to_string(ahead_to_) + " - Esc stops";
    const std::string from = from_level_ > 0 ? " from level " + std::to_string(from_level_) : "";
    const std::string what = live_ ? std::string(catching_up_ ? "live, catching up" : "live") : "replay";
    return what + " " + speed + "x" + from + (paused_ ? " (paused)" : "") + " - Space pauses, +/- speed, Esc stops";
}

}  // namespace machine::window
