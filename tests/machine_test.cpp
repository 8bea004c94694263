// The shared PC devices: keyboard buffer, mouse driver, pointer compositing, virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "fixture.h"
#include "machine/pace.h"
#include "machine/present/compose.h"
#include "machine/present/scale.h"

namespace {

using machine::pc;

// Of the twenty keys 'a' to 't' the first fifteen stay and the last five are refused, so a full
// buffer never overwrites older keys. Once it is drained, one more push and pop shows that it goes
// on working past the end of its storage.
TEST(KeyboardBuffer, HoldsFifteenKeysInOrderAndDropsTheRest) {
    test::power_on();
    for (int i = 0; i < 20; ++i) pc().keyboard.push({uint8_t('a' + i), 0});
    std::string got;
    while (!pc().keyboard.empty()) got += char(pc().keyboard.pop().ch);
    EXPECT_EQ(got, "abcdefghijklmno");
    pc().keyboard.push({'z', 0});
    EXPECT_EQ(pc().keyboard.pop().ch, 'z') << "the ring wraps";
}

// A key with character 0 is read as 0 first and as its scan code on the next call, so a caller
// that sees 0 has to read again. 'q' takes a single call and its scan code 0x10 is not given out.
TEST(KeyboardBuffer, ConsoleReadGivesAKeyWithoutCharacterInTwoCalls) {
    test::power_on();
    pc().keyboard.push({0, 0x3B});
    pc().keyboard.push({'q', 0x10});
    EXPECT_EQ(machine::console_key_from_keyboard(), 0);
    EXPECT_EQ(machine::console_key_from_keyboard(), 0x3B);
    EXPECT_EQ(machine::console_key_from_keyboard(), 'q');
}

// The counter runs -1 after the reset, 0, 0 (the second show is lost), -1, -2, -1 and 0 again.
// Hides add up but shows do not, so code that hides the pointer has to pair each hide with one
// show.
TEST(MouseDriver, VisibilityCounterShowsOnlyAtZero) {
    test::power_on();
    int16_t buttons = 0;
    ASSERT_EQ(machine::mouse_reset(buttons), -1);
    EXPECT_EQ(buttons, 2);
    EXPECT_FALSE(pc().mouse.pointer_visible()) << "a reset leaves the pointer hidden";
    machine::mouse_show();
    EXPECT_TRUE(pc().mouse.pointer_visible());
    machine::mouse_show();
    machine::mouse_hide();
    EXPECT_FALSE(pc().mouse.pointer_visible()) << "show does not raise the counter above 0";
    machine::mouse_hide();
    machine::mouse_show();
    EXPECT_FALSE(pc().mouse.pointer_visible()) << "two hides need two shows";
    machine::mouse_show();
    EXPECT_TRUE(pc().mouse.pointer_visible());
}

// Two presses with a move between them give a count of 2 and the place of the later one. Asking
// about the left button resets that button's count alone, and since no release was sent the
// release count stays 0.
TEST(MouseDriver, PressCountsAreClearedByEachQueryOfThatButton) {
    test::power_on();
    pc().mouse.move_to(100, 50);
    pc().mouse.button_event(0, true);
    pc().mouse.move_to(200, 60);
    pc().mouse.button_event(0, true);
    pc().mouse.button_event(1, true);
    const auto left = machine::mouse_presses(0);
    EXPECT_EQ(left.count, 2);
    EXPECT_EQ(left.x, 200);
    EXPECT_EQ(left.y, 60);
    EXPECT_EQ(machine::mouse_presses(0).count, 0);
    EXPECT_EQ(machine::mouse_presses(1).count, 1) << "the right button keeps its own count";
    EXPECT_EQ(machine::mouse_releases(0).count, 0);
}

// The table takes moves past either end, one back inside, and a range given the wrong way round.
// For the last, holding to the maximum first and then to the minimum gives 400; std::clamp may not
// be used there, as it is undefined when the low bound is above the high one.
TEST(MouseDriver, RangesHoldThePointer) {
    struct row {
        int16_t xmin, xmax, from, dx, want;
    };
    const row rows[] = {
        {24, 614, 600, 50, 614},  // held at the right end
        {24, 614, 614, -3, 611},  // moving back from the edge moves at once
        {24, 614, 30, -100, 24},
        {0, 639, 10, 0, 10},
        {400, 380, 390, 0, 400},  // minimum above maximum: held at the minimum
        {400, 380, 390, -50, 400},
    };
    for (const row& r : rows) {
        // A fresh power-on for each row keeps the range of the row before from holding the
        // starting position.
        test::power_on();
        pc().mouse.move_to(r.from, 315);
        machine::mouse_xrange(r.xmin, r.xmax);
        pc().mouse.move_by(r.dx);
        EXPECT_EQ(pc().mouse.x, r.want) << r.xmin << ".." << r.xmax << " from " << r.from;
    }
}

// Four moves of 0.25 make one pixel, 300 to 301, and eight back make two, down to 299. Rounding
// each move by itself would leave the pointer standing. Quarters are exact in binary, so the sums
// carry no error.
TEST(MouseDriver, MotionBelowOnePixelIsKept) {
    test::power_on();
    pc().mouse.move_to(300, 315);
    for (int i = 0; i < 4; ++i) pc().mouse.move_by(0.25);
    EXPECT_EQ(pc().mouse.x, 301);
    for (int i = 0; i < 8; ++i) pc().mouse.move_by(-0.25);
    EXPECT_EQ(pc().mouse.x, 299);
}

// Masks 0 to 15 are the screen rows and 16 to 31 the cursor rows, with the highest bit leftmost.
// 0x6000 begins 0110 and 0xA000 begins 1010, so the four pixels from x 10 meet the four
// combinations in turn: white, kept, inverted, black. Over colour 6 the inverted one is 6 ^ 15 =
// 9.
TEST(Presentation, PointerMasksCombineWithTheScreen) {
    test::power_on();
    auto& m = pc().mouse;
    m.masks = {};
    // Row 0: screen 0 / cursor 1 (white), screen 1 / cursor 0 (kept), screen 1 / cursor 1
    // (inverted), screen 0 / cursor 0 (black).
    m.masks[0] = 0x6000;
    m.masks[16] = 0xA000;
    m.hot_x = 1;
    m.hot_y = 1;
    m.visibility = 0;
    m.x = 11;
    m.y = 21;  // the shape's top-left pixel is (10, 20)
    for (int x = 10; x < 14; ++x) pc().vram[20 * 640 + x] = 6;
    machine::frame shown;
    machine::compose_frame(pc(), shown);
    EXPECT_EQ(shown[20 * 640 + 10], 15);
    EXPECT_EQ(shown[20 * 640 + 11], 6);
    EXPECT_EQ(shown[20 * 640 + 12], 6 ^ 15);
    EXPECT_EQ(shown[20 * 640 + 13], 0);
    EXPECT_EQ(pc().vram[20 * 640 + 10], 6) << "the pointer never enters display memory";
    m.visibility = -1;
    // The same frame is composed into again, so the white pixel left from before must be replaced
    // by the screen's 6, not merely left undrawn.
    machine::compose_frame(pc(), shown);
    EXPECT_EQ(shown[20 * 640 + 10], 6);
}

// The screen kept at each present is the one composed then, whatever the program writes after it
// and through whichever service: only the parts about to be written are saved.
TEST(Presentation, TheLastPresentedScreenIsTheOneComposedAtThatPresent) {
    auto expected = std::make_unique<machine::frame>();
    auto kept = std::make_unique<machine::frame>();
    // Notes a present and, at the same moment, composes the full picture with the pointer as the
    // reference. A row that calls it again replaces the reference, so the kept screen is then
    // compared with the later of the two presents.
    const auto present = [&] {
        machine::screen_presented();
        machine::compose_frame(pc(), *expected);
    };
    const auto scene = [] {
        gx_setcolor(4);
        gx_fillrect(40, 70, 30, 90);
        gx_setcolor(14);
        gx_moveto(300, 175);
        gx_ellipse(120, 80);
    };
    // Three x, y pairs that reach from row 5 to row 340, so the fill touches nearly the whole
    // height of the screen with spans of many widths.
    const int16_t triangle[] = {10, 340, 630, 200, 320, 5};
    // Each entry changes the screen or the pointer after the present through a different way in.
    // One that wrote without first having the old pixels saved would show its own drawing in the
    // kept screen. gx_fillrect takes both x values before the y values.
    const struct {
        const char* what;
        std::function<void()> after;
    } rows[] = {
        {"nothing", [] {}},
        {"a fill over the pieces of many rows", [] { gx_setcolor(9), gx_fillrect(33, 620, 20, 300); }},
        {"a line down the screen", [] { gx_setcolor(2), gx_moveto(301, 0), gx_lineto(301, 349); }},
        {"a ring over the last one", [] { gx_setcolor(1), gx_moveto(300, 176), gx_ellipse(121, 81); }},
        {"a filled polygon", [&] { graphlib::set_fill_solid(5), graphlib::fill_polygon(3, triangle); }},
        {"a character", [] { machine::video_set_cursor(0x0A05), machine::video_write_char('Z', 0x8F); }},
        {"the mode set's clear", [] { machine::video_set_mode(machine::text_mode); }},
        {"the machine's power-on", [] { machine::pc_power_on(); }},
        {"the pointer moved, then hidden", [] { pc().mouse.move_to(500, 40), pc().mouse.visibility = -1; }},
        {"a present between two fills",
         [&] { gx_setcolor(9), gx_fillrect(0, 639, 100, 120), present(), gx_setcolor(3), gx_fillrect(0, 639, 110, 130); }},
    };
    for (const auto& r : rows) {
        test::power_on_mode16();
        machine::keep_presented_screen();
        scene();
        // With the same value in both halves of the masks, each row of the shape alternates four
        // inverted pixels with four black ones. The pointer therefore shows even over black, and a
        // wrong place or wrong masks would spoil the comparison.
        pc().mouse.masks.fill(0xF0F0);
        pc().mouse.visibility = 0;
        pc().mouse.move_to(310, 100);
        present();
        r.after();
        machine::mouse_driver shown;
        // The kept screen comes back without the pointer, next to the mouse state of that present.
        // The pointer is drawn from that state and not from pc().mouse, which may since have
        // moved, been hidden or been reset by the power-on.
        machine::last_presented(*kept, shown);
        machine::draw_pointer(shown, *kept);
        EXPECT_TRUE(*kept == *expected) << r.what;
    }
    // The scene is drawn and the pointer is visible, but nothing has been presented. Neither may
    // show up in the result, so the state handed back must hide the pointer as well.
    test::power_on_mode16();
    machine::keep_presented_screen();
    scene();
    pc().mouse.visibility = 0;
    machine::mouse_driver shown;
    machine::last_presented(*kept, shown);
    machine::draw_pointer(shown, *kept);
    EXPECT_TRUE(std::all_of(kept->begin(), kept->end(), [](uint8_t p) { return p == 0; }))
        << "before any present, the screen kept is black without the pointer";
}

// With the hot spot at column 9, shape column c lands at x = c - 6, so columns 0 to 5 fall off the
// left side. In a flat frame an unclipped x below 0 would land at the end of the row above, or
// before the buffer for row 0.
TEST(Presentation, ShipPointerAtTheScreenEdgeStaysInside) {
    test::power_on();
    machine::mouse_pointer_shape(ship_pointer, 9, 16);
    pc().mouse.visibility = 0;
    pc().mouse.move_to(3, 16);  // the shape spans x -6..9, y 0..15
    machine::frame shown;
    machine::compose_frame(pc(), shown);  // a shape half off the screen must not write outside it
    EXPECT_EQ(shown[7 * 640 + 0], 15) << "row 7 of the body, column 6";
    EXPECT_EQ(shown[7 * 640 + 9], 15) << "row 7 of the body, column 15";
    EXPECT_EQ(shown[7 * 640 + 10], 0);
    EXPECT_EQ(shown[0 * 640 + 2], 15) << "the tip, column 8";
    EXPECT_EQ(shown[0 * 640 + 1], 0);
}

// The window size goes into each message because a failure is reported at these lines, which do
// not tell the table's row.
void expect_area(const machine::area& got, const machine::area& want, int w, int h) {
    EXPECT_EQ(got.x, want.x) << w << "x" << h;
    EXPECT_EQ(got.y, want.y) << w << "x" << h;
    EXPECT_EQ(got.w, want.w) << w << "x" << h;
    EXPECT_EQ(got.h, want.h) << w << "x" << h;
}

// The tighter side decides. 1000 wide allows 750 rows, and the 210 left over are split into 105
// above and below; 1600 by 960 is held by its height, which gives 1280 columns and 160 on each
// side.
TEST(Presentation, PictureAreaIsTheLargestCentredFourByThree) {
    struct row {
        int w, h;
        machine::area want;
    };
    const row rows[] = {{1280, 960, {0, 0, 1280, 960}},
                        {1000, 960, {0, 105, 1000, 750}},
                        {1600, 960, {160, 0, 1280, 960}},
                        {640, 480, {0, 0, 640, 480}}};
    for (const row& r : rows) {
        expect_area(machine::picture_area(r.w, r.h), r.want, r.w, r.h);
    }
}

// Blocks may differ in width and height, as 640x350 is not 4:3 with square pixels. In 3840x2160,
// 4x6 blocks give 2560x2100, a ratio of 1.22 against 1.33 and so within the tenth, while 5x6 gives
// 1.52 and is too wide. In 1280x960 nothing is that near, and 2x2 at 1.83 beats 1x2 at 0.91.
TEST(Presentation, IntegerAreaTakesWholeBlocksNearestFourByThree) {
    struct row {
        int w, h;
        machine::area want;
    };
    const row rows[] = {
        {1280, 960, {0, 130, 1280, 700}},     // 2x2, the 4:3 out of reach: the nearest shape
        {1920, 1440, {0, 20, 1920, 1400}},    // 3x4 blocks, within a tenth of 4:3
        {3840, 2160, {640, 30, 2560, 2100}},  // 4x6, the largest within the tenth
        {700, 400, {30, 25, 640, 350}},       // one block per pixel
        {600, 480, {0, 15, 600, 450}},        // too narrow for one: the sharp fit
    };
    for (const row& r : rows) {
        expect_area(machine::integer_picture_area(r.w, r.h), r.want, r.w, r.h);
    }
}

TEST(Presentation, UnequalWholeBlocksStayExact) {
    machine::frame f{};
    // Neighbours across differ by 7 and neighbours down by 1, modulo 16, so a blended edge or a
    // block one pixel off changes the colour that is compared.
    for (int i = 0; i < 640 * 350; ++i) f[i] = uint8_t((i * 7 + i / 640) % 16);
    machine::picture_scaler scaler;
    scaler.resize(1920, 1400);  // three columns and four rows per pixel
    std::vector<uint32_t> out(1920 * 1400);
    scaler.scale(f, out.data(), 1920);
    for (int y = 0; y < 1400; ++y)
        for (int x = 0; x < 1920; ++x)
            ASSERT_EQ(out[size_t(y) * 1920 + x], 0xFF000000u | machine::palette_rgb[f[(y / 4) * 640 + x / 3]])
                << x << "," << y;
}

// The picture's pixel at (x, y) worked out in reals: enlarge each axis by the whole factor that
// covers the picture, then sample it linearly at the output pixel's centre.
uint32_t reference_pixel(const machine::frame& f, int w, int h, int x, int y) {
    // The two source pixels a and b that a sample lies between, and the weight t of b.
    struct sample {
        int a, b;
        double t;
    };
    // For 640 pixels shown in 800 the factor rounds up to 2 and the enlarged row has 1280. Output
    // 0 sits at 0.5 * 1.6 - 0.5 = 0.3, between two copies of pixel 0, and stays pure; output 1
    // sits at 1.9, a tenth of pixel 0 and nine tenths of pixel 1. The cap on b matters at the last
    // output of an exact fit, where u0 + 1 would be past the end.
    const auto along = [](int source, int picture, int o) {
        const int factor = (picture + source - 1) / source;
        const int enlarged = source * factor;
        const double u = std::clamp((o + 0.5) * enlarged / picture - 0.5, 0.0, enlarged - 1.0);
        const int u0 = int(u);
        return sample{u0 / factor, std::min(u0 + 1, enlarged - 1) / factor, u - u0};
    };
    const sample sx = along(640, w, x), sy = along(350, h, y);
    uint32_t out = 0xFF000000u;
    // Blue, green and red are blended apart, across first and then down. Adding 0.5 rounds to the
    // nearest value, and as the blend stays within 255 nothing spills into the next channel.
    for (int shift = 0; shift < 24; shift += 8) {
        const auto c = [&](int px, int py) {
            return double((machine::palette_rgb[f[py * 640 + px]] >> shift) & 0xFF);
        };
        const double top = c(sx.a, sy.a) * (1 - sx.t) + c(sx.b, sy.a) * sx.t;
        const double bottom = c(sx.a, sy.b) * (1 - sx.t) + c(sx.b, sy.b) * sx.t;
        out |= uint32_t(top * (1 - sy.t) + bottom * sy.t + 0.5) << shift;
    }
    return out;
}

TEST(Presentation, ScalerMatchesTheEnlargeThenFilterPicture) {
    machine::frame f;
    // A fixed seed gives the same noise on each run, so a failure can be repeated. The colour is
    // taken from bit 16 up because the low bits of such a generator repeat after a few steps.
    uint32_t seed = 7;
    for (uint8_t& p : f) {
        seed = seed * 1103515245u + 12345u;
        p = uint8_t((seed >> 16) & 15);
    }
    // The sizes mix the cases: width kept, doubled and tripled exactly, both axes stretched by a
    // fraction, and 333x250, where both shrink and the factor is 1.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {640, 480}, {1280, 960}, {800, 600}, {333, 250}, {1920, 1440}}) {
        machine::picture_scaler scaler;
        scaler.resize(w, h);
        std::vector<uint32_t> out(size_t(w) * h);
        scaler.scale(f, out.data(), w);
        int off = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t got = out[size_t(y) * w + x], want = reference_pixel(f, w, h, x, y);
                // Counts colour channels that are more than 2 steps of 255 away from the
                // reference, which leaves the scaler free to round in its own way.
                for (int shift = 0; shift < 24; shift += 8)
                    off += std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2;
            }
        EXPECT_EQ(off, 0) << w << "x" << h;
    }
}

TEST(Presentation, WholeMultiplesStaySharp) {
    machine::frame f{};
    // A checkerboard of black and white puts full contrast at each pixel border, so any mixing
    // would show as grey instead of one of the two values.
    for (int i = 0; i < 640 * 350; ++i) f[i] = uint8_t(((i % 640) + (i / 640)) % 2 ? 15 : 0);
    machine::picture_scaler scaler;
    scaler.resize(1280, 700);  // exactly twice the screen both ways
    std::vector<uint32_t> out(1280 * 700);
    scaler.scale(f, out.data(), 1280);
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1280; ++x)
            ASSERT_EQ(out[size_t(y) * 1280 + x], f[(y / 2) * 640 + x / 2] ? 0xFFFFFFFFu : 0xFF000000u)
                << x << "," << y;
}

// pace_step waits for the next multiple of the step and not for a step's length from now. The
// poll's cost is therefore taken out of the third step, which still ends at 3 * step_us, while
// hold adds its whole length to whatever the time is.
TEST(VirtualClock, PaceKeepsDeadlinesAndHoldsAdvance) {
    test::power_on();
    const int64_t t0 = headless::now_us();
    machine::pace_step();
    machine::pace_step();
    EXPECT_EQ(headless::now_us() - t0, 2 * machine::step_us);
    machine::key_waiting();  // a poll that finds nothing costs time, absorbed by the next deadline
    machine::pace_step();
    EXPECT_EQ(headless::now_us() - t0, 3 * machine::step_us);
    machine::hold(machine::beam_hold_us);
    EXPECT_EQ(headless::now_us() - t0, 3 * machine::step_us + machine::beam_hold_us);
}

// The start is one second before midnight on the last day of February in a year without a leap
// day. One second of hold has to carry through day and month together, and the count of seconds
// must rise by exactly 1.
TEST(VirtualClock, SecondsAndDateFollowTheStartMoment) {
    test::power_on(test::script_of("start 2027-02-28 23:59:59\n"));
    EXPECT_EQ(machine::clock_seconds(), 1803859199);
    EXPECT_EQ(machine::clock_date().day, 28);
    machine::hold(1'000'000);
    EXPECT_EQ(machine::clock_seconds(), 1803859200);
    const auto d = machine::clock_date();
    EXPECT_EQ(d.year, 2027);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
}

// The PC's clock keeps the years 1980 to 2099 in any time zone: a moment before reads as its first.
TEST(VirtualClock, StartMomentsAreCalendarSecondsSince1970) {
    struct row {
        const char* start;
        int32_t seconds;
    };
    const row rows[] = {
        {"1980-01-01 00:00:00", 315532800},
        {"1979-12-31 10:00:00", 315482400},   // the first moment, 1980 at UTC+14
        {"1970-01-01 00:00:00", 315482400},
        {"1969-12-31 23:59:59", 315482400},
        {"2000-02-29 12:00:00", 951825600},   // a leap day of a year divisible by 400
        {"2028-02-29 00:00:00", 1835395200},  // a leap day of an ordinary leap year
        {"2038-01-19 03:14:07", 2147483647},  // the last second a signed 32-bit count holds
        {"1995-7-4 8:5:3", 804845103},        // fields without leading zeros
    };
    for (const row& r : rows) {
        test::power_on(test::script_of(std::string("start ") + r.start + "\n"));
        EXPECT_EQ(machine::clock_seconds(), r.seconds) << r.start;
    }
    // The upper end is checked by its date, since the seconds of 2099 do not fit the signed 32-bit
    // count used in the rows above. Packing year, month and day into one number compares all three
    // at once.
    test::power_on(test::script_of("start 2150-06-01 00:00:00\n"));
    const auto d = machine::clock_date();
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20991231) << "the calendar's last day";
}

// The first read moves the virtual clock straight to the key's moment, 250 ms. The second has
// nothing to move on to, and leaving by program_exit with status 3 keeps a script that is too
// short from hanging the run.
TEST(VirtualClock, WaitingWithNothingLeftEndsTheRun) {
    test::power_on(test::script_of("250 key a\n"));
    EXPECT_EQ(machine::key_read().ch, 'a');
    EXPECT_EQ(headless::now_us(), 250'000);
    try {
        machine::key_read();
        // Reached when the second read returns instead of throwing; without it such a return would
        // pass unnoticed.
        FAIL() << "a wait with no scripted input left must end the run";
    } catch (const machine::program_exit& e) {
        EXPECT_EQ(e.status, 3);
    }
}

}  // namespace
