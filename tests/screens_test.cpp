// The status bar and the choices, controls and bonus screens.
#include <gtest/gtest.h>

#include "core/status_bar.h"
#include "fixture.h"
#include "machine/font8x14.h"
#include "shell/screens.h"

namespace {

using machine::pc;

// The text that a row of cells shows in colour c over black, read back glyph by glyph.
std::string cells_text(int row, int col, int count, uint8_t c) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // A cell that matches no glyph stays '?', so a wrong colour or stray pixel shows up as a
        // text mismatch. Codes are tried upward from 32, so a cell that is all 0 reads as a space.
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ++ch) {
            bool same = true;
            for (int y = 0; y < 14 && same; ++y)
                for (int x = 0; x < 8 && same; ++x) {
                    // The top bit of a glyph row is its leftmost pixel, hence the shift of 0x80 by
                    // x.
                    const bool set = machine::font_8x14[ch][y] & (0x80 >> x);
                    // Cells are 8 by 14 pixels: row 1, column 12 starts at x 96, y 14. Unset glyph
                    // bits must be exactly 0, so leftovers of earlier text also break the match.
                    same = test::pixel((col + i) * 8 + x, row * 14 + y) == (set ? c : 0);
                }
            if (same) found = char(ch);
        }
        out += found;
    }
    return out;
}

class StatusBar : public testing::Test {
protected:
    void SetUp() override { test::power_on_mode16(); }
};

TEST_F(StatusBar, FieldsShowTheirNumbersInYellowWithBlankCellsAfter) {
    // One digit in a two-cell field checks the blank after it; the ten-digit score and three-digit
    // lives fill theirs completely.
    level = 7;
    score = 1234567890;
    lives = 125;
    draw_status_labels();
    draw_level();
    draw_score();
    draw_lives();
    EXPECT_EQ(cells_text(1, 4, 6, 14), "LEVEL:");
    EXPECT_EQ(cells_text(1, 30, 6, 14), "SCORE:");
    EXPECT_EQ(cells_text(1, 60, 6, 14), "LIVES:");
    EXPECT_EQ(cells_text(1, 12, 2, 14), "7 ");
    EXPECT_EQ(cells_text(1, 40, 10, 14), "1234567890");
    EXPECT_EQ(cells_text(1, 70, 3, 14), "125");
    EXPECT_EQ(gx.color, 14);
}

TEST_F(StatusBar, RedrawClearsTheOldValueFirst) {
    score = 99999;
    draw_score();
    // Going from five digits to one would leave four old nines behind the 5 if the field were not
    // cleared.
    score = 5;
    draw_score();
    EXPECT_EQ(cells_text(1, 40, 10, 14), "5         ");
}

TEST_F(StatusBar, NoLivesEndsTheGame) {
    lives = 0;
    EXPECT_THROW(draw_lives(), machine::program_exit);  // the final screen waits, nothing is left
    const auto final = test::events(headless::trace_lines(), "final");
    // Stops here on a wrong count, since the next line indexes the first event.
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(test::field(final[0], "lives"), 0);
}

TEST(ChooseGame, KeysOneToNineChooseAndAnyOtherGivesNine) {
    // The stored value is one below the digit shown: key 5 stores 4 and shows "5", while key 0
    // falls to 8 and shows "9".
    struct row {
        const char* key;
        int16_t stored;
        const char* shown;
    };
    const row rows[] = {{"1", 0, "1"}, {"5", 4, "5"}, {"9", 8, "9"}, {"0", 8, "9"},
                        {"a", 8, "9"}, {"Esc", 8, "9"}, {"Up", 8, "9"}};
    for (const row& r : rows) {
        // The first key sets the duration, the key 3 at 20 sets the difficulty to 2, and the right
        // press at 30 ends the screen.
        test::power_on_mode16(test::script_of(std::string("10 key ") + r.key + "\n20 key 3\n" +
                                              "30 press right\n"));
        choose_game();
        EXPECT_EQ(duration, r.stored) << r.key;
        EXPECT_EQ(difficulty, 2);
        EXPECT_EQ(cells_text(9, 62, 1, 11), r.shown) << r.key;
        EXPECT_EQ(cells_text(11, 62, 1, 11), "3");
        EXPECT_EQ(cells_text(5, 30, 12, 10), "GAME CHOICES");
        EXPECT_EQ(cells_text(20, 22, 36, 13), "Click Right Mouse Button to Continue");
    }
}

TEST(RightButtonWait, APressBeforeTheWaitDoesNotEndTheScreen) {
    test::power_on_mode16(test::script_of("700 press right\n"));
    // Had this press counted, the clock would stand before 700 ms when the screen returns.
    pc().mouse.button_event(1, true);
    show_controls();
    EXPECT_EQ(headless::now_us() / 1000, 700);
    EXPECT_EQ(cells_text(8, 30, 18, 11), "ESC = quit program");
    EXPECT_EQ(cells_text(10, 24, 30, 11), "Left mouse button = fire laser");
}

TEST(RightButtonWait, KeysTypedMeanwhileStayWaiting) {
    test::power_on_mode16(test::script_of("100 key Esc\n200 press left\n300 press right\n"));
    show_controls();
    EXPECT_EQ(headless::now_us() / 1000, 300) << "the left button does not end it";
    // Esc must still be queued here, and the check keeps the pop below from running on an empty
    // queue.
    ASSERT_FALSE(pc().keyboard.empty());
    EXPECT_EQ(pc().keyboard.pop().ch, 27);
}

TEST(BonusScreen, ShowsTheLivesWithTheBonusAndTheLevelThatFollows) {
    // The snapshot at 50 catches the bonus screen before the press at 100 ends it.
    test::power_on_mode16(test::script_of("50 snap bonus.png\n100 press right\n"));
    ASSERT_GT(gx_mouseinit(), 0);
    gx_mousevis(1);
    level = 3;
    lives = 4;
    score = 120;
    bonus_screen();
    EXPECT_EQ(lives, 9);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("bonus.png", shown));
    // Puts the snapshot back into display memory, because cells_text reads pixels from there and
    // not from a file.
    std::copy(shown.begin(), shown.end(), machine::display_area(0, 0, machine::screen_width - 1, machine::screen_height - 1));
    EXPECT_EQ(cells_text(5, 28, 22, 14), "Bonus Lives Earned: 5 ");
    EXPECT_EQ(cells_text(9, 24, 17, 10), "Score: 120       ");
    EXPECT_EQ(cells_text(9, 45, 10, 10), "Lives: 9  ");
    EXPECT_EQ(cells_text(14, 35, 9, 11), "Level: 3 ");
    EXPECT_TRUE(pc().mouse.pointer_visible()) << "shown again after the screen";
}

TEST(BonusScreen, AfterItTheStatusBarAndTheBandAreBack) {
    test::power_on_mode16(test::script_of("100 press right\n"));
    level = 12;
    lives = 3;
    bonus_screen();
    EXPECT_EQ(cells_text(1, 12, 2, 14), "12");
    // Three lives plus the bonus of five give 8, padded to the three-cell field.
    EXPECT_EQ(cells_text(1, 70, 3, 14), "8  ");
    // No pixel in rows 316 to 349 may differ from colour 8, and none in rows 100 to 315 from 0, so
    // nothing of the bonus text remains there.
    EXPECT_EQ(test::count_not(0, 639, 316, 349, 8), 0);
    EXPECT_EQ(test::count_not(0, 639, 100, 315, 0), 0);
}

}  // namespace
