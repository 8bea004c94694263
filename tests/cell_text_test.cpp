// Cell text: glyphs by XOR over the cell's sampled background, and the cursor's walk.
#include <gtest/gtest.h>

#include "fixture.h"
#include "machine/font8x14.h"

namespace {

// Whether the glyph of ch sets pixel (x, y) of its cell.
bool glyph_bit(uint8_t ch, int x, int y) { return machine::font_8x14[ch][y] & (0x80 >> x); }

// The cell at (row, col) shows ch in colour c over colour b, and nothing else.
void expect_cell(int row, int col, uint8_t ch, uint8_t c, uint8_t b) {
    // A wrong pixel ends the check of this cell but not the calling test, because ASSERT_EQ
    // returns only from the function it stands in.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(test::pixel(col * 8 + x, row * 14 + y), glyph_bit(ch, x, y) ? c : b)
                << "char " << int(ch) << " at " << x << "," << y;
}

class CellText : public testing::Test {
protected:
    // Every test starts from a fresh machine in mode 16, and the expected background of 0 rests on
    // that.
    void SetUp() override { test::power_on_mode16(); }
};

TEST_F(CellText, LabelOverBlackInYellowEndsWithTheCursorAfterIt) {
    gx_setcolor(14);
    gx_locate(1, 4);
    gx_text("LEVEL:", 6);
    for (int i = 0; i < 6; ++i) expect_cell(1, 4 + i, uint8_t("LEVEL:"[i]), 14, 0);
    // The cursor word holds the row in its high byte and the column in its low byte: row 1, column
    // 4 + 6 = 10.
    EXPECT_EQ(machine::video_cursor(), (1 << 8) | 10);
    // Columns 4 to 9 cover x 32 to 79, so the strips on both sides must stay black over the full
    // height.
    EXPECT_EQ(test::count_not(0, 31, 0, 349, 0) + test::count_not(80, 639, 0, 349, 0), 0);
}

TEST_F(CellText, SameCharacterTwiceRestoresTheCell) {
    gx_setcolor(14);
    gx_locate(3, 3);
    gx_text("8", 1);
    ASSERT_GT(test::count_not(24, 31, 42, 55, 0), 0);
    gx_locate(3, 3);
    gx_text("8", 1);
    // The second pass samples 0 again, because the glyph leaves the sampled corner alone, and so
    // XORs the same value: 14 ^ 14 = 0.
    EXPECT_EQ(test::count_not(24, 31, 42, 55, 0), 0);
}

TEST_F(CellText, ZeroByteIsBlankAndTheCountIsExact) {
    // The zero byte at index 4 must not end the text; the count of 10 does, just before the 'F' at
    // index 10.
    const char buffer[] = {'1', '2', '3', '4', '\0', 'A', 'B', 'C', 'D', 'E', 'F'};
    gx_setcolor(15);
    gx_locate(2, 0);
    gx_text(buffer, 10);
    for (int i = 0; i < 10; ++i) expect_cell(2, i, uint8_t(buffer[i]), 15, 0);
    expect_cell(2, 10, ' ', 15, 0);  // 'F' is past the count
}

TEST_F(CellText, TextPastColumn79ContinuesOnTheNextRow) {
    gx_setcolor(10);
    gx_locate(5, 78);
    gx_text("WXYZ", 4);
    expect_cell(5, 78, 'W', 10, 0);
    expect_cell(5, 79, 'X', 10, 0);
    expect_cell(6, 0, 'Y', 10, 0);
    expect_cell(6, 1, 'Z', 10, 0);
}

TEST_F(CellText, GlyphOverAColouredBoxComesOutInTheCurrentColour) {
    gx_setcolor(4);
    gx_fillrect(0, 7, 0, 13);
    gx_setcolor(11);
    gx_locate(0, 0);
    gx_text("H", 1);
    // The sample is 4, so the glyph is XORed with 4 ^ 11 = 15, and 4 ^ 15 gives 11 on the box.
    expect_cell(0, 0, 'H', 11, 4);
    EXPECT_EQ(gx.color, 11) << "the drawing colour is restored";
}

TEST_F(CellText, PixelsOfAnotherColourThanTheSampleMixByXor) {
    gx_setcolor(2);
    gx_fillrect(0, 7, 0, 6);  // the upper half differs from the bottom-left sample (0)
    gx_setcolor(12);
    gx_locate(0, 0);
    gx_text("H", 1);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 8; ++x) {
            // The sample is 0, so the XOR value is the plain 12: it shows as 12 in the lower rows,
            // but as 2 ^ 12 = 14 in the upper ones.
            const uint8_t under = y <= 6 ? 2 : 0;
            EXPECT_EQ(test::pixel(x, y), glyph_bit('H', x, y) ? (under ^ 12) : under);
        }
}

TEST_F(CellText, RowsBelowTheGridAreNotDrawn) {
    gx_setcolor(15);
    gx_locate(24, 79);
    gx_text("AB", 2);
    expect_cell(24, 79, 'A', 15, 0);
    // 'B' falls on row 25, whose first line would be y 350, so it is not drawn; the cursor still
    // moves past it.
    EXPECT_EQ(machine::video_cursor(), (25 << 8) | 1);
}

TEST(Font, NoGlyphOfPrintableTextSetsTheSamplePixel) {
    // Pixel (0, 13) is the one sampled for the background. A glyph that set it would change the
    // sample, and drawing the character a second time would no longer restore the cell.
    for (int ch = 32; ch < 127; ++ch)
        EXPECT_FALSE(glyph_bit(uint8_t(ch), 0, 13)) << "char " << ch;
    for (int y = 0; y < 14; ++y) {
        EXPECT_EQ(machine::font_8x14[0][y], 0);
        EXPECT_EQ(machine::font_8x14[uint8_t(' ')][y], 0);
        EXPECT_EQ(machine::font_8x14[255][y], 0);
    }
    EXPECT_EQ(machine::font_8x14[uint8_t('_')][12], 0xFF) << "the underscore moves up a row";
    EXPECT_EQ(machine::font_8x14[uint8_t('p')][13], 0x70) << "p keeps its foot but the sample pixel";
}

}  // namespace
