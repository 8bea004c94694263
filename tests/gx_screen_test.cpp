// Tests of the layer's mode handling and drawing primitives, checked on the display's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "fixture.h"
#include "gfx/adapter_class.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"

namespace {

// Draws lines, rectangles, ellipses, circles and polygons through the layer and compares the lit
// pixels with listed points, counts or geometric rules, then checks how mode changes keep or reset
// the layer's state. The fixture starts each test in mode 16; its line and ellipse helpers clear
// the screen, draw one shape in colour 15 and return its pixels. The layer keeps one current
// colour and position, which the drawing calls share, so many tests also check what a call leaves
// in them. A separate test feeds adapter reports to the display classification without a screen.
constexpr int W = machine::screen_width;
constexpr int H = machine::screen_height;

using point = std::pair<int, int>;
using point_set = std::set<point>;

class GxScreen : public ::testing::Test {
protected:
    void SetUp() override {
        test::power_on_mode16();
    }

    static uint8_t pixel(int x, int y) { return machine::display_memory()[y * W + x]; }

    // Colour 0 counts as background, so a shape must be drawn in another colour to be seen here.
    static point_set lit() {
        point_set s;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (pixel(x, y) != 0) s.insert({x, y});
        return s;
    }

    static int count(uint8_t c) {
        int n = 0;
        for (int i = 0; i < W * H; ++i) n += machine::display_memory()[i] == c;
        return n;
    }

    // Goes round the layer and so leaves its colour and position as they were; the circle and
    // polygon tests draw again after it without setting a colour.
    static void clear() { std::memset(machine::display_area(0, 0, W - 1, H - 1), 0, W * H); }

    // The screen is cleared before the line, not after, so the pixels and the layer's position
    // stay available to the caller.
    static point_set line(int x0, int y0, int x1, int y1) {
        clear();
        gx_setcolor(15);
        gx_moveto(int16_t(x0), int16_t(y0));
        gx_lineto(int16_t(x1), int16_t(y1));
        return lit();
    }

    static point_set ellipse(int cx, int cy, int rx, int ry) {
        clear();
        gx_setcolor(15);
        gx_moveto(int16_t(cx), int16_t(cy));
        gx_ellipse(int16_t(rx), int16_t(ry));
        return lit();
    }
};

TEST_F(GxScreen, ClippedLineCoversTheWholeRowAndKeepsTheEndAsPassed) {
    gx_setcolor(14);
    // Both ends are off the screen, 100 columns to the left and 61 past the last column. The line
    // is cut to 0..639 for drawing, but the position still reports 700.
    gx_moveto(-100, 10);
    gx_lineto(700, 10);
    for (int x = 0; x < W; ++x) ASSERT_EQ(pixel(x, 10), 14) << "x " << x;
    EXPECT_EQ(count(14), W);
    EXPECT_EQ(gx_getx(), 700);
    EXPECT_EQ(gx_gety(), 10);
}

// An empty set means that the line misses the screen and must draw nothing.
struct line_case {
    int x0, y0, x1, y1;
    point_set pixels;
};

// Bresenham from the upper end; the clipped cases move an end onto the screen's edge with the
// quotient truncated toward zero (5 - 15/7 gives 3, where rounding down would give 2).
TEST_F(GxScreen, LinesSetTheBresenhamPixelsFromTheUpperEnd) {
    // In the line from (0,0) to (4,2), y reaches one half at x 1 and one and a half at x 3, and
    // both ties go down, to rows 1 and 2. The reversed line has the same pixels because it too is
    // traced from its upper end. For (-3,0) to (4,5) the left end moves to x 0 and y 3 * 5 / 7 =
    // 2, so the first pixel is (0,2).
    const std::vector<line_case> cases = {
        {10, 10, 10, 10, {{10, 10}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
        {0, 2, 4, 0, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
        {-3, 0, 4, 5, {{0, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}}},
        {-3, 5, 4, 0, {{4, 0}, {3, 1}, {2, 2}, {1, 2}, {0, 3}}},
        {636, 346, 643, 353, {{636, 346}, {637, 347}, {638, 348}, {639, 349}}},
        {-10, -10, -5, 400, {}},
        {700, -5, 900, -1, {}},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1), c.pixels)
            << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
        // The position is the end as passed, even when the line was cut or lay wholly off the
        // screen.
        EXPECT_EQ(gx_getx(), c.x1);
        EXPECT_EQ(gx_gety(), c.y1);
    }
}

TEST_F(GxScreen, LineAndItsReverseSetTheSamePixels) {
    // Shallow, steep, nearly vertical and nearly horizontal lines, with all ends on the screen so
    // that clipping cannot shorten them.
    const int ends[][4] = {{3, 7, 250, 90}, {600, 20, 17, 301}, {100, 300, 113, 12},
                           {5, 5, 639, 349}, {320, 0, 319, 349}, {0, 200, 639, 201}};
    for (const auto& e : ends) {
        const point_set forward = line(e[0], e[1], e[2], e[3]);
        const point_set backward = line(e[2], e[3], e[0], e[1]);
        EXPECT_EQ(forward, backward) << e[0] << "," << e[1] << " to " << e[2] << "," << e[3];
        const int dx = std::abs(e[2] - e[0]), dy = std::abs(e[3] - e[1]);
        // One pixel for each step along the longer axis, plus the start: (3,7) to (250,90) has dx
        // 247 and dy 83, so 248 pixels.
        EXPECT_EQ(int(forward.size()), std::max(dx, dy) + 1);
    }
}

TEST_F(GxScreen, FillRectIsInclusiveAndStaysOnScreen) {
    // A position to find unchanged afterwards: filling must not move it.
    gx_moveto(7, 9);
    gx_setcolor(6);
    // The arguments are both x limits, then both y limits: columns 26 to 80 are 55 and rows 14 to
    // 28 are 15.
    gx_fillrect(26, 80, 14, 28);
    EXPECT_EQ(count(6), 55 * 15);
    EXPECT_EQ(pixel(26, 14), 6);
    EXPECT_EQ(pixel(80, 28), 6);
    EXPECT_EQ(pixel(25, 14), 0);
    EXPECT_EQ(pixel(81, 28), 0);
    EXPECT_EQ(pixel(26, 13), 0);
    EXPECT_EQ(pixel(80, 29), 0);
    EXPECT_EQ(gx_getx(), 7);
    EXPECT_EQ(gx_gety(), 9);

    gx_setcolor(15);
    // Both upper limits are one past the screen, so they must be cut to 639 and 349.
    gx_fillrect(0, 640, 0, 350);
    EXPECT_EQ(count(15), W * H);
    // The machine's state lies right behind the display memory: a row too many would show here.
    EXPECT_EQ(machine::pc().mode, 16);
    EXPECT_EQ(machine::pc().cursor, 0);

    clear();
    gx_setcolor(3);
    // The negative part is cut off, which leaves columns 0 to 3 and rows 0 to 2.
    gx_fillrect(-5, 3, -5, 2);
    EXPECT_EQ(count(3), 4 * 3);
}

TEST_F(GxScreen, SmallEllipseSetsItsEightPoints) {
    const point_set expected = {{100, 99},  {100, 101}, {101, 99}, {99, 99},
                                {101, 101}, {99, 101},  {102, 100}, {98, 100}};
    EXPECT_EQ(ellipse(100, 100, 2, 1), expected);
    EXPECT_EQ(gx_getx(), 100);
    EXPECT_EQ(gx_gety(), 100);
    // A radius of zero or less draws nothing, not even a straight line or the centre.
    EXPECT_TRUE(ellipse(100, 100, 0, 5).empty());
    EXPECT_TRUE(ellipse(100, 100, 5, -1).empty());
}

// Every point of a ring lies on the curve (the implicit function changes sign within one pixel
// of it), the ring reaches its four extreme points and none beyond, and it has no gap. The radii
// are of the shapes the game draws (2n by n rings, circles); a much flatter ellipse stops short
// of its horizontal extremes, since its second region steps x by at most one per row.
TEST_F(GxScreen, EllipsePointsFollowTheCurveWithoutGaps) {
    const int radii[][2] = {{138, 69}, {150, 75}, {24, 18}, {40, 29},
                            {1, 1},    {3, 2},    {60, 60},  {5, 30}};
    // With this centre the largest ring spans x 170 to 470 and y 100 to 250, so no case is
    // clipped.
    constexpr int cx = 320, cy = 175;
    for (const auto& r : radii) {
        const int64_t a = r[0], b = r[1];
        // Zero on the curve, negative inside and positive outside; multiplying out the fractions
        // keeps it in exact integers.
        const auto f = [&](int64_t x, int64_t y) {
            return b * b * x * x + a * a * y * y - a * a * b * b;
        };
        const point_set ring = ellipse(cx, cy, r[0], r[1]);
        for (const point& p : ring) {
            const int x = p.first - cx, y = p.second - cy;
            bool inside = false, outside = false;
            // Looks at the point and its eight neighbours: the curve passes within one pixel if
            // the function is not positive at one of them and not negative at one of them.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    inside |= f(x + dx, y + dy) <= 0;
                    outside |= f(x + dx, y + dy) >= 0;
                }
            EXPECT_TRUE(inside && outside) << r[0] << "x" << r[1] << " point " << x << "," << y;
            EXPECT_LE(std::abs(x), a);
            EXPECT_LE(std::abs(y), b);
            // Each point needs two neighbours among the eight around it; a loose end of a broken
            // ring would have fewer.
            int neighbours = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    neighbours += (dx != 0 || dy != 0) && ring.count({p.first + dx, p.second + dy});
            EXPECT_GE(neighbours, 2) << r[0] << "x" << r[1] << " point " << x << "," << y;
        }
        for (const point& extreme : {point{cx - r[0], cy}, point{cx + r[0], cy},
                                     point{cx, cy - r[1]}, point{cx, cy + r[1]}})
            EXPECT_EQ(ring.count(extreme), 1u) << r[0] << "x" << r[1];
    }
}

// Near the right edge the ellipse keeps exactly the points of its unclipped twin that land left
// of x 639: the right points on the clip maximum are skipped.
TEST_F(GxScreen, EllipseAtTheRightEdgeLosesThePointsOnTheLastColumn) {
    constexpr int shift = 300;
    // Drawn 300 columns to the left, where the ring spans x 310 to 350 and is not cut; moved back,
    // it would span 610 to 650.
    const point_set unclipped = ellipse(630 - shift, 100, 20, 12);
    point_set expected;
    bool reaches_last_column = false;
    for (const point& p : unclipped) {
        if (p.first + shift == W - 1) reaches_last_column = true;
        if (p.first + shift < W - 1) expected.insert({p.first + shift, p.second});
    }
    // If no point fell on column 639, the comparison below would not test the rule for that
    // column.
    ASSERT_TRUE(reaches_last_column);
    EXPECT_EQ(ellipse(630, 100, 20, 12), expected);
}

struct edge_point {
    int cx, cy, rx, ry, x, y;
    bool drawn;
};

TEST_F(GxScreen, EllipseEdgePointsOnTheClipLimits) {
    // The limits are not symmetric: a left or upper point on 0 is drawn, while a right point on
    // 639 or a lower point on 349 is skipped. A pixel there still lights up when the mirrored
    // point lands on it, as when the centre itself is on the last column.
    const edge_point cases[] = {
        {20, 100, 20, 10, 0, 100, true},     // left point on x 0
        {619, 100, 20, 10, 639, 100, false}, // right point on x 639
        {619, 100, 20, 10, 599, 100, true},
        {100, 10, 20, 10, 100, 0, true},     // upper point on y 0
        {100, 339, 20, 10, 100, 349, false}, // lower point on y 349
        {100, 339, 20, 10, 100, 329, true},
        {639, 100, 20, 5, 639, 95, true},    // on x 639 through its left twin
        {639, 100, 20, 5, 639, 105, true},
        {100, 349, 20, 5, 120, 349, true},   // on y 349 through its upper twin
    };
    for (const edge_point& c : cases)
        EXPECT_EQ(ellipse(c.cx, c.cy, c.rx, c.ry).count({c.x, c.y}) == 1, c.drawn)
            << "centre " << c.cx << "," << c.cy << " point " << c.x << "," << c.y;
}

TEST_F(GxScreen, CircleIsAnEllipseWithEightElevenths) {
    // The second radius is the expected height, and its fraction is not simply cut or rounded to
    // the nearest: 24 * 8 / 11 is 17.45 and gives 18, while 21 * 8 / 11 is 15.27 and gives 15.
    const int radii[][2] = {{24, 18}, {21, 15}, {1, 1}, {2, 2}, {11, 8}, {69, 50}};
    for (const auto& r : radii) {
        const point_set as_ellipse = ellipse(320, 175, r[0], r[1]);
        // The colour is still the 15 that the ellipse helper set.
        clear();
        gx_moveto(320, 175);
        gx_circle(int16_t(r[0]));
        EXPECT_EQ(lit(), as_ellipse) << "r " << r[0];
    }
    clear();
    gx_circle(0);
    gx_circle(-3);
    EXPECT_TRUE(lit().empty());
}

TEST_F(GxScreen, SetColorMapsThroughTheModesColours) {
    // Only the low four bits select the colour: 18 is 16 + 2 and gives 2, -1 has every bit set and
    // gives 15, and 260 gives 4.
    const int16_t colours[][2] = {{18, 2}, {15, 15}, {-1, 15}, {256 + 4, 4}, {0, 0}};
    for (const auto& c : colours) {
        gx_setcolor(c[0]);
        gx_moveto(5, 5);
        // A line that ends where it starts sets one pixel, which shows the mapped colour on the
        // screen.
        gx_lineto(5, 5);
        EXPECT_EQ(pixel(5, 5), c[1]) << "colour " << c[0];
        EXPECT_EQ(machine::pc().mouse.registers[0], c[1]);  // the set/reset register
    }
}

TEST_F(GxScreen, SetModeResetsTheStateAndIgnoresModesPastTheTable) {
    EXPECT_EQ(machine::pc().mouse.registers[1], 0x0F);  // enable set/reset, all planes
    gx_setcolor(5);
    gx_moveto(12, 34);
    gx_lineto(40, 34);
    // Values that differ from those after a reset, so that both the refused and the accepted mode
    // set can be told by what they leave.
    gx.regwrite_to_driver = true;
    gx.mouse_present = 1;

    // The refused mode comes first, while there is still state to lose; the line from x 12 to 40
    // must keep its 29 pixels.
    gx_setmode(22);
    EXPECT_EQ(gx.mode, 16);
    EXPECT_EQ(gx.color, 5);
    EXPECT_EQ(gx_getx(), 40);
    EXPECT_EQ(gx_gety(), 34);
    EXPECT_EQ(gx.mouse_present, 1);
    EXPECT_EQ(count(5), 29);

    gx_setmode(16);
    EXPECT_EQ(gx_getmode(), 16);
    EXPECT_EQ(gx.color, 0);
    EXPECT_EQ(gx_getx(), 0);
    EXPECT_EQ(gx_gety(), 0);
    EXPECT_EQ(gx.mouse_present, 0);
    EXPECT_FALSE(gx.regwrite_to_driver);
    EXPECT_EQ(gx.clip_xmin, 0);
    EXPECT_EQ(gx.clip_xmax, 639);
    EXPECT_EQ(gx.clip_ymin, 0);
    EXPECT_EQ(gx.clip_ymax, 349);
    EXPECT_EQ(gx_getmaxx(), 639);
    EXPECT_EQ(gx_getmaxy(), 349);
    EXPECT_EQ(count(0), W * H);  // the BIOS mode set clears the screen
}

TEST_F(GxScreen, ModeQueryAndAdoptingTheBiosMode) {
    // Forgets the layer's mode while the machine stays in mode 16.
    gx_power_on();
    EXPECT_EQ(gx_getmode(), 16);  // nothing selected yet: the BIOS's answer
    machine::video_set_mode(machine::text_mode);
    EXPECT_EQ(gx_getmode(), machine::text_mode);

    // A mark that a real mode set would clear.
    machine::display_area(0, 0, 0, 0)[0] = 9;
    gx_setmode(-1);
    EXPECT_EQ(gx.mode, machine::text_mode);
    EXPECT_EQ(machine::video_mode(), machine::text_mode);
    EXPECT_EQ(pixel(0, 0), 9);  // adopted, not set: nothing cleared
    // In the adopted text mode the maximum counts character columns, not pixels.
    EXPECT_EQ(gx_getmaxx(), 79);
}

TEST_F(GxScreen, ResetClearsOnlyATextScreen) {
    // The console's output accumulates, so the test looks only at what is added from here on.
    const size_t before = headless::console_output().size();
    gx_reset();
    EXPECT_EQ(headless::console_output().size(), before);
    gx_setmode(machine::text_mode);
    gx_reset();
    // The ANSI sequence that erases the display, sent once: the reset in mode 16 added nothing.
    EXPECT_EQ(headless::console_output().substr(before), "\x1b[2J");
}

TEST_F(GxScreen, ModeTestNeedsAnEnhancedDisplayWithEnoughPages) {
    struct display_case {
        headless::display_kind display;
        int16_t pages;
        int16_t answer;
    };
    // The full adapter is asked for as many pages as it has and for one more, and so is the 128K
    // one; the mono display and the missing one are refused outright.
    const display_case cases[] = {
        {headless::display_kind::ega, 2, 1},     {headless::display_kind::ega, 3, 0},
        {headless::display_kind::ega128k, 1, 1}, {headless::display_kind::ega128k, 2, 0},
        {headless::display_kind::mono, 1, 0},    {headless::display_kind::none, 0, 0},
    };
    for (const display_case& c : cases) {
        headless::script s;
        s.display = c.display;
        headless::configure(s);
        EXPECT_EQ(gx_testmode(16, c.pages), c.answer)
            << "display " << int(c.display) << " pages " << c.pages;
        EXPECT_EQ(gx_testmode(16, 3), 0);
    }
    headless::configure(headless::script{});
    // The default setup, with arguments out of range: mode numbers -1 and 22, and a count of 17
    // pages.
    EXPECT_EQ(gx_testmode(-1, 1), 0);
    EXPECT_EQ(gx_testmode(22, 1), 0);
    EXPECT_EQ(gx_testmode(16, 17), 0);
}

TEST(AdapterClass, ClassifiesTheBiosReport) {
    struct report_case {
        machine::adapter_report report;
        int cls, pages;
    };
    // A page count of -1 skips the page check for that row. The switches are compared after
    // masking: 0x19 & 0x0F is 9, so that row has the same class as the one before it.
    const report_case cases[] = {
        {{0x10, 9, 0}, 0, -1},   // no EGA-class adapter answered: no memory code
        {{3, 9, 0x08}, 0, 2},    // not the active display
        {{3, 9, 0x0A}, 0, 2},
        {{3, 9, 0x02}, 1, 2},    // monochrome display
        {{3, 9, 0}, 3, 2},
        {{3, 0x19, 0}, 3, 2},    // only the low four switch bits count
        {{2, 8, 0}, 2, 1},
        {{1, 9, 0}, 3, 1},
        {{0, 9, 0}, 3, 0},
    };
    for (const report_case& c : cases) {
        EXPECT_EQ(adapter_class(c.report), c.cls)
            << int(c.report.bl) << " " << int(c.report.cl) << " " << int(c.report.info);
        if (c.pages >= 0) {
            EXPECT_EQ(adapter_pages(c.report), c.pages);
        }
    }
}

TEST_F(GxScreen, PolygonClosesOnItsFirstPoint) {
    const int16_t xs[] = {10, 20, 10};
    const int16_t ys[] = {10, 10, 20};
    gx_setcolor(7);
    gx_polygon(xs, ys, 3);
    // The corners are counted once: 11 pixels in the top row, 10 more down the left column, and 9
    // left on the diagonal.
    EXPECT_EQ(count(7), 11 + 10 + 9);  // top row, left column, diagonal sharing both ends
    EXPECT_EQ(pixel(15, 15), 7);       // on the closing diagonal
    EXPECT_EQ(gx_getx(), 10);
    EXPECT_EQ(gx_gety(), 10);

    clear();
    gx_polygon(xs, ys, 0);
    EXPECT_EQ(count(7), 0);
    // A single point, taken from the second entry of both arrays, lights just that pixel.
    gx_polygon(xs + 1, ys + 1, 1);
    EXPECT_EQ(lit(), point_set({{20, 10}}));
}

TEST_F(GxScreen, GetPixelReadsTheScreenAndZeroOutsideIt) {
    gx_setcolor(7);
    // With the whole screen lit, a 0 below can come only from the bounds check. Unchecked, x 640
    // on row 0 would read the first pixel of row 1, which holds 7.
    gx_fillrect(0, 640, 0, 350);
    gx_setcolor(12);
    gx_moveto(639, 349);
    gx_lineto(639, 349);
    EXPECT_EQ(gx_getpixel(639, 349), 12);
    EXPECT_EQ(gx_getpixel(0, 0), 7);
    EXPECT_EQ(gx_getpixel(-1, 0), 0);
    EXPECT_EQ(gx_getpixel(640, 0), 0);
    EXPECT_EQ(gx_getpixel(0, 350), 0);
    EXPECT_EQ(gx_getpixel(0, -1), 0);
}

}  // namespace
