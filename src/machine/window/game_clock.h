// The clock the game sees on a real computer: it stands still while a wave is paused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace machine::window {

// The wall clock's moment at the start, run on by the steady clock with the pauses left out, so
// that a pause moves nothing on the game's side: the level's seconds, the reseeds, the date.
class game_clock {
public:
    using steady = std::chrono::steady_clock;

    game_clock(int64_t wall_start_us, steady::time_point steady_start);

    // Stops the clock at now; a clock that stands stays as it is.
    void pause(steady::time_point now);
    // Runs the clock on from now; a running clock stays as it is.
    void resume(steady::time_point now);

    // The time run since the start, the pauses left out.
    std::chrono::microseconds running(steady::time_point now) const;
    // Seconds since 1970 on the game's side: the wall start's fraction of a second is kept, so a
    // pause neither adds nor drops a second.
    int64_t seconds(steady::time_point now) const;

private:
    int64_t wall_start_us_;
    steady::time_point steady_start_;
    steady::duration paused_total_{};
    std::optional<steady::time_point> paused_since_;
};

// The one clock of the window's or the browser's machine (real_clock.cpp), which its backend
// stops while a wave waits for the player.
game_clock& real_game_clock();

}  // namespace machine::window
