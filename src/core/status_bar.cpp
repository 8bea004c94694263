// The status bar's labels and yellow fields, the cleared screen and the ground band.
#include "core/status_bar.h"

#include "core/game_state.h"
#include "core/quit.h"
#include "core/text_lines.h"
#include "gfx/gx.h"

char level_text[8];
char score_text[16];
char lives_text[8];

namespace {

// A status field: its box cleared, then the number in yellow.
template <typename Number>
void draw_field(int16_t x1, int16_t x2, int16_t col, char* buffer, size_t size, Number value,
                int16_t count) {
    gx_setcolor(0);
    gx_fillrect(x1, x2, 14, 28);
    gx_setcolor(14);
    write_number(1, col, buffer, size, value, count);
}

}  // namespace

void draw_ground_band() {
    gx_setcolor(8);
    gx_fillrect(0, 640, 316, 350);
}

void clear_screen() {
    gx_setcolor(0);
    gx_fillrect(0, 640, 0, 350);
}

void draw_status_labels() {
    gx_setcolor(0);
    gx_fillrect(26, 80, 14, 28);
    gx_fillrect(232, 290, 14, 28);
    gx_fillrect(470, 530, 14, 28);
    gx_setcolor(14);
    gx_locate(1, 4);
    gx_text("LEVEL:", 6);
    gx_locate(1, 30);
    gx_text("SCORE:", 6);
    gx_locate(1, 60);
    gx_text("LIVES:", 6);
    gx_setcolor(0);
}

void draw_level() { draw_field(90, 116, 12, level_text, sizeof level_text, int(level), 2); }

void draw_score() { draw_field(310, 400, 40, score_text, sizeof score_text, long(score), 10); }

void draw_lives() {
    draw_field(554, 592, 70, lives_text, sizeof lives_text, int(lives), 3);
    if (lives < 1) game_over();
}
