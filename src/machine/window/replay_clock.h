// What the window and the browser share about watching a replay: the recording's time, run at a
// speed the viewer picks from 1/4x to 8x, or paused.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace machine::window {

class replay_clock {
public:
    using steady = std::chrono::steady_clock;

    // Called by each wait of the replay: starts the recording's time at now on the first.
    void start_once(steady::time_point now);
    // Called by a wait for the moment tape_us of the recording: the wall time left until it comes
    // at the chosen speed, none or less once it has. Not while paused.
    std::chrono::microseconds left_until(int64_t tape_us, steady::time_point now) const;
    bool paused() const { return paused_; }
    // Called by a wait that found the moment tape_us past: a replay that fell more than a little
    // behind (a machine too slow for the speed) goes on from there at the speed, instead of
    // rushing through the next screens to catch up.
    void forgive_lag(int64_t tape_us, steady::time_point now);

    // A live game's replay: its tape grows as the game is played.
    void follow_live() { live_ = true; }
    // Called by each wait of a live game's replay with the recording's time its tape holds: one
    // that fell far behind (paused, or waiting on the network) plays faster until it is a few
    // seconds behind again. True when that changed what the status says.
    bool follow(int64_t held_us, steady::time_point now);

    // Called on the viewer's keys: Space, + and -.
    void toggle_pause(steady::time_point now);
    void faster(steady::time_point now);
    void slower(steady::time_point now);

    // Called before the replay starts, to watch it from a level's start: the replay runs as fast
    // as the machine goes until then.
    void run_ahead_to(int level) { ahead_to_ = level; from_level_ = level; }
    bool running_ahead() const { return ahead_to_ > 0; }
    // Called as each level of the replay starts, at tape_us of the recording: the level run ahead
    // to plays from its start at the chosen speed.
    void level_started(int level, int64_t tape_us, steady::time_point now);

    // What the window's title or the page's line says: the speed and the keys.
    std::string watching_text() const;

private:
    // The speeds, in quarters of the recorded pace.
    static constexpr std::array<int, 6> quarters_ = {1, 2, 4, 8, 16, 32};
    static constexpr size_t normal_speed_ = 2;
    static constexpr std::chrono::microseconds lag_limit_{100'000};
    // A live replay this far behind the tape's end catches up, at least at this speed, until it is
    // as near as the second bound: a piece comes every two seconds or so.
    static constexpr int64_t catch_up_from_us_ = 8'000'000;
    static constexpr int64_t caught_up_us_ = 3'000'000;
    static constexpr int catch_up_quarters_ = 8;

    int quarters() const;

    int64_t position(steady::time_point now) const;
    void reanchor(steady::time_point now);

    size_t speed_ = normal_speed_;
    bool paused_ = false;
    bool started_ = false;
    steady::time_point anchor_wall_{};  // the wall moment that matches anchor_tape_
    int64_t anchor_tape_ = 0;           // microseconds into the recording
    int ahead_to_ = 0;                  // the level run ahead to, until it starts; 0 for none
    int from_level_ = 0;                // the level the viewer asked to watch from; 0 for the start
    bool live_ = false;
    bool catching_up_ = false;
};

}  // namespace machine::window
