// Tests of the world coordinates, the pen moves and the stroke text, down to the pixels drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "gfx/glyphs.h"
#include "gfx/gx.h"
#include "hershey_reference.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"

namespace {

using reference::futural_path;
using reference::glyph;
using reference::px_of;
using reference::py_of;
using reference::wx_of;
using reference::wy_of;
constexpr int screen_w = machine::screen_width;
constexpr int screen_h = machine::screen_height;

// The window the title screens use: one world unit is 100 pixels both ways.
constexpr double win_xmax = reference::window_xmax, win_ymax = reference::window_ymax;
// The far edges of the world window map to these last pixels, not to the width and height, so
// scales divide by 639 and 349.
constexpr int maxx = screen_w - 1, maxy = screen_h - 1;
// A text size and width factor giving fractional pixels per font unit both ways, so that a vertex
// rounded from an accumulated pixel rather than its own real position shows.
constexpr double text_size = 0.9, text_aspect = 0.62;

using screen = std::vector<uint8_t>;

// Gives a blank screen and drawing colour 15. Both the fixture and drawn() call it, so two
// drawings to be compared start from the same state.
void power_on() {
    test::power_on_mode16();
    gx_setcolor(15);
}

screen snapshot() {
    const uint8_t* m = machine::display_memory();
    return screen(m, m + screen_w * screen_h);
}

int lit_count(const screen& s) {
    int n = 0;
    for (uint8_t p : s) n += p != 0;
    return n;
}

// Both screens show the same picture, and it is not blank (a blank pair proves nothing).
testing::AssertionResult same_picture(const screen& got, const screen& want) {
    if (lit_count(want) == 0) return testing::AssertionFailure() << "the expected picture is blank";
    std::ostringstream diff;
    int differ = 0;
    for (int i = 0; i < screen_w * screen_h; ++i) {
        if (got[i] == want[i]) continue;
        // Every difference is counted, but only the first eight are written out, which keeps the
        // message short.
        if (++differ <= 8) {
            diff << " (" << i % screen_w << "," << i / screen_w << ") got " << int(got[i]) << " want "
                 << int(want[i]) << ";";
        }
    }
    if (differ == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << differ << " pixels differ:" << diff.str();
}

// Runs a drawing on a fresh screen and returns what it left.
screen drawn(const std::function<void()>& draw) {
    // Power-on comes before the drawing and nothing is reset after it: callers read the pen
    // position and text widths it left, and must do so before the next drawn() starts afresh.
    power_on();
    draw();
    return snapshot();
}

// gx_initworld has to come first: it sets the size and width factor back to 1 and the lower bounds
// to 0, and would undo the other calls.
void title_window(double size, double aspect) {
    gx_initworld();
    gx_setworld(0.0, win_xmax, 0.0, win_ymax);
    gx_setcharsize(size);
    gx_setcharaspect(aspect);
}

// Takes the text by value because gx_stroketext can write into its buffer, turning backslashes
// into spaces. The default justify of -1 starts the text at the pen.
int16_t stroke(std::string text, int16_t justify = -1) {
    return gx_stroketext(text.data(), static_cast<int16_t>(text.size()), justify);
}

// The result is in world units and depends on the window, size and width factor in force at the
// call.
double width_of(const std::string& text) {
    return gx_strokewidth(text.data(), static_cast<int16_t>(text.size()));
}

// Decodes one glyph record: left edge, right edge, point count, then two bytes a point, where
// glyph_pen_up in the first is a pen lift and becomes nullopt. The count is read as unsigned, so a
// value above 127 does not turn negative. The code must lie between glyph_first_code and
// glyph_last_code, as the index is not checked.
glyph table_glyph(unsigned char c) {
    const int8_t* g = glyph_data + glyph_offsets[c - glyph_first_code];
    glyph out{g[0], g[1], {}};
    for (int i = 0; i < static_cast<uint8_t>(g[2]); ++i) {
        if (g[3 + 2 * i] == glyph_pen_up) {
            out.points.emplace_back(std::nullopt);
        } else {
            out.points.emplace_back(std::pair{int(g[3 + 2 * i]), int(g[4 + 2 * i])});
        }
    }
    return out;
}

// Draws through the reference code but with the program's own glyph data, so a difference in the
// picture comes from the placement and not from the letters. Returns the world x where the text
// ends.
double reference_text(const std::string& text, double x, double y, double size, double aspect) {
    return reference::draw_text(table_glyph, text, x, y, size, aspect);
}

double reference_width(const std::string& text, double size, double aspect) {
    // The ratio of the two scales keeps letters in proportion when a pixel spans different world
    // distances across and up. In the title window both are 0.01, so kx equals the width factor.
    const double kx = (win_xmax / maxx) / (win_ymax / maxy) * aspect;
    double w = 0.0;
    for (unsigned char c : text) {
        const glyph g = table_glyph(c);
        w += (g.right - g.left) * (size / 21.0) * kx;
    }
    return w;
}

// --- the glyph table against the font file ------------------------------------------------------

TEST(GlyphTable, HoldsTheFuturalGlyphsPackedInCodeOrder) {
    std::ifstream in(futural_path);
    if (!in && reference::font_required) FAIL() << futural_path << reference::font_missing;
    if (!in) GTEST_SKIP() << futural_path << reference::font_missing;
    const std::vector<glyph> font = reference::read_jhf(in, glyph_count);
    ASSERT_EQ(font.size(), glyph_count);

    std::size_t next = 0;  // glyphs follow one another with no gaps, the blank codes excepted
    for (int c = glyph_first_code; c <= glyph_last_code; ++c) {
        SCOPED_TRACE(testing::Message() << "code " << c);
        const std::size_t offset = glyph_offsets[c - glyph_first_code];
        // Neither code has a record of its own: both point at offset 0, where the first glyph
        // lies, and next stays as it is.
        if (c == '\\' || c == '_') {
            EXPECT_EQ(offset, 0u);
            continue;
        }
        ASSERT_EQ(offset, next);
        // Bounds are checked before each read, first for the three header bytes and then for all
        // the point pairs, since a wrong offset or count would lead past the table.
        ASSERT_LE(offset + 3, glyph_data_size);
        const std::size_t points = static_cast<uint8_t>(glyph_data[offset + 2]);
        ASSERT_LE(offset + 3 + 2 * points, glyph_data_size);
        for (std::size_t i = 0; i < points; ++i) {
            if (glyph_data[offset + 3 + 2 * i] == glyph_pen_up) {
                EXPECT_EQ(glyph_data[offset + 4 + 2 * i], 0);
            }
        }
        const glyph& want = font[c - glyph_first_code];
        const glyph got = table_glyph(static_cast<unsigned char>(c));
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.points, want.points);
        next = offset + 3 + 2 * points;
    }
    // The last record must end exactly where the table does, so no bytes are left over.
    EXPECT_EQ(next, glyph_data_size);
    const glyph space = table_glyph(' ');
    EXPECT_EQ(space.left, -8);
    EXPECT_EQ(space.right, 8);
    EXPECT_TRUE(space.points.empty());
}

// --- moves, lines and the mapping ---------------------------------------------------------------

class StrokeTest : public testing::Test {
protected:
    void SetUp() override { power_on(); }
};

TEST_F(StrokeTest, MappingTruncatesTowardZeroAfterAddingAHalf) {
    title_window(1.0, 1.0);
    // At 100 pixels a unit, x -0.016 gives -1.6 + 0.5 = -1.1, cut to -1, while -0.013 gives -0.8,
    // cut to 0 where a floor would give -1. World y runs upward: 3.476 lies (3.49 - 3.476) * 100 =
    // 1.4 pixels down, so row 1. The last case is off the screen and shows that the pen is not
    // clamped.
    const struct {
        double x, y;
        int16_t px, py;
    } cases[] = {
        {0.0, win_ymax, 0, 0},      {win_xmax, 0.0, 639, 349}, {0.014, 3.476, 1, 1},
        {0.016, 3.474, 2, 2},       {-0.013, 3.503, 0, 0},     {-0.016, 3.506, -1, -1},
        {-0.026, 3.516, -2, -2},    {7.0, -1.0, 700, 449},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "world (" << c.x << ", " << c.y << ")");
        gx_movew(c.x, c.y);
        EXPECT_EQ(gx_getx(), c.px);
        EXPECT_EQ(gx_gety(), c.py);
    }
}

TEST_F(StrokeTest, RelativeStepsAccumulateInRealsNotInPixels) {
    // Each step is 0.4 pixel: rounded one by one they would never leave pixel 0.
    const screen got = drawn([] {
        title_window(1.0, 1.0);
        gx_movew(0.0, 1.0);
        for (int i = 0; i < 10; ++i) gx_linerw(0.004, 0.0);
    });
    EXPECT_EQ(gx_getx(), 4);
    EXPECT_EQ(gx_gety(), 249);
    const screen want = drawn([] {
        gx_moveto(0, 249);
        gx_lineto(4, 249);
    });
    EXPECT_TRUE(same_picture(got, want));
}

TEST_F(StrokeTest, InitworldResetsAllButTheUpperBounds) {
    gx_setworld(1.0, 7.39, 1.0, 4.49);
    gx_setcharsize(2.0);
    gx_setcharaspect(3.0);
    gx_movew(2.0, 2.0);
    gx_initworld();
    // None of the expected bounds is -1, so a value that gx_getworld fails to write shows.
    double xmin = -1, xmax = -1, ymin = -1, ymax = -1;
    gx_getworld(&xmin, &xmax, &ymin, &ymax);
    EXPECT_EQ(xmin, 0.0);
    EXPECT_EQ(xmax, 7.39);
    EXPECT_EQ(ymin, 0.0);
    EXPECT_EQ(ymax, 4.49);
    // The pen is back at the origin: a null step lands on its pixel, the bottom-left corner.
    gx_moverw(0.0, 0.0);
    EXPECT_EQ(gx_getx(), 0);
    EXPECT_EQ(gx_gety(), 349);
    // Size 1 and width factor 1 again: a capital A is 18 of the 21 units of the cap height wide.
    const double kx = (7.39 / maxx) / (4.49 / maxy);
    EXPECT_NEAR(width_of("A"), 18.0 / 21.0 * kx, 1e-12);
}

TEST_F(StrokeTest, SettersIgnoreZeroAndNegativeValues) {
    title_window(text_size, text_aspect);
    const double before = width_of("ORB");
    ASSERT_NEAR(before, reference_width("ORB", text_size, text_aspect), 1e-12);
    for (double bad : {0.0, -0.0, -1.0, -1e-9}) {
        SCOPED_TRACE(testing::Message() << "value " << bad);
        gx_setcharsize(bad);
        gx_setcharaspect(bad);
        // Exact equality is right here: unchanged settings repeat the same arithmetic, so even a
        // change in the last digit shows.
        EXPECT_EQ(width_of("ORB"), before);
    }
    gx_setcharsize(1.8);
    EXPECT_NEAR(width_of("ORB"), reference_width("ORB", 1.8, text_aspect), 1e-12);
    gx_setcharaspect(0.35);
    EXPECT_NEAR(width_of("ORB"), reference_width("ORB", 1.8, 0.35), 1e-12);
}

// --- stroke text --------------------------------------------------------------------------------

TEST_F(StrokeTest, WorkedLettersDrawTheirStrokesToThePixel) {
    struct stroke_line {
        int16_t x1, y1, x2, y2;
    };
    // The pixels follow from the size. The A of size 1.8 stands 180 pixels high on row 349 - 150 =
    // 199, so its top is row 19. It is 18 font units wide, so the next start is 18 * 1.8 / 21 *
    // 0.32 = 0.4937, pixel 49.
    const struct {
        const char* text;
        double size, aspect, x, y;
        std::vector<stroke_line> strokes;
        int16_t next_px;
        double next_x;  // world x of the next start; the letter starts at world x 0
    } cases[] = {
        {"A", 1.8, 0.32, 0.0, 1.5, {{25, 19, 3, 199}, {25, 19, 47, 199}, {11, 139, 38, 139}}, 49,
         0.4937},
        {"H", 0.2, 1.0, 0.0, 0.8, {{4, 249, 4, 269}, {17, 249, 17, 269}, {4, 259, 17, 259}}, 21,
         0.2095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const screen got = drawn([&] {
            title_window(c.size, c.aspect);
            gx_movew(c.x, c.y);
            stroke(c.text);
        });
        EXPECT_EQ(gx_getx(), c.next_px);
        EXPECT_EQ(gx_gety(), py_of(c.y));
        // Measured before the second drawing, while the window and size set by the first are still
        // in force. The tolerance allows for the table's four decimals.
        EXPECT_NEAR(width_of(c.text), c.next_x, 5e-5);
        const screen want = drawn([&] {
            for (const auto& s : c.strokes) {
                gx_moveto(s.x1, s.y1);
                gx_lineto(s.x2, s.y2);
            }
        });
        EXPECT_TRUE(same_picture(got, want));
    }
}

TEST_F(StrokeTest, JustificationMovesTheStartLeftByNoneHalfOrAllOfTheWidth) {
    const std::string text = "ORB";
    const double size = text_size, aspect = text_aspect;
    const double w = reference_width(text, size, aspect);
    const struct {
        int16_t justify;
        double shift;  // of the width, to the left
    } cases[] = {{-1, 0.0}, {-200, 0.0}, {0, 0.5}, {1, 1.0}, {300, 1.0}};
    // The sign of justify decides, not its amount: -200 acts like -1 and 300 like 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "justify " << c.justify);
        const screen got = drawn([&] {
            title_window(size, aspect);
            gx_movew(3.0, 1.5);
            stroke(text, c.justify);
        });
        const int16_t end_x = gx_getx();
        // The shift uses the real width; rounding it to pixels first could put vertices a pixel
        // off.
        const double start = wx_of(300) - c.shift * w;
        double end = 0.0;
        const screen want = drawn([&] { end = reference_text(text, start, wy_of(199), size, aspect); });
        EXPECT_TRUE(same_picture(got, want));
        EXPECT_EQ(end_x, px_of(end));
    }
}

TEST_F(StrokeTest, UnderscoresUnderlineTheTextBetweenThemAndTakeNoRoom) {
    const double size = text_size, aspect = text_aspect;
    const screen got = drawn([&] {
        title_window(size, aspect);
        gx_movew(1.0, 1.5);
        stroke("KL_MN_");
    });
    const int16_t end_x = gx_getx(), end_y = gx_gety();
    double end = 0.0;
    const screen want = drawn([&] {
        const double x = wx_of(100), y = wy_of(199);
        end = reference_text("KLMN", x, y, size, aspect);
        const double m_left = x + reference_width("KL", size, aspect);
        // The line lies 0.3 of the size below the baseline, 27 pixels at size 0.9, and runs from
        // the left edge of M to the end of the text. The underscores add nothing to either
        // position.
        gx_moveto(px_of(m_left), py_of(y - 0.3 * size));
        gx_lineto(px_of(end), py_of(y - 0.3 * size));
    });
    EXPECT_TRUE(same_picture(got, want));
    EXPECT_EQ(end_x, px_of(end));
    EXPECT_EQ(end_y, 199);
}

TEST_F(StrokeTest, TextsDrawnLikeTheirPlainEquivalents) {
    // Some literals are split before the B because a hex escape would otherwise take it as another
    // digit.
    const struct {
        const char* why;
        std::string text;
        int16_t n;
        std::string same_as;
    } cases[] = {
        {"control and high codes", "\x01O\x1fR\x80\xff" "B", 7, "ORB"},
        {"code 127 advances like a space", "O\x7f" "B", 3, "O B"},
        {"an underline left open is not drawn", "O_RB", 4, "ORB"},
        {"only the first n characters", "ORBZ_K\\", 3, "ORB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string buffer = c.text;
        const screen got = drawn([&] {
            title_window(text_size, text_aspect);
            gx_movew(1.0, 1.5);
            gx_stroketext(buffer.data(), c.n, -1);
        });
        const int16_t end_x = gx_getx();
        const double width = gx_strokewidth(c.text.data(), c.n);
        const screen want = drawn([&] {
            title_window(text_size, text_aspect);
            gx_movew(1.0, 1.5);
            stroke(c.same_as);
        });
        EXPECT_TRUE(same_picture(got, want));
        EXPECT_EQ(end_x, gx_getx());
        EXPECT_EQ(width, width_of(c.same_as));
        // The buffer stays unchanged even in the last case, whose backslash lies past n.
        EXPECT_EQ(buffer, c.text);
    }
}

TEST_F(StrokeTest, BlanksDrawNothingAndAdvanceSixteenUnits) {
    const double size = text_size, aspect = text_aspect;
    const double kx = (win_xmax / maxx) / (win_ymax / maxy) * aspect;
    for (const std::string blank : {" ", "\\", "\x7f"}) {
        SCOPED_TRACE(int(static_cast<unsigned char>(blank[0])));
        const screen got = drawn([&] {
            title_window(size, aspect);
            gx_movew(1.0, 1.5);
            stroke(blank);
        });
        EXPECT_EQ(lit_count(got), 0);
        // 16 units at size 0.9 and width factor 0.62 make about 42.51 pixels, so the pen goes from
        // 100 to 142.51, which rounds to 143.
        EXPECT_EQ(gx_getx(), px_of(wx_of(100) + 16 * (size / 21.0) * kx));
        EXPECT_EQ(gx_gety(), 199);
    }
}

TEST_F(StrokeTest, BackslashBecomesASpaceInTheCallersText) {
    char text[] = "O\\B\\";
    const screen got = drawn([&] {
        title_window(text_size, text_aspect);
        gx_movew(1.0, 1.5);
        // The text is centred, so its start is right only if the width also counts the backslash
        // as a space.
        gx_stroketext(text, 3, 0);
    });
    EXPECT_STREQ(text, "O B\\");  // the backslash past n stays
    const screen want = drawn([&] {
        title_window(text_size, text_aspect);
        gx_movew(1.0, 1.5);
        stroke("O B", 0);
    });
    EXPECT_TRUE(same_picture(got, want));
}

TEST_F(StrokeTest, SecondTextCarriesOnFromThePixelWhereTheFirstEnded) {
    const double size = text_size, aspect = text_aspect;
    const screen got = drawn([&] {
        title_window(size, aspect);
        gx_movew(0.5, 1.5);
        stroke("ORB");
        stroke("ZALKE");
    });
    const int16_t end_x = gx_getx(), end_y = gx_gety();
    double end = 0.0;
    const screen want = drawn([&] {
        const double first_end = reference_text("ORB", wx_of(50), wy_of(199), size, aspect);
        // The first text's end is rounded to its pixel and turned back into a world position.
        // Unlike relative steps, a text does not hand its exact real end to the one after it.
        end = reference_text("ZALKE", wx_of(px_of(first_end)), wy_of(199), size, aspect);
    });
    EXPECT_TRUE(same_picture(got, want));
    EXPECT_EQ(end_x, px_of(end));
    EXPECT_EQ(end_y, 199);
}

TEST_F(StrokeTest, TextStartsAtAPixelPositionSetDirectly) {
    const double size = text_size, aspect = text_aspect;
    const screen got = drawn([&] {
        title_window(size, aspect);
        gx_movew(5.0, 0.5);  // the pen is left behind by the direct move below
        gx_moveto(123, 211);
        stroke("Zalke");
    });
    // The reference takes the size and width factor as arguments, so no title window is set here.
    // The start is pixel (123, 211), not world (5.0, 0.5).
    const screen want =
        drawn([&] { reference_text("Zalke", wx_of(123), wy_of(211), size, aspect); });
    EXPECT_TRUE(same_picture(got, want));
}

}  // namespace
