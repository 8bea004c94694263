// The layer's mouse and keyboard operations over the driver and the keyboard buffer.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using machine::pc;

// The fixture powers the machine on in mode 16 but leaves gx_mouseinit to the tests, so a test
// that needs a working layer calls it first and asserts a positive result.
class MouseLayer : public testing::Test {
protected:
    void SetUp() override { test::power_on_mode16(); }
};

TEST_F(MouseLayer, EveryOperationIsSilentBeforeInitAndAfterAModeSet) {
    // The first pass runs before any init. Its last two lines initialise the mouse and then set
    // the mode, so the second pass checks the same silence after a mode set.
    for (int pass = 0; pass < 2; ++pass) {
        pc().mouse.move_to(200, 100);
        pc().mouse.button_event(0, true);
        // The outputs start at 7 so that a zero afterwards proves the call wrote it. The OR below
        // is zero only if all of its terms are.
        int16_t x = 7, y = 7, b = 7, count = 7;
        gx_mousepos(&x, &y, &b);
        EXPECT_EQ(x | y | b, 0);
        gx_mousebut(1, &count, &x, &y);
        EXPECT_EQ(count | x | y, 0);
        gx_mousevis(1);
        EXPECT_FALSE(pc().mouse.pointer_visible());
        gx_mousemove(50, 60);
        // The driver still has the 200 from move_to, so the layer's move to 50 never got through.
        EXPECT_EQ(pc().mouse.x, 200);
        // The game's wrappers reach the driver all the same.
        EXPECT_EQ(mouse_presses(&x, &y, 0), 1);
        EXPECT_EQ(x, 200);
        ASSERT_EQ(gx_mouseinit(), 2);
        gx_setmode(16);  // the second pass: a mode set forgets the mouse again
    }
}

TEST_F(MouseLayer, InitFailsWithoutADriver) {
    pc().mouse.installed = false;
    EXPECT_EQ(gx_mouseinit(), -1);
    EXPECT_EQ(gx.mouse_present, 0);
}

TEST_F(MouseLayer, ButtonCountsOfZeroOrBelowCountPlusThree) {
    struct row {
        int16_t reported, counted;
    };
    // A positive count comes back unchanged. Otherwise three is added: 0 gives 3 and -1 gives 2.
    // The machine is powered on again for each row, so no init carries over.
    for (const row r : {row{2, 2}, row{3, 3}, row{0, 3}, row{-1, 2}}) {
        test::power_on_mode16();
        pc().mouse.buttons_fitted = r.reported;
        EXPECT_EQ(gx_mouseinit(), r.counted) << r.reported;
    }
}

TEST_F(MouseLayer, VisibilityReachesTheDriverOncePerChangeAndOnlyBitZeroCounts) {
    ASSERT_GT(gx_mouseinit(), 0);
    gx_mousevis(1);
    gx_mousevis(1);
    EXPECT_EQ(pc().mouse.visibility, 0);
    gx_mousevis(0);
    gx_mousevis(0);
    // The driver keeps a count, with the pointer shown at 0. A second hide passed on would make it
    // -2, and a single show would no longer bring the pointer back.
    EXPECT_EQ(pc().mouse.visibility, -1) << "one hide, not two";
    // 3 is binary 11, so bit 0 is set and the pointer shows; 2 is binary 10, so it hides although
    // the argument is not zero.
    gx_mousevis(3);
    EXPECT_TRUE(pc().mouse.pointer_visible());
    gx_mousevis(2);
    EXPECT_FALSE(pc().mouse.pointer_visible());
}

TEST_F(MouseLayer, ButtonQueriesReportTheLastPressAndClear) {
    ASSERT_GT(gx_mouseinit(), 0);
    int16_t count = 9, x = 9, y = 9;
    gx_mousebut(1, &count, &x, &y);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    pc().mouse.move_to(100, 315);
    pc().mouse.button_event(0, true);
    pc().mouse.move_to(140, 315);
    pc().mouse.button_event(0, true);
    pc().mouse.button_event(0, false);
    // Two presses happened, at x 100 and x 140; the count covers both, while the position is that
    // of the later one.
    gx_mousebut(1, &count, &x, &y);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(x, 140);
    EXPECT_EQ(y, 315);
    // A negative button number asks for releases, which are counted apart from presses: the press
    // query just made has not cleared this one.
    gx_mousebut(-1, &count, &x, &y);
    EXPECT_EQ(count, 1);
    gx_mousebut(1, &count, &x, &y);
    EXPECT_EQ(count, 0);
}

TEST_F(MouseLayer, PositionHeldByTheRangesAndTheRightEdgeCorrection) {
    ASSERT_GT(gx_mouseinit(), 0);
    gx_mousemove(320, 315);
    mouse_yrange(315, 315);
    mouse_xrange(24, 614);
    // From 320 the move would end at 1320, but the x range stops it at 614. The y range of 315 to
    // 315 pins the row.
    pc().mouse.move_by(1000);
    int16_t x = 0, y = 0, b = 0;
    gx_mousepos(&x, &y, &b);
    EXPECT_EQ(x, 614);
    EXPECT_EQ(y, 315);
    // The range now reaches past the 640-pixel screen, so the pointer can stop at 700 and the
    // layer's correction shows.
    mouse_xrange(0, 700);
    pc().mouse.move_by(1000);
    gx_mousepos(&x, &y, &b);
    EXPECT_EQ(x, 699) << "an x at or past 640 is reported one less";
    mouse_status(&x, &y);
    EXPECT_EQ(x, 700) << "the wrapper reports the driver's own position";
}

// The shifts come from the driver's first reading over the screen's width, so a driver whose
// coordinates run far past the screen's gives counts up to 255: on the 16-bit registers a count of
// 16 or more leaves nothing but the sign, and no count is undefined.
TEST_F(MouseLayer, ShiftsOfAnyCountActAsOn16BitRegisters) {
    struct row {
        uint8_t xshift, yshift;
        int16_t driver_x, driver_y;  // where the driver stands
        int16_t x, y;                // the pixels the layer reports
        int16_t moved_x, moved_y;    // where a move to pixel (3, 2) puts the driver
    };
    const row rows[] = {
        {0, 0, 600, 315, 600, 315, 3, 2},
        {1, 0, 600, 315, 300, 315, 6, 2},      // a driver of doubled coordinates
        {15, 0, -600, 315, -1, 315, -32768, 2},
        {32, 0, 600, 315, 0, 315, 0, 2},       // a first reading at x 20480
        {255, 255, -600, 315, -1, 0, 0, 0},    // a first reading at x -640
    };
    for (const row& r : rows) {
        ASSERT_GT(gx_mouseinit(), 0);
        pc().mouse.xmin = pc().mouse.ymin = INT16_MIN;
        pc().mouse.xmax = pc().mouse.ymax = INT16_MAX;
        gx.mouse_xshift = r.xshift;
        gx.mouse_yshift = r.yshift;
        pc().mouse.move_to(r.driver_x, r.driver_y);
        int16_t x = 0, y = 0, b = 0;
        gx_mousepos(&x, &y, &b);
        EXPECT_EQ(x, r.x) << int(r.xshift);
        EXPECT_EQ(y, r.y) << int(r.yshift);
        gx_mousemove(3, 2);
        EXPECT_EQ(pc().mouse.x, r.moved_x) << int(r.xshift);
        EXPECT_EQ(pc().mouse.y, r.moved_y) << int(r.yshift);
    }
}

class Keyboard : public testing::Test {
protected:
    // The script's key arrives at 900 ms, for the test that waits. The other tests push their own
    // keys and finish without it.
    void SetUp() override { test::power_on_mode16(test::script_of("900 key k\n")); }
};

TEST_F(Keyboard, IntkeyReturnsAtOnceWhenEmptyAndTakesAWaitingKey) {
    uint8_t c = 5, aux = 5;
    gx_intkey(&c, &aux);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(aux, 0);
    pc().keyboard.push({27, 0x01});
    gx_intkey(&c, &aux);
    EXPECT_EQ(c, 27);
    EXPECT_EQ(aux, 0);
    EXPECT_TRUE(pc().keyboard.empty());
}

TEST_F(Keyboard, GetkeyGivesTheScanCodeOnlyForKeysWithoutACharacter) {
    pc().keyboard.push({0, 0x3B});
    pc().keyboard.push({'a', 0x1E});
    uint8_t c = 0, aux = 0;
    gx_getkey(&c, &aux);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(aux, 0x3B);
    gx_getkey(&c, &aux);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(aux, 0);
}

TEST_F(Keyboard, WaitkeyIsNotSatisfiedByAKeyTypedBeforeIt) {
    // Two keys are queued so that discarding just one would not be enough: the other would end the
    // wait before 900 ms.
    pc().keyboard.push({'x', 0});
    pc().keyboard.push({'y', 0});
    gx_waitkey();
    EXPECT_EQ(headless::now_us() / 1000, 900) << "it waited for the scripted key";
    EXPECT_TRUE(pc().keyboard.empty());
}

}  // namespace

namespace {

// The ship as the player sees it around the pointer (x, 315) over the black field: each pixel of
// the 16x16 shape is (black AND screen bit) XOR cursor bit, so white exactly where the cursor
// mask is set.
void expect_ship_at(const std::vector<uint8_t>& shown, int x) {
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            // The pointer's position falls on column 9, one row below the shape. For x 320 the
            // shape covers columns 311 to 326 and rows 299 to 314.
            const int px = x - 9 + col, py = 315 - 16 + row;
            const uint16_t bit = uint16_t(0x8000u >> col);
            // The cursor mask is the second group of 16 words, hence the 16 added to the row. The
            // top bit of each word is the leftmost pixel.
            const uint8_t want = (ship_pointer[16 + row] & bit) ? 15 : 0;
            ASSERT_EQ(test::at(shown, px, py), want) << "ship at " << x << ", shape " << col << ","
                                                      << row;
        }
}

TEST(Ship, StandsAtTheCentreAndStopsAtTheRangeEnds) {
    // The moves to 700 and 0 both lie outside the ship's range, so the pictures must show it at
    // 614 and 24. Each picture is taken 100 ms after its move.
    const auto r = test::run_game(
        "100 key Space\n200 key 3\n300 key 7\n400 press right\n500 press right\n"
        "600 snap centre.png\n700 move 700\n800 snap right.png\n900 move 0\n1000 snap left.png\n"
        "1100 end\n");
    EXPECT_EQ(r.status, 3);
    expect_ship_at(test::snapshot("centre.png"), 320);
    expect_ship_at(test::snapshot("right.png"), 614);
    expect_ship_at(test::snapshot("left.png"), 24);
}

}  // namespace
