// The cell-text screens around play: the game choices, the controls and the bonus lives.
#include "shell/screens.h"

#include "core/game_state.h"
#include "core/status_bar.h"
#include "core/text_lines.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "machine/machine.h"

namespace {

// Draws the text pages around play, each of which ends in a wait for the right mouse button. The
// choices are stored from zero but shown from one, and the level settings are later derived from
// the stored values. The bonus page also changes the game: it grants the lives it announces and
// then rebuilds the playing screen.
char bonus_text[8];
char duration_text[8];
char difficulty_text[8];

// Takes a key and turns "1".."9" into 0..8; any other key is 8.
int16_t read_choice() {
    gx_getkey(&key_char, &key_aux);
    // There is no second try: a stray key such as "0" or Enter counts as 9, the longest or hardest
    // choice.
    return key_char >= '1' && key_char <= '9' ? int16_t(key_char - '1') : int16_t(8);
}

void wait_right_button() {
    trace_event("wait", {{"for", 0, "right-button"}});
    // The count from this first poll is dropped, so a press it reports does not end the wait; a
    // later poll has to report one.
    mouse_presses(&mouse_x, &mouse_y, 1);
    while (mouse_presses(&mouse_x, &mouse_y, 1) <= 0) machine::idle_wait();
}

constexpr const char* click_to_continue = "Click Right Mouse Button to Continue";

}  // namespace

void choose_game() {
    clear_screen();
    write_line({5, 30, 10, "GAME CHOICES", 12});
    write_line({9, 20, 11, "Duration:   1 (short)  to  9 (long)   =>  ", 42});
    trace_event("wait", {{"for", 0, "key"}});
    duration = read_choice();
    // Key "3" is stored as 2 and shown as 3, and zalke_main makes it 2 * 5 + 20 = 30 seconds a
    // level.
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
    // Added before the numbers are written, so the page shows the new total. A second call would
    // grant the lives again.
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
    // Clearing the screen also took the status bar and the ground band, so both are drawn again
    // before the next wave.
    draw_status_labels();
    draw_level();
    draw_score();
    draw_lives();
    draw_ground_band();
}
