// One wave: the draws from the clock's second, the rings step by step, the hit exits, the pace and
// the shields' moves by level.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/pace.h"
#include "play/shields.h"
#include "play/wave.h"

namespace {

// The generator's sequence, written out on its own: state * 22695477 + 1, bits 16..30.
struct reference_generator {
    uint32_t state;
    int draw() {
        state = state * 22695477u + 1u;
        return int((state >> 16) & 0x7FFF);
    }
};

struct expected_enemy {
    int color, x, y, steps;
};

// What a wave started in clock second `second` draws, with the game's ranges as they stand.
expected_enemy enemy_of_second(int64_t second) {
    reference_generator g{uint32_t(second) & 0xFFFF};
    expected_enemy e{};
    e.color = g.draw() % 5;
    e.x = g.draw() % spawn_x_range + 32;
    e.y = g.draw() % spawn_y_range + 2 * difficulty + 80;
    const int a = g.draw() % grow_range_a;
    e.steps = a + g.draw() % grow_range_b + 2;
    return e;
}

// The game's ranges at level `lvl` after the choices, as the level loop leaves them.
void ranges_for(int16_t lvl, int16_t chosen_difficulty) {
    level = lvl;
    difficulty = chosen_difficulty;
    ease = int16_t(8 - difficulty);
    spawn_x_range = 590;
    spawn_y_range = int16_t(120 - 2 * ease);
    grow_range_a = int16_t(30 + ease - lvl);
    grow_range_b = int16_t(25 + ease - lvl);
}

// The first start second, from the default on, whose wave has the given number of steps.
int64_t second_with_steps(int steps) {
    for (int64_t s = headless::script{}.start_epoch;; ++s)
        if (enemy_of_second(s).steps == steps) return s;
}

// Paints the field so that every ring drawn and erased leaves a black trace.
void paint_field(uint8_t c) {
    uint8_t* m = machine::display_area(0, 30, machine::screen_width - 1, 249);
    std::fill(m + 30 * machine::screen_width, m + 250 * machine::screen_width, c);
}

// The colours of ring n's two points on the horizontal axis, which no other ring shares.
uint8_t ring_left(int n) { return test::pixel(enemy_x - 2 * n, enemy_y); }
uint8_t ring_right(int n) { return test::pixel(enemy_x + 2 * n, enemy_y); }

int growth() { return enemy_colors[enemy_color][0]; }
int shrink() { return enemy_colors[enemy_color][1]; }

TEST(Wave, DrawsColourCentreAndStepsFromTheClockSecond) {
    struct row {
        int16_t level, difficulty;
    };
    const row rows[] = {{1, 0}, {5, 4}, {24, 8}};
    for (const row& r : rows) {
        test::power_on_mode16();
        ranges_for(r.level, r.difficulty);
        const expected_enemy e = enemy_of_second(clock_now());
        run_wave();
        EXPECT_EQ(enemy_color, e.color);
        EXPECT_EQ(enemy_x, e.x);
        EXPECT_EQ(enemy_y, e.y);
        EXPECT_EQ(enemy_steps, e.steps);
        const auto waves = test::events(headless::trace_lines(), "wave");
        ASSERT_EQ(waves.size(), 1u);
        const std::string fields = "wave level=" + std::to_string(r.level) +
                                   " color=" + std::to_string(e.color) +
                                   " x=" + std::to_string(e.x) + " y=" + std::to_string(e.y) +
                                   " steps=" + std::to_string(e.steps);
        EXPECT_EQ(waves[0].substr(waves[0].find(' ') + 1), fields);
    }
}

// A wave in a known second, worked out by hand. 2026-01-27 00:00:00 UTC is 27000 x 65536 seconds
// after 1970, so three seconds later the wave reseeds with 3. The states are 0x040EEAA0,
// 0x7ED35321, 0xFFAE43D6, 0xB6FB3F4F, 0x00142D5C, whose bits 16..30 draw 1038, 32467, 32686 (bit
// 31 dropped), 14075 and 20. At level 1 with difficulty 0 (the choice 1): colour row 1038 % 5 = 3,
// (12, 4); x 32467 % 590 + 32 = 49; y 32686 % 104 + 80 = 110; steps 14075 % 37 + 20 % 32 + 2 = 37.
TEST(Wave, KnownSecondDrawsItsEnemyAndItsRingsPixelByPixel) {
    headless::script s;
    s.start_epoch = 1769472003;
    s.events.push_back(test::snap_at(5 * machine::step_us / 1000, "growth_5.png"));
    s.events.push_back(test::snap_at(72 * machine::step_us / 1000, "shrink_2.png"));
    test::power_on_mode16(s);
    ranges_for(1, 0);
    paint_field(7);
    run_wave();
    EXPECT_EQ((std::array{enemy_color, enemy_x, enemy_y, enemy_steps}),
              (std::array<int16_t, 4>{3, 49, 110, 37}));
    const auto waves = test::events(headless::trace_lines(), "wave");
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].substr(waves[0].find(' ') + 1), "wave level=1 color=3 x=49 y=110 steps=37");

    // Quarter points (dx, dy), each also checked mirrored in both axes, and the colour expected.
    struct point {
        int dx, dy, colour;
    };
    // Step 5 draws ring 10x5 in light red and erases ring 8x4. The midpoint ellipse runs region 1
    // from (0, 5) right along y 5 to x 4, steps down at x 5 and 8 and leaves it at (9, 2) with
    // px >= py; region 2 then plots (9, 2), (10, 1), (10, 0). Points on neither ring stay grey.
    const point growth_5[] = {
        {10, 0, 12}, {10, 1, 12}, {9, 2, 12}, {8, 3, 12}, {5, 4, 12}, {4, 5, 12}, {0, 5, 12},
        {8, 0, 0},   {0, 4, 0},   {4, 3, 0},  {7, 2, 0},                       // ring 8x4, erased
        {9, 0, 7},   {9, 1, 7},   {4, 4, 7},                                   // just inside
        {11, 0, 7},  {10, 2, 7},  {5, 5, 7},  {0, 6, 7},                       // just outside
    };
    // The last shrink step, 72, draws ring 4x2 in red ((0, 2), (1, 2), (2, 2), (3, 1), (4, 0))
    // and erases ring 6x3; ring 2x1 went at growth step 2.
    const point shrink_2[] = {
        {4, 0, 4}, {3, 1, 4}, {2, 2, 4}, {1, 2, 4}, {0, 2, 4},
        {6, 0, 0}, {6, 1, 0}, {4, 2, 0}, {0, 3, 0}, {2, 0, 0}, {1, 1, 0},   // erased
        {0, 0, 7}, {3, 0, 7}, {2, 1, 7}, {5, 1, 7}, {3, 2, 7},              // never drawn
    };
    const struct {
        const char* file;
        const point* points;
        size_t count;
    } snaps[] = {{"growth_5.png", growth_5, std::size(growth_5)},
                 {"shrink_2.png", shrink_2, std::size(shrink_2)}};
    for (const auto& snap : snaps) {
        const std::vector<uint8_t> shown = test::snapshot(snap.file);
        for (size_t i = 0; i < snap.count; ++i) {
            const point& p = snap.points[i];
            for (int sx : {-1, 1})
                for (int sy : {-1, 1})
                    EXPECT_EQ(test::at(shown, 49 + sx * p.dx, 110 + sy * p.dy), p.colour)
                        << snap.file << " at (" << sx * p.dx << ", " << sy * p.dy << ")";
        }
    }
}

TEST(Wave, WavesInOneSecondRepeatAndTheNextSecondDrawsAfresh) {
    test::power_on_mode16();
    ranges_for(24, 8);  // a few steps, so two waves fit in one second
    run_wave();
    const int16_t x = enemy_x, y = enemy_y, steps = enemy_steps, color = enemy_color;
    ASSERT_LT(headless::now_us(), 1'000'000);
    run_wave();
    EXPECT_EQ((std::array{enemy_x, enemy_y, enemy_steps, enemy_color}),
              (std::array{x, y, steps, color}));

    machine::hold(1'000'000);
    const expected_enemy e = enemy_of_second(clock_now());
    run_wave();
    EXPECT_EQ((std::array<int, 4>{enemy_x, enemy_y, enemy_steps, enemy_color}),
              (std::array{e.x, e.y, e.steps, e.color}));
}

TEST(Wave, TwoStepWaveLeavesItsFirstRingOnScreen) {
    test::power_on_mode16();
    ranges_for(1, 0);
    grow_range_a = 1;
    grow_range_b = 1;
    paint_field(7);
    run_wave();
    ASSERT_EQ(enemy_steps, 2);
    EXPECT_EQ(ring_left(1), growth());
    EXPECT_EQ(ring_right(1), growth());
    EXPECT_EQ(test::pixel(enemy_x, enemy_y - 1), growth());
    for (int n : {2, 3}) {
        EXPECT_EQ(ring_left(n), 0) << "ring " << n << " erased";
        EXPECT_EQ(ring_right(n), 0) << "ring " << n << " erased";
    }
    EXPECT_EQ(ring_right(4), 7) << "no ring 8x4 is drawn or erased";
    EXPECT_EQ(enemy_fires, 0);
    EXPECT_EQ(enemy_hit, 0);
}

TEST(Wave, RingsGrowThenShrinkStepByStep) {
    const int steps = 4;
    ranges_for(1, 0);
    grow_range_a = 3;
    grow_range_b = 3;
    headless::script s;
    s.start_epoch = second_with_steps(steps);
    const int growth_steps = steps - 1, all_steps = 2 * (steps - 1);
    for (int k = 1; k <= all_steps; ++k) {
        headless::event e;
        e.what = headless::event::kind::snap;
        e.time_ms = k * machine::step_us / 1000;  // delivered at the end of step k
        e.file = "wave_step_" + std::to_string(k) + ".png";
        s.events.push_back(e);
    }
    test::power_on_mode16(s);
    ranges_for(1, 0);
    grow_range_a = 3;
    grow_range_b = 3;
    run_wave();
    ASSERT_EQ(enemy_steps, steps);

    // Ring n's colour after each step: the growth draws ring n and erases n - 1; the shrink draws
    // ring n and erases n + 1, so its first step still shows the last growth ring beside it.
    for (int k = 1; k <= all_steps; ++k) {
        std::vector<uint8_t> shown;
        ASSERT_TRUE(headless::read_snapshot("wave_step_" + std::to_string(k) + ".png", shown));
        std::vector<int> expected(steps + 2, 0);
        if (k <= growth_steps) {
            expected[k] = growth();
        } else {
            const int n = steps - (k - growth_steps - 1);
            expected[n] = shrink();
            if (n == steps) expected[n - 1] = growth();
        }
        for (int n = 1; n <= steps + 1; ++n) {
            const int at = enemy_y * machine::screen_width + enemy_x;
            EXPECT_EQ(shown[at + 2 * n], expected[n]) << "step " << k << ", ring " << n;
            EXPECT_EQ(shown[at - 2 * n], expected[n]) << "step " << k << ", ring " << n;
        }
    }
    EXPECT_GE(headless::now_us(), int64_t(all_steps) * machine::step_us);
    for (int n = 1; n <= steps + 1; ++n) EXPECT_EQ(ring_right(n), 0) << "ring " << n;
}

TEST(Wave, HitAtTheFirstPollStillRunsOneFullSizeShrinkStep) {
    const int steps = 6;
    ranges_for(1, 0);
    headless::script s;
    s.start_epoch = second_with_steps(steps);
    test::power_on_mode16(s);
    ranges_for(1, 0);
    paint_field(7);
    enemy_hit = 1;  // as a shot at the first poll leaves it
    run_wave();
    ASSERT_EQ(enemy_steps, steps);

    // Growth step 1 leaves at its hit test; the shrink step at full size draws ring 6, erases
    // ring 7 and then ring 6; the final erase takes rings 7 and 5. Rings 2..4 are never touched.
    EXPECT_EQ(ring_right(1), 0);
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(ring_right(n), 7) << "ring " << n;
    for (int n = 5; n <= 7; ++n) EXPECT_EQ(ring_right(n), 0) << "ring " << n;
    EXPECT_EQ(ring_right(8), 7);
    EXPECT_EQ(headless::now_us(), 2 * machine::step_us) << "two steps, each to its deadline";
    EXPECT_EQ(enemy_hit, 0);
    EXPECT_EQ(enemy_fires, 0);
    EXPECT_EQ(enemy_step, steps);
}

TEST(Wave, HitEndsTheWaveWithoutABeamAndASurvivorFires) {
    const int steps = 8;
    ranges_for(1, 0);
    const int64_t second = second_with_steps(steps);
    const int16_t x = int16_t(enemy_of_second(second).x);
    struct row {
        int64_t press_ms;  // -1: no shot
        int16_t last_step;
        size_t hits, beams;
    };
    const row rows[] = {
        {-1, 1, 0, 1},     // survives: the shrink runs down to n = 1, then the beam
        {5, steps, 1, 0},  // shot at n = 2 of the growth: one shrink step at full size
        {125, 7, 1, 0},    // shot at n = 7 of the shrink: the wave ends at once
    };
    for (const row& r : rows) {
        headless::script s;
        s.start_epoch = second;
        headless::event move;
        move.what = headless::event::kind::move;
        move.x = x;
        s.events.push_back(move);
        if (r.press_ms >= 0) {
            headless::event press;
            press.what = headless::event::kind::press;
            press.time_ms = r.press_ms;
            s.events.push_back(press);
        }
        test::power_on_mode16(s);
        ASSERT_GE(gx_mouseinit(), 0);
        ranges_for(1, 0);
        const int16_t lives_before = lives;
        run_wave();
        ASSERT_EQ(enemy_steps, steps);
        EXPECT_EQ(enemy_step, r.last_step) << "press at " << r.press_ms;
        EXPECT_EQ(test::events(headless::trace_lines(), "hit").size(), r.hits);
        EXPECT_EQ(test::events(headless::trace_lines(), "beam").size(), r.beams);
        if (r.hits > 0) {
            EXPECT_EQ(lives, lives_before);
        }
        EXPECT_EQ(enemy_hit, 0);
        EXPECT_EQ(enemy_fires, 0);
    }
}

TEST(Wave, StandingBarrierIsDrawnAgainBeforeTheEnemy) {
    for (const int16_t up : {int16_t(0), int16_t(1)}) {
        test::power_on_mode16();
        ranges_for(1, 0);
        barrier_up = up;
        barrier_x = 200;
        enemy_hit = 1;  // no beam to blank part of it
        run_wave();
        for (int bx = 199; bx <= 201; ++bx)
            for (int y = 294; y <= 314; ++y)
                ASSERT_EQ(test::pixel(bx, y), up == 1 ? 4 : 0) << bx << "," << y << " barrier " << up;
    }
}

TEST(Wave, ShieldMovesByLevel) {
    struct row {
        int16_t level, b_active;
        int a_moves, b_moves;
    };
    const row rows[] = {
        {1, 0, 0, 0}, {3, 1, 0, 0}, {4, 0, 2, 0}, {7, 0, 2, 0},
        {7, 1, 2, 2}, {8, 0, 4, 2}, {8, 1, 4, 4}, {24, 1, 4, 4},
    };
    for (const row& r : rows) {
        test::power_on_mode16();
        ranges_for(r.level, 0);
        grow_range_a = 1;
        grow_range_b = 1;  // two steps
        shield_b_active = r.b_active;
        run_wave();
        EXPECT_EQ(shield_a_x, -50 + r.a_moves) << "level " << r.level << " active " << r.b_active;
        EXPECT_EQ(shield_b_x, -50 + r.b_moves) << "level " << r.level << " active " << r.b_active;
    }
}

TEST(Wave, EveryWaveOfAPlayedLevelDrawsFromItsClockSecond) {
    // Title, duration 1, difficulty 1, controls, then most of level 1 without a shot.
    const auto r = test::run_game(
        "100 key Space\n200 key 1\n300 key 1\n400 press right\n500 press right\n19000 end\n");
    const auto waves = test::events(r.trace, "wave");
    ASSERT_GE(waves.size(), 5u);
    ranges_for(1, 0);
    long previous_ms = -1, previous_steps = 0;
    for (const std::string& w : waves) {
        const long ms = std::stol(w.substr(2));
        if (previous_ms >= 0) {
            // Each growth and shrink step waits for its deadline (the trace rounds down to ms).
            EXPECT_GE(ms - previous_ms + 1, 2 * (previous_steps - 1) * machine::step_us / 1000) << w;
        }
        previous_ms = ms;
        previous_steps = test::field(w, "steps");
        const expected_enemy e = enemy_of_second(headless::script{}.start_epoch + ms / 1000);
        EXPECT_EQ(test::field(w, "level"), 1) << w;
        EXPECT_EQ(test::field(w, "color"), e.color) << w;
        EXPECT_EQ(test::field(w, "x"), e.x) << w;
        EXPECT_EQ(test::field(w, "y"), e.y) << w;
        EXPECT_EQ(test::field(w, "steps"), e.steps) << w;
    }
}

}  // namespace
