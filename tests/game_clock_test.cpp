// The game's clock on a real computer: it stands through a pause and keeps its second's phase.
#include <gtest/gtest.h>

#include <vector>

#include "machine/window/game_clock.h"

namespace {

using machine::window::game_clock;
using std::chrono::milliseconds;

enum class act { read, pause, resume };

// One step of a sequence: the act happens at_ms after the start, and both readings are taken at
// that same moment, after the act.
struct moment {
    int at_ms;
    act what;
    int64_t seconds;     // expected after the act
    int64_t running_ms;  // expected after the act
};

// The wall clock stands at 0.7 s past a second when the program starts.
constexpr int64_t wall_start_us = 1'700'000'000'700'000;
constexpr int64_t wall_start_s = 1'700'000'000;

// Plays one sequence on a fresh clock. The times are passed in, so nothing sleeps and the results
// do not depend on the machine's speed.
void run(const char* name, const std::vector<moment>& sequence) {
    const game_clock::steady::time_point t0 = game_clock::steady::time_point{} + std::chrono::hours(1);
    game_clock clock(wall_start_us, t0);
    for (const moment& m : sequence) {
        const auto now = t0 + milliseconds(m.at_ms);
        if (m.what == act::pause) clock.pause(now);
        if (m.what == act::resume) clock.resume(now);
        EXPECT_EQ(clock.seconds(now) - wall_start_s, m.seconds) << name << " at " << m.at_ms << " ms";
        EXPECT_EQ(clock.running(now).count(), m.running_ms * 1000) << name << " at " << m.at_ms << " ms";
    }
}

TEST(GameClock, StandsThroughAPauseAndKeepsThePhaseOfItsSecond) {
    run("running, the second turns 0.3 s after the start",
        {{0, act::read, 0, 0}, {299, act::read, 0, 299}, {300, act::read, 1, 300},
         {1300, act::read, 2, 1300}});
    // The clock stands at 0.9 s into its second for the whole pause. At 5300 ms it has run 5300 -
    // 5000 = 300 ms, and 0.7 + 0.3 turns the second.
    run("a pause of 5 s: the same second before and after, and the next one turns 0.3 s of play on",
        {{200, act::pause, 0, 200}, {2500, act::read, 0, 200}, {5200, act::resume, 0, 200},
         {5299, act::read, 0, 299}, {5300, act::read, 1, 300}});
    // The pauses last 1000 and 2000 ms, so at 4300 ms the clock has run 1300 ms: 0.7 + 1.3 = 2
    // seconds.
    run("two pauses add up",
        {{100, act::pause, 0, 100}, {1100, act::resume, 0, 100}, {1500, act::pause, 1, 500},
         {3500, act::resume, 1, 500}, {4300, act::read, 2, 1300}});
    // The pause counts from the first call at 100 ms, not from 900, and ends at 1100. The resume
    // at 1600 finds the clock running: 1600 - 1000 = 600 ms.
    run("a second pause or resume changes nothing",
        {{100, act::pause, 0, 100}, {900, act::pause, 0, 100}, {1100, act::resume, 0, 100},
         {1600, act::resume, 1, 600}, {1700, act::read, 1, 700}});
}

TEST(GameClock, SecondsRoundDownBefore1970) {
    const game_clock::steady::time_point t0{};
    // Division that truncates toward zero would give 0 for -1 microsecond; the clock must round
    // down, to -1. Exactly -1'000'000 is still second -1, and one microsecond less is second -2.
    EXPECT_EQ(game_clock(-1, t0).seconds(t0), -1);
    EXPECT_EQ(game_clock(-1'000'000, t0).seconds(t0), -1);
    EXPECT_EQ(game_clock(-1'000'001, t0).seconds(t0), -2);
}

}  // namespace
