// The status bar, the ground band and the cell-text screens around play.
#include "shell/screens.h"

#include <cstdio>
#include <cstring>

#include "gfx/gx.h"
#include "machine/machine.h"
#include "shell/game_state.h"
#include "shell/title.h"
#include "shell/trace.h"

namespace {

// Text buffers of the numbers shown, one each.
char level_text[8];
char score_text[16];
char lives_text[8];
char bonus_text[8];
char duration_text[8];
char difficulty_text[8];

struct text_line {
    int16_t row, col, colour;
    const char* text;
    int16_t count;
};

void write_line(const text_line& t) {
    gx_setcolor(t.colour);
    gx_locate(t.row, t.col);
    gx_text(t.text, t.count);
}

// Numbers in decimal: the score with "%ld", the others with "%d". The buffer is cleared before
// each use, so that the cells after the last digit stay blank.
void format_number(char* buffer, size_t size, int value) {
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size, "%d", value);
}

void format_number(char* buffer, size_t size, long value) {
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size, "%ld", value);
}

template <typename Number>
void write_number(int16_t row, int16_t col, char* buffer, size_t size, Number value,
                  int16_t count) {
    format_number(buffer, size, value);
    gx_locate(row, col);
    gx_text(buffer, count);
}

// A status field: its box cleared, then the number in yellow.
template <typename Number>
void draw_field(int16_t x1, int16_t x2, int16_t col, char* buffer, size_t size, Number value,
                int16_t count) {
    gx_setcolor(0);
    gx_fillrect(x1, x2, 14, 28);
    gx_setcolor(14);
    write_number(1, col, buffer, size, value, count);
}

// Takes a key and turns "1".."9" into 0..8; any other key is 8.
int16_t read_choice() {
    gx_getkey(&key_char, &key_aux);
    return key_char >= '1' && key_char <= '9' ? int16_t(key_char - '1') : int16_t(8);
}

void wait_right_button() {
    trace_event("wait", {{"for", 0, "right-button"}});
    mouse_presses(&mouse_x, &mouse_y, 1);
    while (mouse_presses(&mouse_x, &mouse_y, 1) <= 0) machine::idle_wait();
}

constexpr const char* click_to_continue = "Click Right Mouse Button to Continue";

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

void choose_game() {
    clear_screen();
    write_line({5, 30, 10, "GAME CHOICES", 12});
    write_line({9, 20, 11, "Duration:   1 (short)  to  9 (long)   =>  ", 42});
    trace_event("wait", {{"for", 0, "key"}});
    duration = read_choice();
    format_number(duration_text, sizeof duration_text, duration + 1);
    gx_text(duration_text, 1);
    write_line({11, 19, 11, "Difficulty:   1 (easy)  to  9 (hard)   =>  ", 43});
    trace_event("wait", {{"for", 0, "key"}});
    difficulty = read_choice();
    format_number(difficulty_text, sizeof difficulty_text, difficulty + 1);
    gx_text(difficulty_text, 1);
    write_line({20, 22, 13, click_to_continue, 36});
    wait_right_button();
}

void show_controls() {
    clear_screen();
    write_line({8, 30, 11, "ESC = quit program", 18});
    write_line({10, 24, 11, "Left mouse button = fire laser", 30});
    write_line({16, 21, 13, click_to_continue, 36});
    wait_right_button();
}

void bonus_screen() {
    mouse_hide();
    clear_screen();
    lives = int16_t(lives + bonus_lives);
    write_line({5, 28, 14, "Bonus Lives Earned: ", 20});
    write_number(5, 48, bonus_text, sizeof bonus_text, int(bonus_lives), 2);
    write_line({9, 24, 10, "Score: ", 7});
    write_number(9, 31, score_text, sizeof score_text, long(score), 10);
    write_line({9, 45, 10, "Lives: ", 7});
    write_number(9, 52, lives_text, sizeof lives_text, int(lives), 3);
    write_line({14, 35, 11, "Level: ", 7});
    write_number(14, 42, level_text, sizeof level_text, int(level), 2);
    write_line({20, 22, 13, click_to_continue, 36});
    wait_right_button();
    clear_screen();
    mouse_show();
    draw_status_labels();
    draw_level();
    draw_score();
    draw_lives();
    draw_ground_band();
}
