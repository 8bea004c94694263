// Tests of the graphics library: open and close, result codes, and the polygon fill and erase.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"

namespace {

// Each test draws through the graphics library and judges the result by reading the display memory
// back, by counting pixels of a colour or collecting their coordinates. The fixture powers the
// machine on in mode 16 before each test, so a test of opening first switches to text mode to make
// the library's own mode change visible. Polygons come from shared builders that give closed lists
// of x, y pairs, and test_polygons gathers them so that the erase and border tests run on the same
// shapes.
constexpr int W = machine::screen_width;
constexpr int H = machine::screen_height;

using point_set = std::set<std::pair<int, int>>;
using polygon = std::vector<int16_t>;  // x, y pairs

class Graphlib : public ::testing::Test {
protected:
    // The machine starts in mode 16, but the library itself is not open yet: mode() answers -1
    // until a test calls open().
    void SetUp() override { power_on(headless::display_kind::ega); }

    static void power_on(headless::display_kind display) {
        headless::script s;
        s.display = display;
        test::power_on_mode16(s);
    }

    static uint8_t pixel(int x, int y) { return machine::display_memory()[y * W + x]; }

    static int count(uint8_t c) {
        int n = 0;
        for (int i = 0; i < W * H; ++i) n += machine::display_memory()[i] == c;
        return n;
    }

    static point_set pixels_of(uint8_t c) {
        point_set s;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (pixel(x, y) == c) s.insert({x, y});
        return s;
    }

    // Writes the memory directly, so the library's drawing and fill colours survive a clear.
    // FillCoversExactlyTheShape relies on this: it sets colours 14 and 3 once and draws three
    // shapes.
    static void clear() { std::memset(machine::display_area(0, 0, W - 1, H - 1), 0, W * H); }

    static int16_t points(const polygon& p) { return int16_t(p.size() / 2); }

    // The game's pattern: drawn in c, then filled, filled and outlined again in colour 0.
    static void draw_and_erase(const polygon& p, int16_t c, int& drawn) {
        graphlib::set_color(c);
        graphlib::set_fill_solid(c);
        graphlib::fill_polygon(points(p), p.data());
        // Counted before the erase, so the caller can tell a clean erase from a polygon that never
        // appeared.
        drawn = count(uint8_t(c));
        graphlib::set_color(0);
        graphlib::set_fill_solid(0);
        graphlib::fill_polygon(points(p), p.data());
        graphlib::set_color(0);
        graphlib::outline_polygon(points(p), p.data());
    }
};

polygon repeat(std::initializer_list<std::pair<int, int>> pts) {
    polygon p;
    for (const auto& [x, y] : pts) {
        p.push_back(int16_t(x));
        p.push_back(int16_t(y));
    }
    return p;
}

// The beam's five shapes for the enemy at (300, 150) with a 60-pixel beam.
std::vector<polygon> worked_beams() {
    // Each beam has eight points, the last equal to the first; a shape with fewer corners repeats
    // one, which gives edges of zero length. The inner points follow from the slope: the
    // half-width is 30 at row 315, 165 rows below the enemy, so at row 261 it is 30 * 111 / 165 =
    // 20, hence x 280 and 320.
    return {
        repeat({{300, 150}, {320, 261}, {320, 261}, {320, 261}, {280, 261}, {280, 261},
                {280, 261}, {300, 150}}),
        repeat({{300, 150}, {330, 315}, {330, 315}, {330, 315}, {301, 315}, {301, 261},
                {280, 261}, {300, 150}}),
        repeat({{300, 150}, {320, 261}, {309, 261}, {313, 315}, {270, 315}, {270, 315},
                {270, 315}, {300, 150}}),
        repeat({{300, 150}, {330, 315}, {308, 315}, {306, 261}, {289, 261}, {284, 315},
                {270, 315}, {300, 150}}),
        repeat({{300, 150}, {330, 315}, {330, 315}, {330, 315}, {270, 315}, {270, 315},
                {270, 315}, {300, 150}}),
    };
}

// An open beam from (x, y) to half-width h at the ship's row.
polygon open_beam(int x, int y, int h) {
    // The same layout as the fifth worked beam: open_beam(300, 150, 30) gives exactly its points.
    return repeat({{x, y}, {x + h, 315}, {x + h, 315}, {x + h, 315}, {x - h, 315}, {x - h, 315},
                   {x - h, 315}, {x, y}});
}

// The explosion's 13-point star around (X, Y) of size s, with draws r1..r12 picked from their
// ranges by a fixed rule.
polygon star(int X, int Y, int s, int seed) {
    // The smallest range is s + 10, so the remainder below never divides by zero, even for the
    // star of size 0.
    const int ranges[12] = {2 * s + 50, 2 * s + 10, s + 10, 2 * s + 50, s + 40, s + 40,
                            s + 40,     s + 40,     s + 10, 2 * s + 10, s + 10, s + 10};
    // Indexed from 1 so that r[k] is the draw rk.
    int r[13];
    // Fixed arithmetic instead of a random source keeps a failure repeatable. With seed 1 and s
    // 50, r[1] is 7919 % 150 = 119.
    for (int k = 0; k < 12; ++k) r[k + 1] = (seed * 7919 + k * 104729) % ranges[k];
    return repeat({{X + s / 2 + 10, Y - s / 5 - 5},
                   {X + 2 * s + r[2] + 50, Y - s + r[1] - 25},
                   {X + s / 2 + 10, Y + s / 5 + 5},
                   {X + s + r[5] + 10, Y + s + r[9] + 30},
                   {X, Y + s / 3 + 10},
                   {X - 2 * s + r[6] - 50, Y + s + r[3] + 30},
                   {X - s / 2 - 10, Y + s / 5 + 5},
                   {X - 4 * s + r[10] - 60, Y - s + r[4] - 25},
                   {X - s / 2 - 10, Y - s / 5 - 5},
                   {X - 2 * s + r[7] - 50, Y - 2 * s + r[11] - 40},
                   {X, Y - s / 3 - 10},
                   {X + s + r[8] + 10, Y - 2 * s + r[12] - 40},
                   {X + s / 2 + 10, Y - s / 5 - 5}});
}

std::vector<polygon> test_polygons() {
    std::vector<polygon> all = worked_beams();
    all.push_back(open_beam(320, 80, 145));  // the widest beam
    all.push_back(open_beam(10, 120, 145));  // cut by the left edge
    all.push_back(open_beam(630, 215, 145)); // cut by the right edge
    // Centre x, centre y and size. Several stars lie near an edge, so that parts of them are
    // clipped, and each takes its own seed and so its own draws.
    const int centres[][3] = {{320, 150, 50}, {40, 100, 50}, {600, 200, 33}, {300, 20, 45},
                              {320, 330, 50}, {5, 345, 0},   {635, 5, 17},   {150, 90, 12}};
    int seed = 1;
    for (const auto& c : centres) all.push_back(star(c[0], c[1], c[2], seed++));
    return all;
}

TEST_F(Graphlib, ModeQuerySetsAnErrorThatOpenClears) {
    EXPECT_EQ(graphlib::register_driver(), 0);
    EXPECT_EQ(graphlib::mode(), -1);
    EXPECT_EQ(graphlib::result(), graphlib::error_not_initialised);
    EXPECT_EQ(graphlib::result(), graphlib::ok);  // reading cleared it

    // Raises the error once more, so that the open below has one to clear.
    EXPECT_EQ(graphlib::mode(), -1);
    // Leaving mode 16 first means that the 16 read afterwards can come only from open().
    machine::video_set_mode(machine::text_mode);
    graphlib::open(graphlib::driver_ega, graphlib::mode_ega_hi, ".");
    EXPECT_EQ(graphlib::result(), graphlib::ok);
    EXPECT_EQ(machine::video_mode(), 16);
    EXPECT_EQ(graphlib::mode(), graphlib::mode_ega_hi);
    EXPECT_EQ(graphlib::result(), graphlib::ok);
}

TEST_F(Graphlib, OpenWithoutADisplayReportsThePlatformsReason) {
    power_on(headless::display_kind::none);
    std::string reason;
    // Asks the platform directly for its reason, to compare it with the text the library gives for
    // its own result code.
    ASSERT_FALSE(machine::display_open(reason));
    ASSERT_FALSE(reason.empty());

    // A mode that a failed open must leave alone; had the machine stayed in mode 16, a wrong mode
    // set would not show.
    machine::video_set_mode(machine::text_mode);
    graphlib::open(graphlib::driver_ega, graphlib::mode_ega_hi, ".");
    const int16_t code = graphlib::result();
    EXPECT_EQ(code, graphlib::error_not_detected);
    EXPECT_EQ(std::string(graphlib::error_text(code)), reason);
    EXPECT_EQ(machine::video_mode(), machine::text_mode);
    EXPECT_EQ(graphlib::mode(), -1);
}

TEST_F(Graphlib, OpenRefusesOtherDriversAndModes) {
    machine::video_set_mode(machine::text_mode);
    graphlib::open(4, graphlib::mode_ega_hi, ".");
    EXPECT_EQ(graphlib::result(), graphlib::error_invalid_driver);
    graphlib::open(graphlib::driver_ega, 2, ".");
    EXPECT_EQ(graphlib::result(), graphlib::error_invalid_mode);
    EXPECT_EQ(machine::video_mode(), machine::text_mode);

    // The last code is none of the library's named ones, and it too must have a text. The set
    // drops duplicates, so its size equals the number of codes only if the six texts all differ.
    const int16_t codes[] = {graphlib::ok, graphlib::error_not_initialised,
                             graphlib::error_not_detected, graphlib::error_invalid_driver,
                             graphlib::error_invalid_mode, -99};
    std::set<std::string> texts;
    for (int16_t c : codes) {
        const std::string text = graphlib::error_text(c);
        EXPECT_FALSE(text.empty()) << c;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
}

TEST_F(Graphlib, SetModeIgnoresAModeItNeverHadAndCloseReturnsToText) {
    graphlib::open(graphlib::driver_ega, graphlib::mode_ega_hi, ".");
    ASSERT_EQ(graphlib::result(), graphlib::ok);
    // A mark that a mode set would wipe out. The returned pointer is indexed from the screen's
    // origin, not from the rectangle's corner: index 100 is x 100 on row 0.
    machine::display_area(100, 0, 100, 0)[100] = 6;
    graphlib::set_mode(-1);
    EXPECT_EQ(machine::video_mode(), 16);
    EXPECT_EQ(machine::display_memory()[100], 6);

    graphlib::close();
    EXPECT_EQ(machine::video_mode(), machine::text_mode);
    // Returning to text mode clears the memory, the mark at x 100 included.
    EXPECT_EQ(count(0), W * H);
    EXPECT_EQ(graphlib::mode(), -1);
}

TEST_F(Graphlib, DrawThenEraseLeavesNoPixelOfTheColour) {
    const std::vector<polygon> all = test_polygons();
    for (size_t i = 0; i < all.size(); ++i) {
        clear();
        int drawn = 0;
        draw_and_erase(all[i], 13, drawn);
        // Without this check a polygon that drew nothing would pass the erase test.
        EXPECT_GT(drawn, 0) << "polygon " << i;
        EXPECT_EQ(count(13), 0) << "polygon " << i;
    }
}

// The border is the polygon's closed outline in the drawing colour, with the fill inside it.
TEST_F(Graphlib, FillDrawsItsBorderOverTheInterior) {
    const std::vector<polygon> all = test_polygons();
    for (size_t i = 0; i < all.size(); ++i) {
        clear();
        graphlib::set_color(1);
        graphlib::outline_polygon(points(all[i]), all[i].data());
        // The outline alone gives the reference. Fill and border then use different colours, so a
        // border pixel lost under the fill, or a fill pixel in the border's colour, makes the sets
        // differ.
        const point_set border = pixels_of(1);

        clear();
        graphlib::set_color(14);
        graphlib::set_fill_solid(3);
        graphlib::fill_polygon(points(all[i]), all[i].data());
        EXPECT_EQ(pixels_of(14), border) << "polygon " << i;
    }
}

TEST_F(Graphlib, FillCoversExactlyTheShape) {
    const polygon square = repeat({{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
    graphlib::set_color(14);
    graphlib::set_fill_solid(3);
    graphlib::fill_polygon(points(square), square.data());
    // The square covers 11 by 11 = 121 pixels: 4 * 10 on the border and 9 * 9 = 81 inside.
    EXPECT_EQ(count(14), 40);
    EXPECT_EQ(count(3), 81);
    EXPECT_EQ(pixel(11, 11), 3);
    EXPECT_EQ(pixel(19, 19), 3);

    clear();
    const polygon triangle = repeat({{10, 10}, {50, 10}, {10, 50}, {10, 10}});
    graphlib::fill_polygon(points(triangle), triangle.data());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The slanted side runs along x + y = 60. Pixels exactly on a side are neither inside
            // nor outside here, since they belong to the border.
            const bool inside = x > 10 && y > 10 && x + y < 60;
            const bool outside = x < 10 || y < 10 || x + y > 60;
            if (inside) {
                ASSERT_EQ(pixel(x, y), 3) << x << "," << y;
            }
            if (outside) {
                ASSERT_EQ(pixel(x, y), 0) << x << "," << y;
            }
        }
    }

    // The beam that the shield covers wholly ends on the shield's top row.
    clear();
    const polygon covered = worked_beams()[0];
    graphlib::fill_polygon(points(covered), covered.data());
    // Row 200 is inside the beam, row 261 is its bottom edge and so has the border's colour, and
    // row 262 must stay black.
    EXPECT_EQ(pixel(300, 200), 3);
    EXPECT_EQ(pixel(300, 261), 14);
    EXPECT_EQ(pixel(300, 262), 0);
}

TEST_F(Graphlib, PolygonsOffTheScreenDrawNothing) {
    // One triangle lies wholly left of and above the screen; the other starts at row 350, the
    // first one below it.
    const polygon away = repeat({{-300, -200}, {-100, -200}, {-200, -50}, {-300, -200}});
    const polygon below = repeat({{100, 350}, {500, 350}, {300, 900}, {100, 350}});
    graphlib::fill_polygon(points(away), away.data());
    graphlib::fill_polygon(points(below), below.data());
    graphlib::outline_polygon(points(below), below.data());
    EXPECT_EQ(count(0), W * H);
    // A write past the last row could change the machine's state instead of a pixel, which the
    // count above would miss.
    EXPECT_EQ(machine::pc().mode, 16);
}

TEST_F(Graphlib, KeepsItsColoursApartFromTheLayer) {
    gx_setcolor(5);
    gx_moveto(1, 2);
    // Border and fill share colour 9, so a pixel of colour 5 could come only from the layer's own
    // colour.
    graphlib::set_color(9);
    graphlib::set_fill_solid(9);
    const polygon beam = worked_beams()[4];
    graphlib::fill_polygon(points(beam), beam.data());
    EXPECT_EQ(count(5), 0);
    EXPECT_GT(count(9), 0);
    // The layer's colour and position must also survive the polygon, since gx_lineto continues
    // from them.
    EXPECT_EQ(gx.color, 5);
    EXPECT_EQ(gx_getx(), 1);
    EXPECT_EQ(gx_gety(), 2);

    // The other direction: a new layer colour must not reach the library, whose drawing colour is
    // still 9.
    gx_setcolor(4);
    graphlib::outline_polygon(points(beam), beam.data());
    EXPECT_EQ(count(4), 0);
}

}  // namespace
