// The enemy's beam: its five shapes by the nearer shield, the ship test, one life, its showing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/pace.h"
#include "play/beam.h"
#include "play/shields.h"

namespace {

using test::at;
using test::count_of;
using test::snap_at;
using test::snapshot;

using points = std::array<int16_t, 2 * beam_point_count>;

// Reads from the latest beam event, so it must follow the enemy_beam call under test. With no
// event it records a failure and returns -1, because back() on an empty list is undefined.
long last_beam_field(const std::string& key) {
    const auto beams = test::events(headless::trace_lines(), "beam");
    if (beams.empty()) {
        ADD_FAILURE() << "no beam event";
        return -1;
    }
    return test::field(beams.back(), key);
}

// Each test begins from the worked enemy below. Tests that loop over cases call start again, so no
// lost life or changed shield carries over into the next case.
class Beam : public testing::Test {
protected:
    void SetUp() override { start(); }

    // The worked enemy: centre (300, 150), beam 60 wide at the ground, so half-width 30 there and
    // edges 280 and 320 at the shields' row. Shield B stands nearer, shield A far off.
    static void start(const headless::script& s = {}) {
        test::power_on_mode16(s);
        reset_beam_state();
        enemy_x = 300;
        enemy_y = 150;
        enemy_color = 1;
        beam_width = 60;
        shield_a_x = -50;
        shield_b_x = 300;
        lives = 10;
    }

    // Sets the span of shield B, the nearer one after start. Index 1 is the right end and index 2
    // the left; the apex at index 0 is left alone.
    static void near_span(int16_t left, int16_t right) {
        shield_b_xs[1] = right;
        shield_b_xs[2] = left;
    }

    static void ship_at(int16_t x) { machine::pc().mouse.move_to(x, 315); }

    // Copies the outline into an array so that one comparison covers all its coordinates.
    static points beam() {
        points p;
        std::copy(std::begin(beam_points), std::end(beam_points), p.begin());
        return p;
    }
};

// Ship positions that lose a life, both ends included.
struct struck_range {
    int lo, hi;
};

TEST_F(Beam, FiveShapesByTheNearerShieldsSpan) {
    struct row {
        int16_t left, right;
        int beam_case;
        points expected;
        std::vector<struck_range> struck;
    };
    // Outlines are x, y pairs from the enemy down the right side and back up the left. A cut
    // beside the shield is carried on to the ground along the line from the enemy: with a span
    // from 310, the cut at 309 on row 261 reaches 300 + 9 * 165 / 111 = 313 on row 315.
    const row rows[] = {
        {270, 330, 1,
         {300, 150, 320, 261, 320, 261, 320, 261, 280, 261, 280, 261, 280, 261, 300, 150},
         {}},
        {250, 300, 2,
         {300, 150, 330, 315, 330, 315, 330, 315, 301, 315, 301, 261, 280, 261, 300, 150},
         {{301, 330}}},
        {310, 360, 3,
         {300, 150, 320, 261, 309, 261, 313, 315, 270, 315, 270, 315, 270, 315, 300, 150},
         {{270, 313}}},
        {290, 305, 4,
         {300, 150, 330, 315, 308, 315, 306, 261, 289, 261, 284, 315, 270, 315, 300, 150},
         {{270, 284}, {308, 330}}},
        {0, 0, 5,
         {300, 150, 330, 315, 330, 315, 330, 315, 270, 315, 270, 315, 270, 315, 300, 150},
         {{270, 330}}},
        // Touching the beam's right edge by one pixel blocks a sliver of its right side.
        {320, 330, 3,
         {300, 150, 320, 261, 319, 261, 328, 315, 270, 315, 270, 315, 270, 315, 300, 150},
         {{270, 328}}},
        // One pixel short of the beam's left edge blocks nothing.
        {250, 279, 5,
         {300, 150, 330, 315, 330, 315, 330, 315, 270, 315, 270, 315, 270, 315, 300, 150},
         {{270, 330}}},
    };
    for (const row& r : rows) {
        const std::string span = std::to_string(r.left) + ".." + std::to_string(r.right);
        // The sweep runs 30 pixels past the beam's foot on both sides, so both ends of each struck
        // range are crossed.
        for (int16_t mx = 240; mx <= 360; ++mx) {
            start();
            near_span(r.left, r.right);
            ship_at(mx);
            enemy_beam();
            bool expected = false;
            for (const struck_range& s : r.struck) expected |= s.lo <= mx && mx <= s.hi;
            EXPECT_EQ(lives, expected ? 9 : 10) << "span " << span << ", ship at " << mx;
            EXPECT_EQ(last_beam_field("struck"), expected ? 1 : 0);
            EXPECT_EQ(last_beam_field("lives"), lives);
            // The shape does not depend on the ship, so one ship position per span is enough to
            // check it.
            if (mx == 240) {
                EXPECT_EQ(last_beam_field("case"), r.beam_case) << "span " << span;
                EXPECT_EQ(beam(), r.expected) << "span " << span;
                EXPECT_EQ((std::array{beam_half, beam_edge_left, beam_edge_right}),
                          (std::array<int16_t, 3>{30, 280, 320}));
            }
        }
    }
}

TEST_F(Beam, OnlyTheShieldNearerByCurrentXCountsAndATieGoesToB) {
    // Shield A's span would cover the whole beam (case 1); shield B's lies beside it (case 5).
    struct row {
        int16_t a_x, b_x;
        int beam_case;
    };
    // With the enemy at 300, shields at 290 and 310 are both 10 away and B is taken; moving A to
    // 291 makes it 9 away and A is taken. The third row repeats the tie with the sides swapped.
    const row rows[] = {{290, 310, 5}, {291, 310, 1}, {310, 290, 5}, {300, -50, 1}, {-50, 300, 5}};
    for (const row& r : rows) {
        start();
        shield_a_xs[0] = 0;  // the drawn apex plays no part
        shield_a_xs[1] = 330;
        shield_a_xs[2] = 270;
        near_span(0, 0);
        shield_a_x = r.a_x;
        shield_b_x = r.b_x;
        // The ship stands in the middle of the beam, so case 1 spares it and case 5 costs a life.
        ship_at(300);
        enemy_beam();
        EXPECT_EQ(last_beam_field("case"), r.beam_case) << "A at " << r.a_x << ", B at " << r.b_x;
        EXPECT_EQ(lives, r.beam_case == 1 ? 10 : 9);
    }
}

TEST_F(Beam, ShownWithThePointerHiddenThenBlankedWithThePointerBack) {
    // Half the hold time in milliseconds, so the first picture falls while the beam shows; the
    // second falls 10 ms after a full hold.
    const int64_t during_ms = machine::beam_hold_us / 2000;
    const int64_t after_ms = machine::beam_hold_us / 1000 + 10;
    headless::script s;
    // The pictures are scheduled beforehand because enemy_beam has already blanked the beam when
    // it returns.
    s.events = {snap_at(during_ms, "beam.png"), snap_at(after_ms, "after.png")};
    start(s);
    ASSERT_GE(gx_mouseinit(), 0);
    gx_mouseptr(ship_pointer, 9, 16);
    machine::pc().mouse.visibility = 0;
    near_span(0, 0);
    ship_at(300);
    // If the setup had used up this time, the first picture would be taken before the beam is
    // drawn.
    ASSERT_LT(headless::now_us(), during_ms * 1000);
    enemy_beam();
    const int growth = enemy_colors[1][0];

    const auto shown = snapshot("beam.png");
    EXPECT_EQ(at(shown, 300, 151), growth);
    EXPECT_EQ(at(shown, 271, 315), growth) << "the beam's foot";
    int box = 0;  // the pointer's 16x16 box above its hot spot
    // With the hot spot at (9, 16) and the ship at (300, 315), the box starts at 300 - 9 = 291 and
    // 315 - 16 = 299.
    for (int y = 299; y <= 314; ++y)
        for (int x = 291; x <= 306; ++x) box += at(shown, x, y) != growth;
    EXPECT_EQ(box, 0) << "the pointer is hidden while the beam shows";

    EXPECT_EQ(count_of(uint8_t(growth)), 0);
    EXPECT_EQ(test::count_not(0, 639, 0, 349, 0), 0) << "fill and outline blanked";
    // Visibility is back at the 0 set above, so the beam's hiding and showing of the pointer
    // balance.
    EXPECT_EQ(machine::pc().mouse.visibility, 0);
    // Carries the clock past the second picture, which is due 10 ms after a full hold.
    machine::hold(20'000);
    const auto after = snapshot("after.png");
    int pointer = 0;
    for (int y = 299; y <= 314; ++y)
        for (int x = 291; x <= 306; ++x) pointer += at(after, x, y) != 0;
    EXPECT_GT(pointer, 0) << "the pointer shows again";
}

TEST_F(Beam, BlanksWhateverLiesInsideIt) {
    // A farther shield's outline inside the beam goes with it; outside, it stays.
    gx_setcolor(3);
    gx_moveto(250, 300);
    gx_lineto(350, 300);
    near_span(0, 0);
    // Far outside the beam, so no life is lost and only the drawing is tested.
    ship_at(600);
    enemy_beam();
    EXPECT_EQ(lives, 10);
    // The half-width grows evenly from 0 at row 150 to 30 at row 315: 30 * 150 / 165 gives 27 at
    // row 300. The check below stays one pixel inside each edge, from 274 to 326.
    const int half_at_300 = 30 * (300 - 150) / (315 - 150);
    EXPECT_EQ(test::count_not(300 - half_at_300 + 1, 300 + half_at_300 - 1, 300, 300, 0), 0);
    // The ends of the line lie outside the beam and must keep their colour.
    EXPECT_EQ(test::pixel(250, 300), 3);
    EXPECT_EQ(test::pixel(350, 300), 3);
}

}  // namespace
