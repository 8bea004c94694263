// The clock a replay is watched by: the recording's time never jumps at a pause or a change of
// speed, and a replay that fell behind goes on from where it is.
#include <gtest/gtest.h>

#include "machine/window/replay_clock.h"

namespace {

using machine::window::replay_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const replay_clock::steady::time_point t0{std::chrono::seconds(1000)};

int64_t left_ms(const replay_clock& c, int64_t tape_ms, milliseconds wall) {
    return std::chrono::duration_cast<milliseconds>(c.left_until(tape_ms * 1000, t0 + wall)).count();
}

TEST(ReplayClock, APauseHoldsTheRecordingsTimeAndSpeedsKeepItsPlace) {
    replay_clock c;
    c.start_once(t0);
    c.start_once(t0 + milliseconds(700));  // only the first start counts
    EXPECT_EQ(left_ms(c, 1500, milliseconds(1000)), 500);

    c.toggle_pause(t0 + milliseconds(1000));
    EXPECT_TRUE(c.paused());
    EXPECT_EQ(c.watching_text(), "replay 1x (paused) - Space pauses, +/- speed, Esc stops");
    c.toggle_pause(t0 + milliseconds(5000));
    EXPECT_EQ(left_ms(c, 1500, milliseconds(5000)), 500) << "four paused seconds took no tape time";

    for (int i = 0; i < 3; ++i) c.faster(t0 + milliseconds(5000));
    EXPECT_EQ(c.watching_text(), "replay 8x - Space pauses, +/- speed, Esc stops");
    EXPECT_EQ(left_ms(c, 1000 + 8000, milliseconds(5000)), 1000);
    c.faster(t0 + milliseconds(6000));
    EXPECT_EQ(c.watching_text().substr(0, 9), "replay 8x") << "8x is the fastest";
    EXPECT_EQ(left_ms(c, 9000, milliseconds(6000)), 0);

    for (int i = 0; i < 10; ++i) c.slower(t0 + milliseconds(6000));
    EXPECT_EQ(c.watching_text().substr(0, 11), "replay 1/4x") << "1/4x is the slowest";
    EXPECT_EQ(left_ms(c, 9000 + 250, milliseconds(6000)), 1000);
}

TEST(ReplayClock, OnlyALagPastTheLimitIsForgiven) {
    replay_clock c;
    c.start_once(t0);
    c.forgive_lag(1'950'000, t0 + milliseconds(2000));  // 50 ms behind: kept, to catch up
    EXPECT_EQ(left_ms(c, 2000, milliseconds(2000)), 0);
    EXPECT_EQ(left_ms(c, 2100, milliseconds(2000)), 100);

    c.forgive_lag(2'000'000, t0 + milliseconds(10'000));  // eight seconds behind
    EXPECT_EQ(left_ms(c, 2100, milliseconds(10'000)), 100) << "the replay goes on from 2 s";
}

// Moments at the ends of the range saturate: the wait is as long or as short as can be, never
// an overflow that would turn one into the other.
TEST(ReplayClock, MomentsAtTheEndsOfTheRangeSaturate) {
    replay_clock c;
    c.start_once(t0);
    for (int i = 0; i < 4; ++i) c.faster(t0);
    EXPECT_EQ(c.left_until(INT64_MAX, t0 + milliseconds(1)).count(), INT64_MAX / 32);
    EXPECT_LT(c.left_until(INT64_MIN, t0 + milliseconds(1)).count(), 0);
    c.forgive_lag(INT64_MAX, t0 + milliseconds(2));
    EXPECT_GT(c.left_until(INT64_MAX, t0 + milliseconds(3)).count(), 0);
    c.forgive_lag(INT64_MIN, t0 + std::chrono::hours(24 * 365));
    EXPECT_LE(c.left_until(INT64_MIN, t0 + std::chrono::hours(24 * 365)).count(), 0);
    EXPECT_GT(c.left_until(0, t0 + std::chrono::hours(24 * 365)).count(), 0);
}

TEST(ReplayClock, RunningAheadWaitsForNothingUntilItsLevelThenPlaysFromItsStart) {
    replay_clock c;
    c.run_ahead_to(3);
    c.start_once(t0);
    EXPECT_EQ(c.watching_text(), "replay running to level 3 - Esc stops");
    EXPECT_EQ(left_ms(c, 60'000, milliseconds(0)), 0) << "a minute ahead is no wait";
    c.level_started(2, 45'000'000, t0 + milliseconds(20));
    EXPECT_TRUE(c.running_ahead()) << "an earlier level runs ahead too";
    c.level_started(3, 90'000'000, t0 + milliseconds(40));
    EXPECT_FALSE(c.running_ahead());
    EXPECT_EQ(left_ms(c, 90'500, milliseconds(40)), 500) << "the level plays from its start at the speed";
    EXPECT_EQ(c.watching_text(), "replay 1x from level 3 - Space pauses, +/- speed, Esc stops");
    c.level_started(4, 135'000'000, t0 + milliseconds(45'040));
    EXPECT_EQ(left_ms(c, 135'000, milliseconds(45'040)), 0) << "a later level is only a level";
}

// A live game's replay that fell far behind the tape's end plays faster until it is near again,
// and says so.
TEST(ReplayClock, ALiveReplayFarBehindCatchesUp) {
    replay_clock c;
    c.follow_live();
    c.start_once(t0);
    EXPECT_FALSE(c.follow(4'000'000, t0)) << "a few seconds behind plays on at its speed";
    EXPECT_EQ(c.watching_text(), "live 1x - Space pauses, +/- speed, Esc stops");
    c.toggle_pause(t0);
    EXPECT_FALSE(c.follow(20'000'000, t0 + milliseconds(10000))) << "paused, it stays behind";
    c.toggle_pause(t0 + milliseconds(10000));
    ASSERT_TRUE(c.follow(20'000'000, t0 + milliseconds(10000)));
    EXPECT_EQ(c.watching_text(), "live, catching up 2x - Space pauses, +/- speed, Esc stops");
    EXPECT_EQ(left_ms(c, 1000, milliseconds(10000)), 500);
    EXPECT_FALSE(c.follow(20'000'000, t0 + milliseconds(15000))) << "10 s played, 10 s behind";
    ASSERT_TRUE(c.follow(20'000'000, t0 + milliseconds(18600))) << "17.2 s played: near again";
    EXPECT_EQ(c.watching_text(), "live 1x - Space pauses, +/- speed, Esc stops");
    EXPECT_EQ(left_ms(c, 18200, milliseconds(18600)), 1000);
}

}  // namespace
