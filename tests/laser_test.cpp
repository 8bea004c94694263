// The laser: one shot per wave, its drawing and erase, blocking, the hit window, points and the
// explosion with the field cleared behind it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/trace.h"
#include "fixture.h"
#include "machine/pace.h"
#include "play/laser.h"
#include "play/shields.h"

namespace {

using test::at;
using test::count_of;
using test::snap_at;
using test::snapshot;

// Seconds since 1970, used as a script's start_epoch. The expected explosion points below hold for
// this very second and the one after it, so another value here means working out those tables
// again.
constexpr int64_t default_epoch = 1767268800;

// Both bounds are inclusive, and the order is x, x, y, y. Each pixel is asked for through
// display_area before it is written, and the pointer that comes back is indexed from the screen's
// top left corner, not from the corner of the area.
void paint(int x1, int x2, int y1, int y2, uint8_t c) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) machine::display_area(x, y, x, y)[y * machine::screen_width + x] = c;
}

// A left press and release where the pointer is put.
void press_at(int16_t x) {
    // The move has to come before the press, since the driver notes the pointer's position at the
    // moment the button goes down. Both events wait in the driver's counts until fire_laser polls
    // them.
    machine::mouse_driver& m = machine::pc().mouse;
    m.move_to(x, 315);
    m.button_event(0, true);
    m.button_event(0, false);
}

// Reads the trace gathered since the last start(), so within one wave or several the sizes add up,
// while a test that calls start() for each row expects to find a single shot again.
std::vector<std::string> shots() { return test::events(headless::trace_lines(), "shot"); }
std::vector<std::string> hits() { return test::events(headless::trace_lines(), "hit"); }

// SetUp gives each test a running wave, and tests with a table or a script of their own call
// start() again to begin from the same state. A failed ASSERT inside start() leaves start() alone:
// called from a test's body, it does not stop that test.
class Laser : public testing::Test {
protected:
    void SetUp() override { start(); }

    // A wave in progress at level 1 with an enemy at (300, 150) whose ring is 20 pixels wide each
    // side of its centre.
    static void start(const headless::script& s = {}) {
        test::power_on_mode16(s);
        reset_laser_state();
        // The init answers -1 when no driver is installed, so anything from 0 up will do here.
        ASSERT_GE(gx_mouseinit(), 0);
        level = 1;
        enemy_color = 0;
        enemy_x = 300;
        enemy_y = 150;
        enemy_step = 10;
    }
};

// The column is painted in colour 7 well beyond the shot on both sides and at both ends, so what
// the shot and its erase leave alone can be told from what they blacken. The shot covers rows 70
// to 299; the erase covers the same rows in columns 398 to 402.
TEST_F(Laser, ShotIsShownThenErasedFiveColumnsWideWithTheGroundRedrawn) {
    headless::script s;
    s.events = {snap_at(8, "shot.png")};
    start(s);
    paint(390, 410, 50, 315, 7);
    press_at(400);
    // The snapshot is due at 8 ms of virtual time. If the set-up had already used that up, the
    // picture would not show the shot while fire_laser holds it on the screen.
    ASSERT_LT(headless::now_us(), 8000);
    fire_laser();

    const auto shown = snapshot("shot.png");
    for (int y : {70, 200, 299}) EXPECT_EQ(at(shown, 400, y), 15) << "shot at y " << y;
    EXPECT_EQ(at(shown, 400, 69), 7);
    EXPECT_EQ(at(shown, 401, 200), 7) << "the shot is one pixel wide";

    EXPECT_EQ(test::count_not(398, 402, 70, 299, 0), 0);
    EXPECT_EQ(test::count_not(397, 397, 70, 299, 7), 0);
    EXPECT_EQ(test::count_not(403, 403, 70, 299, 7), 0);
    EXPECT_EQ(test::pixel(400, 69), 7);
    EXPECT_EQ(test::pixel(400, 300), 7);
    EXPECT_EQ(test::count_not(0, 639, 316, 349, 8), 0) << "the ground band";
    EXPECT_EQ(laser_fired, 1);
    EXPECT_EQ(enemy_hit, 0);
    ASSERT_EQ(shots().size(), 1u);
    EXPECT_NE(shots()[0].find("shot x=400 blocked=0"), std::string::npos);
}

// With enemy_step 10 the ring reaches 20 pixels, so x 281 to 319 hits and 280 and 320 miss. A span
// of 290 to 310 blocks 291 to 309, while a shot on either end passes and hits. The rows stand on
// both sides of each limit.
TEST_F(Laser, BlockingIsStrictlyInsideATopSpanAndTheHitWindowIsStrict) {
    struct row {
        int16_t x;
        bool on_a;            // the span below belongs to shield A, else to shield B
        int16_t left, right;  // the shield's top span as last drawn (0, 0: none drawn)
        bool blocked, hit;
    };
    const row rows[] = {
        {280, true, 0, 0, false, false},  {281, true, 0, 0, false, true},
        {319, true, 0, 0, false, true},   {320, true, 0, 0, false, false},
        {290, true, 290, 310, false, true}, {291, true, 290, 310, true, false},
        {309, true, 290, 310, true, false}, {310, true, 290, 310, false, true},
        {300, false, 290, 310, true, false}, {311, false, 290, 310, false, true},
    };
    for (const row& r : rows) {
        start();
        int16_t* xs = r.on_a ? shield_a_xs : shield_b_xs;
        // The top span lies in the shield's list with its right end at index 1 and its left end at
        // index 2. Swapped, the span would be empty and nothing would be blocked.
        xs[1] = r.right;
        xs[2] = r.left;
        paint(r.x, r.x, 60, 310, 7);
        press_at(r.x);
        fire_laser();
        const std::string where = "x " + std::to_string(r.x);
        EXPECT_EQ(enemy_hit, r.hit ? 1 : 0) << where;
        EXPECT_EQ(hit_scored, r.hit ? 1 : 0) << where;
        EXPECT_EQ(hits().size(), r.hit ? 1u : 0u) << where;
        ASSERT_EQ(shots().size(), 1u) << where;
        EXPECT_NE(shots()[0].find(std::string("blocked=") + (r.blocked ? "1" : "0")),
                  std::string::npos)
            << where;
        // The pixel checks are for misses alone, because a hit clears the field and the painted
        // column with it. A free shot blackens row 279 on its way up, a blocked one leaves it at
        // 7, and row 69 lies above the reach of both.
        if (!r.hit) {
            // A blocked shot stops at the shields' lower apex row.
            EXPECT_EQ(test::pixel(r.x, 280), 0) << where;
            EXPECT_EQ(test::pixel(r.x, 279), r.blocked ? 7 : 0) << where;
            EXPECT_EQ(test::pixel(r.x, 69), 7) << where;
        }
    }
}

// Two presses before a poll make one shot, and a press after the shot is taken from the driver
// without effect. Without that, the press at 300 would fire by itself as soon as the next wave
// began.
TEST_F(Laser, OneShotPerWaveAndLaterPressesAreLost) {
    press_at(500);
    press_at(500);
    fire_laser();
    EXPECT_EQ(shots().size(), 1u);
    EXPECT_EQ(laser_fired, 1);

    press_at(300);  // right under the enemy, after the wave's shot
    fire_laser();
    EXPECT_EQ(shots().size(), 1u);
    EXPECT_EQ(enemy_hit, 0);
    EXPECT_EQ(machine::pc().mouse.presses[0].count, 0) << "the poll consumed the press";

    // The next wave: the press of the last one is gone, a fresh one fires where it was made.
    laser_fired = 0;
    // Clearing both flags is how these tests begin a new wave without a new power-on, so the trace
    // and the driver's state carry over.
    hit_scored = 0;
    fire_laser();
    EXPECT_EQ(shots().size(), 1u);
    press_at(305);
    // The pointer moves away between press and poll. The shot still leaves from 305, which shows
    // that it takes the recorded place of the press, and the offset is 305 - 300 = 5.
    machine::pc().mouse.move_to(600, 315);
    fire_laser();
    ASSERT_EQ(shots().size(), 2u);
    EXPECT_NE(shots()[1].find("shot x=305 "), std::string::npos);
    EXPECT_EQ(enemy_hit, 1);
    EXPECT_EQ(hit_x, 305);
    EXPECT_EQ(hit_offset, 5);
}

// The expected points follow level * (150 - |offset|) * (difficulty + 1) * (duration + 1) / 10,
// not below 0. The third row gives 5 * 113 * 3 * 4 / 10 = 678; in the last one 150 - 155 is
// negative, so the hit counts but earns nothing.
TEST_F(Laser, PointsGrowWithLevelAndChoicesAndStopAtZero) {
    struct row {
        int16_t level, offset, difficulty, duration, step;
        int32_t points;
    };
    const row rows[] = {
        {1, 0, 0, 0, 60, 15},
        {1, 10, 4, 8, 60, 630},
        {5, -37, 2, 3, 60, 678},
        {24, 0, 8, 8, 60, 24 * 150 * 9 * 9 / 10},
        {3, -155, 4, 4, 80, 0},  // farther than a ring can reach in play: the clamp
    };
    for (const row& r : rows) {
        start();
        level = r.level;
        difficulty = r.difficulty;
        duration = r.duration;
        // The step sets the ring's half width, two pixels for each unit. Step 60 reaches 120
        // pixels and step 80 reaches 160, without which the shot at offset -155 would miss and
        // leave no hit line to compare.
        enemy_step = r.step;
        score = 1000;
        const int16_t x = int16_t(enemy_x + r.offset);
        press_at(x);
        fire_laser();
        EXPECT_EQ(hit_points, r.points) << "offset " << r.offset;
        EXPECT_EQ(score, 1000 + r.points) << "offset " << r.offset;
        ASSERT_EQ(hits().size(), 1u);
        const std::string line = hits()[0];
        // The first word of a trace line is dropped, and the rest must match in full, sign of the
        // offset included.
        EXPECT_EQ(line.substr(line.find(' ') + 1),
                  "hit x=" + std::to_string(x) + " offset=" + std::to_string(r.offset) +
                      " points=" + std::to_string(r.points) +
                      " score=" + std::to_string(1000 + r.points));
    }
}

// 2147483000 + 29160 does not fit in 32 bits, so the first hit adds just 647. The second starts at
// the limit and must stay there, while hit_points still reports the full 29160.
TEST_F(Laser, ScoreStopsAtTheLargest32BitValue) {
    level = 24;
    difficulty = 8;
    duration = 8;
    enemy_step = 60;
    score = 2147483000;
    press_at(300);
    fire_laser();
    EXPECT_EQ(score, 2147483647);

    laser_fired = 0;
    hit_scored = 0;
    press_at(300);
    fire_laser();
    EXPECT_EQ(hit_points, 29160);
    EXPECT_EQ(score, 2147483647);
}

// Each list is x, y pairs that alternate between an inner corner and a spike's tip, and the last
// pair repeats the first to close the outline. One second later the tips move but the inner
// corners stay. The sizes fit (150 - |offset|) / 3: 46 for offset 12 and 40 for -30.
TEST_F(Laser, ExplosionPointsComeFromTheClockSecondAndTheOffset) {
    using points = std::array<int16_t, 2 * explosion_point_count>;
    struct row {
        int64_t second;
        int16_t offset, size;
        points expected;
    };
    const row rows[] = {
        {default_epoch, 12, 46,
         {365, 136, 555, 81,  365, 164, 445, 276, 332, 175, 248, 256, 299, 164,
          96,  116, 299, 136, 260, 54,  332, 125, 433, 70,  365, 136}},
        {default_epoch + 1, 12, 46,
         {365, 136, 544, 144, 365, 164, 431, 233, 332, 175, 269, 244, 299, 164,
          113, 130, 299, 136, 244, 60,  332, 125, 433, 72,  365, 136}},
        {default_epoch + 1, -30, 40,
         {320, 137, 508, 158, 320, 163, 355, 259, 290, 173, 231, 262, 260, 163,
          71,  106, 260, 137, 206, 70,  290, 127, 369, 78,  320, 137}},
    };
    for (const row& r : rows) {
        headless::script s;
        s.start_epoch = r.second;
        start(s);
        enemy_x = 320;
        enemy_step = 60;
        press_at(int16_t(320 + r.offset));
        fire_laser();
        EXPECT_EQ(blast_size, r.size);
        points got;
        std::copy(std::begin(explosion_points), std::end(explosion_points), got.begin());
        EXPECT_EQ(got, r.expected) << "second " << r.second << ", offset " << r.offset;
    }
}

TEST_F(Laser, HitShowsShotFlashAndExplosionInTurnAndLeavesNoneOfThem) {
    // The holds follow each other: shot, white ring, explosion.
    const int64_t shot_ms = machine::shot_hold_us / 2000;
    // Each snapshot falls in the middle of its hold, so small costs of virtual time before or
    // between the holds do not push it into the next picture.
    const int64_t flash_ms = (machine::shot_hold_us + machine::flash_hold_us / 2) / 1000;
    const int64_t blast_ms =
        (machine::shot_hold_us + machine::flash_hold_us + machine::explosion_hold_us / 2) / 1000;
    headless::script s;
    s.events = {snap_at(shot_ms, "shot.png"), snap_at(flash_ms, "flash.png"),
                snap_at(blast_ms, "blast.png")};
    start(s);
    level = 8;
    enemy_color = 3;
    const int growth = enemy_colors[3][0];
    enemy_x = 320;
    enemy_step = 30;
    press_at(332);
    ASSERT_LT(headless::now_us(), 1000);
    fire_laser();
    ASSERT_EQ(enemy_hit, 1);

    EXPECT_EQ(at(snapshot("shot.png"), 332, 200), 15);
    const auto flash = snapshot("flash.png");
    EXPECT_EQ(at(flash, 320 + 60, 150), 15) << "the ring's right end";
    EXPECT_EQ(at(flash, 320 - 60, 150), 15) << "the ring's left end";
    EXPECT_EQ(at(flash, 332, 200), 0) << "the shot is gone";
    const auto blast = snapshot("blast.png");
    EXPECT_EQ(at(blast, 332, 150), growth) << "the explosion's centre";
    // This spike is the one in the first row of the explosion table, offset 12 at default_epoch.
    // The script sets no start second here, so the check leans on the start a script has by
    // default.
    EXPECT_EQ(at(blast, 426, 255), growth) << "inside the spike out to (445, 276)";

    // Level 8 clears the field down to row 172, yet the spike reaches row 276. The clear alone
    // could not remove it: the explosion has to be erased in its own right.
    EXPECT_EQ(count_of(uint8_t(growth)), 0) << "fill, outline and all erased";
    EXPECT_EQ(count_of(15), 0) << "shot and ring erased";
}

// The rows take both sides of each change: levels 1 to 3 clear to row 299, 4 to 7 to row 261, and
// 8 and up to row 172.
TEST_F(Laser, FieldIsClearedDownToTheRowTheLevelLeavesAlone) {
    struct row {
        int16_t level, bottom;
    };
    const row rows[] = {{1, 299}, {3, 299}, {4, 261}, {7, 261}, {8, 172}, {24, 172}};
    for (const row& r : rows) {
        start();
        level = r.level;
        enemy_step = 30;
        paint(0, 639, 30, 315, 7);
        press_at(300);
        fire_laser();
        ASSERT_EQ(enemy_hit, 1);
        EXPECT_EQ(test::count_not(0, 639, 30, r.bottom, 0), 0) << "level " << r.level;
        // The row below is sampled near the screen's sides, far from the shot's column and the
        // explosion, whose own erasing may go lower than the clear.
        EXPECT_EQ(test::pixel(5, r.bottom + 1), 7) << "level " << r.level;
        EXPECT_EQ(test::pixel(634, r.bottom + 1), 7) << "level " << r.level;
    }
}

}  // namespace
