// The shields: first pass, one-pixel moves without a trail, the wrap with new reaches, shield B's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "fixture.h"
#include "play/shields.h"

namespace {

// Calls the two shields' move functions directly, without the game loop, and checks the globals
// and pixels they leave. A move draws the triangle at the next x, stores its corners in the xs and
// ys arrays (apex, right, left), then steps the next x on by one. Position, reaches, shield B's
// flag and the screen are shared state, so each independent run starts with power_on_mode16. The
// upper corners lie on this row, 18 above the apex at 280.
constexpr int shield_top = 262;

class Shields : public testing::Test {
protected:
    void SetUp() override { test::power_on_mode16(); }

    static std::vector<uint8_t> screen() {
        const uint8_t* m = machine::display_memory();
        return {m, m + machine::screen_width * machine::screen_height};
    }
};

// The generator's sequence, written out on its own: state * 22695477 + 1, bits 16..30.
struct reference_generator {
    // Unsigned arithmetic wraps at 32 bits, which the sequence depends on. Seed 4321 becomes state
    // 3577875606, whose bits 16 to 30 give 21826; the next draw gives 18750.
    uint32_t state;
    int draw() {
        state = state * 22695477u + 1u;
        return int((state >> 16) & 0x7FFF);
    }
};

TEST_F(Shields, FirstPassStartsAtMinusFiftyWithTheStartReaches) {
    struct row {
        void (*move)();
        const int16_t* xs;
        const int16_t* ys;
        const int16_t* next_x;
        int right, left;
    };
    const row rows[] = {
        {move_shield_a, shield_a_xs, shield_a_ys, &shield_a_x, 60, 30},
        {move_shield_b, shield_b_xs, shield_b_ys, &shield_b_x, 30, 40},
    };
    for (const row& r : rows) {
        EXPECT_EQ(*r.next_x, -50);
        EXPECT_EQ(r.xs[0] | r.xs[1] | r.xs[2] | r.ys[0] | r.ys[1] | r.ys[2], 0)
            << "nothing drawn yet, so nothing blocks";
        r.move();
        EXPECT_EQ((std::array{r.xs[0], r.xs[1], r.xs[2]}),
                  (std::array<int16_t, 3>{-50, int16_t(-50 + r.right), int16_t(-50 - r.left)}));
        EXPECT_EQ((std::array{r.ys[0], r.ys[1], r.ys[2]}),
                  (std::array<int16_t, 3>{280, 262, 262}));
        EXPECT_EQ(*r.next_x, -49);
        // The corner is at 10 for shield A but at -20 for shield B, which is off the screen, so
        // only A's pixel is read.
        const int corner = -50 + r.right;
        if (corner >= 0) {
            EXPECT_EQ(test::pixel(corner, shield_top), 3);
        }
        for (int i = 0; i < 100; ++i) r.move();
        EXPECT_EQ(r.xs[0], 50);
        EXPECT_EQ(*r.next_x, 51);
    }
}

TEST_F(Shields, MovingLeavesNoTrailBehind) {
    // Two hundred moves from the start leave the same screen as one move from the last place.
    for (int i = 0; i < 201; ++i) move_shield_a();
    ASSERT_EQ(shield_a_xs[0], 150);
    const std::vector<uint8_t> moved = screen();

    test::power_on_mode16();
    shield_a_x = 150;
    move_shield_a();
    EXPECT_EQ(moved, screen());

    EXPECT_EQ(test::pixel(210, shield_top), 3);
    EXPECT_EQ(test::pixel(120, shield_top), 3);
    EXPECT_EQ(test::pixel(119, shield_top), 0) << "the old top edge's leftmost pixel is erased";
    EXPECT_EQ(test::count_not(0, 119, 250, 299, 0), 0);
    EXPECT_EQ(test::count_not(211, 639, 250, 299, 0), 0);
}

TEST_F(Shields, WrapAfterApex690BringsNewReachesFromTheGenerator) {
    const uint16_t seed = 4321;
    reference_generator g{seed};
    // The wrap draws the right reach first, then the left: 21826 % 40 + 10 = 36 and 18750 % 45 +
    // 10 = 40.
    const int new_right = g.draw() % 40 + 10;
    const int new_left = g.draw() % 45 + 10;

    struct row {
        void (*move)();
        int16_t* x;
        int16_t* right;
        int16_t* left;
        const int16_t* xs;
    };
    const row rows[] = {
        {move_shield_a, &shield_a_x, &shield_a_right, &shield_a_left, shield_a_xs},
        {move_shield_b, &shield_b_x, &shield_b_right, &shield_b_left, shield_b_xs},
    };
    for (const row& r : rows) {
        *r.x = 690;
        const int16_t right = *r.right, left = *r.left;
        r.move();
        EXPECT_EQ(*r.x, 691);
        // Reseeding just before the wrapping move makes the two reaches the first draws from the
        // seed, the same for both shields.
        random_reseed(seed);
        r.move();
        EXPECT_EQ((std::array{r.xs[0], r.xs[1], r.xs[2]}),
                  (std::array<int16_t, 3>{691, int16_t(691 + right), int16_t(691 - left)}))
            << "the last draw of the pass still uses the old reaches";
        EXPECT_EQ(*r.x, -40);
        EXPECT_EQ(*r.right, new_right);
        EXPECT_EQ(*r.left, new_left);
        r.move();
        EXPECT_EQ((std::array{r.xs[0], r.xs[1], r.xs[2]}),
                  (std::array<int16_t, 3>{-40, int16_t(-40 + new_right),
                                          int16_t(-40 - new_left)}));
        EXPECT_EQ(*r.x, -39);
    }
}

TEST_F(Shields, LastTriangleOfAPassStaysWhenItsLeftEndIsOnScreen) {
    struct row {
        int16_t left;
        uint8_t at_639;
    };
    // The pass ends with the apex at 691: a left reach of 51 ends at 640, just off the screen,
    // while 52 ends at 639, the last column. The generator's largest left reach is 54.
    const row rows[] = {{51, 0}, {52, 3}, {53, 3}, {54, 3}};
    for (const row& r : rows) {
        test::power_on_mode16();
        shield_a_x = 680;
        shield_a_left = r.left;
        // Twelve moves draw at 680 to 691, then eighteen at -40 to -23, far from the right edge,
        // so a pixel lit there was left by the old pass.
        for (int i = 0; i < 30; ++i) move_shield_a();
        ASSERT_EQ(shield_a_x, -22);
        EXPECT_EQ(test::pixel(639, shield_top), r.at_639) << "left reach " << r.left;
        EXPECT_EQ(test::count_not(600, 639, 263, 299, 0), 0) << "left reach " << r.left;
    }
}

TEST_F(Shields, ShieldBStartsOnceApexAPasses320AndStaysStarted) {
    shield_a_x = 319;
    move_shield_a();
    move_shield_a();
    EXPECT_EQ(shield_a_xs[0], 320);
    EXPECT_EQ(shield_b_active, 0);
    // The draw at 321 sets the flag, the one at 320 does not: the comparison is strict.
    move_shield_a();
    EXPECT_EQ(shield_a_xs[0], 321);
    EXPECT_EQ(shield_b_active, 1);

    // Through the wrap and back across the left half, and a new level: nothing clears it.
    for (int i = 0; i < 500; ++i) move_shield_a();
    // 370 of the moves reach 691 and wrap to -40; the other 130 bring the next x to 90.
    ASSERT_LT(shield_a_x, 320);
    level = int16_t(level + 1);
    EXPECT_EQ(shield_b_active, 1);

    test::power_on_mode16();
    for (int i = 0; i < 1000; ++i) move_shield_b();
    EXPECT_EQ(shield_b_active, 0) << "shield B's own moves never start it";
}

}  // namespace
