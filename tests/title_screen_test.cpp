// The title and final screens against a drawing of the same texts from the font file itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/quit.h"
#include "fixture.h"
#include "hershey_reference.h"
#include "shell/title.h"

namespace {

using reference::wx_of;
using reference::wy_of;

// One text of a screen as the reference draws it. There is no starting column: texts begin at the
// left edge, and leading spaces in them do the centring.
struct line {
    uint8_t colour;
    double size, aspect;
    int start_row;
    std::string text;
    std::string number = {};  // drawn after the text, from the pixel where it ended
};

class StrokeScreens : public testing::Test {
protected:
    // Without the font file the tests are skipped, or fail where font_required is set. The 95
    // glyphs are the printable ASCII characters from space to tilde.
    void SetUp() override {
        std::ifstream in(reference::futural_path);
        if (!in && reference::font_required)
            FAIL() << reference::futural_path << reference::font_missing;
        if (!in) GTEST_SKIP() << reference::futural_path << reference::font_missing;
        font = reference::read_jhf(in, 95);
        ASSERT_EQ(font.size(), 95u);
    }

    // The screen the lines give, drawn by the reference on a blank screen.
    std::vector<uint8_t> expected(const std::vector<line>& lines) {
        test::power_on_mode16();
        // Character 32, the space, is glyph 0 and the tilde, 126, is glyph 94. A text with a
        // character outside that range would index past the font.
        const auto glyph_of = [this](unsigned char c) { return font[c - 32]; };
        for (const line& l : lines) {
            gx_setcolor(l.colour);
            const double end = reference::draw_text(glyph_of, l.text, 0.0, wy_of(l.start_row),
                                                    l.size, l.aspect);
            // The number does not go on from the exact end of the text: the end is first turned
            // into a pixel and then back into a coordinate. Skipping that rounding could shift the
            // digits by a pixel.
            if (!l.number.empty())
                reference::draw_text(glyph_of, l.number, wx_of(reference::px_of(end)),
                                     wy_of(l.start_row), l.size, l.aspect);
        }
        // Copies one byte per pixel, 640 by 350, so the result no longer depends on display
        // memory.
        const uint8_t* m = machine::display_memory();
        return {m, m + 640 * 350};
    }

    // Compares as many pixels as want holds, so got must be at least that long. The first
    // difference is reported as column and row: index 6403 gives 3,10. A blank expected screen
    // counts as a failure, since two empty screens would otherwise agree.
    static testing::AssertionResult same(const std::vector<uint8_t>& got,
                                         const std::vector<uint8_t>& want) {
        int lit = 0, differ = 0;
        std::string first;
        for (size_t i = 0; i < want.size(); ++i) {
            lit += want[i] != 0;
            if (got[i] != want[i] && ++differ == 1)
                first = std::to_string(i % 640) + "," + std::to_string(i / 640);
        }
        if (lit == 0) return testing::AssertionFailure() << "the expected screen is blank";
        if (differ) return testing::AssertionFailure() << differ << " pixels differ, first " << first;
        return testing::AssertionSuccess();
    }

    std::vector<reference::glyph> font;
};

// The spaces are part of the layout, as they set where the label and the number after it land.
const std::string final_label = "         FINAL SCORE:  ";
const std::string level_label = "               LEVEL:  ";
const std::string exit_line = "                Press any key to exit";

std::vector<line> final_screen(const std::string& final, const std::string& level_reached) {
    return {{10, 0.2, 1.0, 99, final_label, final},
            {14, 0.2, 1.0, 199, level_label, level_reached},
            {13, 0.15, 1.0, 289, exit_line}};
}

TEST_F(StrokeScreens, TitleShowsItsThreeLines) {
    // The snapshot at 50 ms is taken before any key could leave the title.
    const auto r = test::run_game("50 snap title.png\n60 end\n");
    EXPECT_EQ(r.status, 3);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("title.png", shown));
    EXPECT_TRUE(same(shown, expected({
                                {10, 1.8, 0.32, 199, "ORB of ZALKE"},
                                {14, 0.2, 1.0, 269, "                 by Zalke Makers"},
                                {13, 0.15, 1.0, 329,
                                 "    ver 1.3    Press any key to continue    3/92"},
                            })));
}

TEST_F(StrokeScreens, FinalScreenAfterEscapeCountsTheLivesLeft) {
    const auto r = test::run_game(
        "100 key Space\n200 key 1\n300 key 1\n400 press right\n500 press right\n"
        "3000 key Esc\n30000 snap final.png\n30100 end\n");
    const auto final = test::events(r.trace, "final");
    ASSERT_EQ(final.size(), 1u);
    // The score depends on the play, so it is taken from the trace and the screen is held against
    // it.
    const long score = test::field(final[0], "score");
    EXPECT_EQ(test::field(final[0], "lives"), 10);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("final.png", shown));
    EXPECT_TRUE(same(shown, expected(final_screen(std::to_string(score), "1"))));
}

TEST_F(StrokeScreens, FinalScreenAfterTheLastLife) {
    const auto r = test::run_game(
        "100 key Space\n200 key 1\n300 key 1\n400 press right\n500 press right\n" + [] {
            std::string s;
            // Right presses every 21 seconds, from 21500 to 504500 ms, come well before the
            // snapshot at 600000. No left press is sent, so the ship never fires.
            for (int i = 1; i <= 24; ++i) s += std::to_string(500 + i * 21000) + " press right\n";
            return s;
        }() + "600000 snap final.png\n600100 end\n");
    const auto final = test::events(r.trace, "final");
    ASSERT_EQ(final.size(), 1u);
    // An assertion, because with lives left the screen would belong to another ending.
    ASSERT_EQ(test::field(final[0], "lives"), 0) << "a ship that never fires runs out of lives";
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("final.png", shown));
    EXPECT_TRUE(same(shown, expected(final_screen(std::to_string(test::field(final[0], "score")),
                                                  std::to_string(test::field(final[0], "level"))))));
}

TEST_F(StrokeScreens, FinalScreenAfterLevel24WithATenDigitScore) {
    test::power_on_mode16(test::script_of("100 snap final.png\n200 end\n"));
    // The globals are set by hand to the state after the last level, which saves playing 24
    // levels.
    level = 25;
    score = 123456789;
    lives = 124;
    // game_over does not return; it leaves by throwing program_exit, and the final score and the
    // snapshot can be checked only after that is caught.
    EXPECT_THROW(game_over(), machine::program_exit);
    // The largest signed 32-bit value, which is also the ten-digit number the screen has to fit.
    EXPECT_EQ(final_score, 2147483647);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("final.png", shown));
    EXPECT_TRUE(same(shown, expected(final_screen("2147483647", "25"))));
}

}  // namespace
