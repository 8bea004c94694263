// The bomber: its moves by the roll, the line to a shield or the ground, strikes, the barrier and
// the tenth of the score that later strikes take.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixture.h"
#include "play/beam.h"
#include "play/bomber.h"
#include "play/shields.h"

namespace {

// The generator's first draw after a reseed, written out on its own.
int first_roll(int64_t second) {
    const uint32_t state = (uint32_t(second) & 0xFFFF) * 22695477u + 1u;
    return int((state >> 16) & 0x7FFF) % 6;
}

// The first clock second from the default start on whose bomber steps all take this roll.
int64_t second_with_roll(int roll) {
    for (int64_t s = headless::script{}.start_epoch;; ++s)
        if (first_roll(s) == roll) return s;
}

std::vector<std::string> strikes() { return test::events(headless::trace_lines(), "strike"); }

std::vector<uint8_t> screen() {
    const uint8_t* m = machine::display_memory();
    return {m, m + machine::screen_width * machine::screen_height};
}

class Bomber : public testing::Test {
protected:
    void SetUp() override { start(1); }

    // A level from 8 on in a clock second of the given roll, the ship held to its row and range
    // and standing far from the bomber's line.
    static void start(int roll) { start_in(second_with_roll(roll)); }

    static void start_in(int64_t second) {
        headless::script s;
        s.start_epoch = second;
        test::power_on_mode16(s);
        reset_beam_state();
        reset_bomber_state();
        ASSERT_GE(gx_mouseinit(), 0);
        mouse_yrange(315, 315);
        mouse_xrange(24, 614);
        ship_at(24);
        bomber_x = 401;
        bomber_y = 219;
        bomb_x = 380;
        bomb_cross_x = 315;
    }

    static void ship_at(int16_t x) { machine::pc().mouse.move_to(x, 315); }
    static int16_t ship_x() { return machine::pc().mouse.x; }
};

TEST_F(Bomber, MovesUpOrDownAndDriftsTheLinesFootByTheRoll) {
    const int y_under_196[6] = {0, 0, 1, 1, 1, 1};
    const int y_196_to_240[6] = {0, 0, 0, 0, 1, -1};
    const int y_over_240[6] = {0, 0, -1, -1, -1, -1};
    const int foot[6] = {1, 0, -1, -1, -2, -3};
    for (int roll = 0; roll < 6; ++roll) {
        for (int16_t y : {int16_t(195), int16_t(196), int16_t(219), int16_t(240), int16_t(241)}) {
            start(roll);
            bomber_y = y;
            move_bomber();
            const int dy =
                y < 196 ? y_under_196[roll] : y > 240 ? y_over_240[roll] : y_196_to_240[roll];
            EXPECT_EQ(bomber_roll, roll);
            EXPECT_EQ(bomber_x, 400);
            EXPECT_EQ(bomber_y, y + dy) << "roll " << roll << " from y " << y;
            EXPECT_EQ(bomb_x, 380 + foot[roll]) << "roll " << roll;
        }
    }
}

// Steps in known clock seconds, worked out by hand. 2026-01-27 00:00:00 UTC is 27000 x 65536
// seconds after 1970, so its low 16 bits are 0 and the seconds after it reseed with 0, 1, 2, ...
// The roll is ((seed x 22695477 + 1) mod 2^32, bits 16..30) mod 6.
TEST_F(Bomber, StepsInKnownSecondsGoWhereTheirRollsSend) {
    constexpr int64_t seed_zero = 1769472000;
    struct row {
        int64_t seed;
        int16_t x, y, foot;                 // before the step
        int16_t roll, to_x, to_y, to_foot;  // after it
    };
    const row rows[] = {
        // state 1: draw 0, roll 0; in the band y stays, the foot goes right.
        {0, 401, 219, 380, 0, 400, 219, 381},
        // 22695478 >> 16 = 346, 346 mod 6 = 4: down a pixel in the band, the foot 2 left.
        {1, 401, 219, 380, 4, 400, 220, 378},
        // 45390955 >> 16 = 692, roll 2: above the band (y 195) it can only go down.
        {2, 401, 195, 380, 2, 400, 196, 379},
        // 90781909 >> 16 = 1385, roll 5: up a pixel in the band, the foot 3 left.
        {4, 401, 219, 380, 5, 400, 218, 377},
        // 113477386 >> 16 = 1731, roll 3: below the band (y 241) it can only go up.
        {5, 401, 241, 380, 3, 400, 240, 379},
        // 136172863 >> 16 = 2077, roll 1: nothing moves but x.
        {6, 401, 241, 380, 1, 400, 241, 380},
        // 100 x 22695477 + 1 = 2269547701 has bit 31 set: bits 16..30 give 34630 - 32768 = 1862,
        // roll 2, so y stays in the band; bit 31 kept would give 34630, roll 4.
        {100, 401, 219, 380, 2, 400, 219, 379},
        // 200 x 22695477 + 1 = 4539095401 wraps to 244128105: 3725, roll 5, from above the band.
        {200, 401, 195, 380, 5, 400, 196, 377},
        // Past the left edge: back at 711 with the foot at 647, which roll 5 then moves 3 left.
        {4, 0, 219, -100, 5, 711, 218, 644},
    };
    for (const row& r : rows) {
        start_in(seed_zero + r.seed);
        bomber_x = r.x;
        bomber_y = r.y;
        bomb_x = r.foot;
        move_bomber();
        EXPECT_EQ(bomber_roll, r.roll) << "seed " << r.seed;
        EXPECT_EQ((std::array{bomber_x, bomber_y, bomb_x}), (std::array{r.to_x, r.to_y, r.to_foot}))
            << "seed " << r.seed;
        if (r.to_x + 24 < 640) {
            EXPECT_EQ(test::pixel(r.to_x + 24, r.to_y), 4) << "the figure, seed " << r.seed;
            EXPECT_EQ(test::pixel(r.to_foot, 314), 9) << "its line, seed " << r.seed;
        }
    }
}

// Three steps in one second of roll 4 (seed 1): y 240 is still in the band, so the bomber goes
// down to 241 before it turns back.
TEST_F(Bomber, StepsOfOneSecondCrossTheBandEdgeAndTurnBack) {
    start_in(1769472001);
    bomber_x = 401;
    bomber_y = 239;
    bomb_x = 380;
    const std::array<int16_t, 3> after[] = {{400, 240, 378}, {399, 241, 376}, {398, 240, 374}};
    for (const auto& a : after) {
        move_bomber();
        EXPECT_EQ((std::array{bomber_x, bomber_y, bomb_x}), a);
    }
}

TEST_F(Bomber, ComesBackFromTheRightAfterTheLeftEdge) {
    start(5);
    bomber_x = 0;
    bomb_x = -100;
    move_bomber();
    EXPECT_EQ(bomber_x, 711);
    EXPECT_EQ(bomb_x, 647 - 3) << "the foot goes back to 647 before the roll moves it";

    start(5);
    bomber_x = 1;
    move_bomber();
    EXPECT_EQ(bomber_x, 0);
}

TEST_F(Bomber, CrossingOfTheShieldRowWrapsIn16Bits) {
    // Roll 1 keeps both the bomber's y and the foot; x is the bomber's after its step left.
    struct row {
        int16_t x, y, foot, cross;
    };
    const row rows[] = {
        {399, 219, 380, 391},
        {100, 195, 596, 375},   // 66 x 496 still fits
        {100, 195, 597, -175},  // 66 x 497 wraps
        {699, 219, -101, 1035},
    };
    for (const row& r : rows) {
        start(1);
        bomber_x = int16_t(r.x + 1);
        bomber_y = r.y;
        bomb_x = r.foot;
        move_bomber();
        EXPECT_EQ(bomb_cross_x, r.cross) << "foot " << r.foot;
    }
}

TEST_F(Bomber, LineEndsOnTheNearerShieldTopAndThenNeverStrikes) {
    // The line from (400, 219) to (380, 314) crosses the shields' row at 392.
    struct row {
        int16_t a_x, b_x;
        std::array<int16_t, 2> a_span, b_span;
        bool on_shield;
    };
    const row rows[] = {
        {-50, 401, {0, 0}, {370, 420}, true},
        {401, 500, {0, 0}, {370, 420}, false},
        {391, 411, {0, 0}, {392, 392}, true},  // a tie goes to B; the span's ends count
        {401, 500, {393, 420}, {0, 0}, false},
    };
    for (const row& r : rows) {
        start(1);
        shield_a_x = r.a_x;
        shield_b_x = r.b_x;
        shield_a_xs[2] = r.a_span[0];
        shield_a_xs[1] = r.a_span[1];
        shield_b_xs[2] = r.b_span[0];
        shield_b_xs[1] = r.b_span[1];
        ship_at(380);
        move_bomber();
        ASSERT_EQ(bomb_cross_x, 392);
        EXPECT_EQ(bomb_line_shield, r.on_shield ? 1 : 0);
        EXPECT_EQ(bomb_line_ground, r.on_shield ? 0 : 1);
        if (r.on_shield) {
            EXPECT_EQ(test::pixel(392, 261), 9);
        }
        const int below_shields = 32 * 40 - test::count_not(370, 409, 262, 293, 9);
        EXPECT_EQ(below_shields > 0, !r.on_shield) << "the line goes on below the shields' row";
        EXPECT_EQ(barrier_up, r.on_shield ? 0 : 1);
        EXPECT_EQ(strikes().size(), r.on_shield ? 0u : 1u);
    }
}

TEST_F(Bomber, StepsLeaveNoTrailOfTheOldFigureOrLine) {
    for (int i = 0; i < 100; ++i) {
        move_bomber();
        machine::hold(100'000);  // a new second, and a new roll, every ten steps
    }
    const int16_t x = bomber_x, y = bomber_y, foot = bomb_x;
    const int32_t second = clock_now();
    move_bomber();
    ASSERT_EQ(barrier_up, 0);
    const std::vector<uint8_t> moved = screen();

    headless::script s;
    s.start_epoch = second;
    test::power_on_mode16(s);
    reset_bomber_state();
    bomber_x = x;
    bomber_y = y;
    bomb_x = foot;
    move_bomber();
    EXPECT_EQ(moved, screen());
    EXPECT_EQ(test::pixel(bomber_x + 24, bomber_y), 4) << "the figure is there";
    EXPECT_EQ(test::pixel(bomb_x, 314), 9) << "and its line";
}

TEST_F(Bomber, StrikeWindowIsFifteenPixelsAndRaisesTheBarrierBesideTheShip) {
    for (int d = -8; d <= 8; ++d) {
        start(1);
        score = 1000;
        const int16_t mx = int16_t(380 + d);
        ship_at(mx);
        move_bomber();
        const bool struck = d >= -7 && d <= 7;
        EXPECT_EQ(barrier_up, struck ? 1 : 0) << "ship at " << mx;
        EXPECT_EQ(score, 1000) << "the first strike takes nothing";
        if (!struck) {
            EXPECT_EQ(ship_x(), mx);
            continue;
        }
        EXPECT_EQ(barrier_x, 380);
        const machine::mouse_driver& m = machine::pc().mouse;
        if (d < 0) {
            EXPECT_EQ((std::array{ship_x(), m.xmin, m.xmax}), (std::array<int16_t, 3>{371, 24, 371}));
        } else {
            EXPECT_EQ((std::array{ship_x(), m.xmin, m.xmax}),
                      (std::array<int16_t, 3>{390, 390, 614}))
                << "a ship at the point counts as right of it";
        }
        EXPECT_EQ(test::count_not(379, 381, 294, 314, 4), 0) << "the barrier";
        EXPECT_EQ(test::pixel(380, 293), 0);
        EXPECT_EQ(test::pixel(380, 315), 15) << "the strike lines start on the ship's row";
        for (int dx : {10, 5, -5, -10}) EXPECT_EQ(test::pixel(380 + dx, 295), 15);
        EXPECT_EQ(test::pixel(bomber_x + 24, bomber_y), 15) << "the bomber flashes white";
        ASSERT_EQ(strikes().size(), 1u);
        EXPECT_NE(strikes()[0].find("strike bomb_x=380 barrier=0 score=1000"), std::string::npos);
    }
}

TEST_F(Bomber, BarrierNearAScreenEdgeKeepsTheShipOnItsSide) {
    struct row {
        int16_t foot, ship;
        bool left;
    };
    const row rows[] = {{30, 25, true}, {610, 614, false}, {300, 295, true}, {300, 300, false}};
    for (const row& r : rows) {
        start(1);
        bomb_x = r.foot;
        ship_at(r.ship);
        move_bomber();
        ASSERT_EQ(barrier_up, 1) << "foot " << r.foot;
        for (double push : {400.0, -400.0}) {
            machine::pc().mouse.move_by(push);
            if (r.left)
                EXPECT_LT(ship_x(), barrier_x - 1) << "foot " << r.foot;
            else
                EXPECT_GT(ship_x(), barrier_x + 1) << "foot " << r.foot;
        }
    }
}

TEST_F(Bomber, LaterStrikesEachTakeATenthOfTheScore) {
    struct row {
        int32_t start;
        std::vector<int32_t> after;
    };
    const row rows[] = {
        {1000, {900, 810, 729}},
        {0, {0}},
        {999, {899, 809}},
        {2147483647, {1932735282}},  // nine times this is past the 32-bit limit
    };
    for (const row& r : rows) {
        start(1);
        barrier_up = 1;
        barrier_x = 100;
        score = r.start;
        ship_at(380);
        for (size_t i = 0; i < r.after.size(); ++i) {
            move_bomber();
            EXPECT_EQ(score, r.after[i]) << "from " << r.start << ", strike " << i + 1;
            ASSERT_EQ(strikes().size(), i + 1);
            EXPECT_NE(strikes()[i].find("barrier=1 score=" + std::to_string(r.after[i])),
                      std::string::npos);
        }
        EXPECT_EQ(barrier_x, 100) << "the standing barrier stays where it rose";
        EXPECT_EQ(ship_x(), 380);
    }
}

TEST_F(Bomber, BarrierIsThreeRedLines) {
    barrier_x = 200;
    draw_barrier();
    EXPECT_EQ(test::count_not(199, 201, 294, 314, 4), 0);
    EXPECT_EQ(test::count_not(0, 639, 0, 349, 0), 3 * 21);
}

}  // namespace
