// The program's spine: start-up checks, the 24 timed levels and shutdown.
#include "shell/spine.h"

#include "core/game_state.h"
#include "core/quit.h"
#include "core/status_bar.h"
#include "core/trace.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/machine.h"
#include "play/field.h"
#include "play/play_state.h"
#include "play/wave.h"
#include "shell/screens.h"
#include "shell/title.h"

namespace {

// Runs the program from power-on to exit. start_program resets the state, then zalke_main checks
// the display, shows the opening screens, derives the level settings from the player's choices and
// plays waves until each level's time is up. The order matters: the choices must be made before
// the settings are derived from them, and the resets must come before both. Escape and the end of
// the last level both leave through game_over, while a failed start-up check prints a message and
// exits with code 1.
[[noreturn]] void halt_on_graphics_error(int16_t code) {
    machine::console_write(std::string("Graphics error:  ") + graphlib::error_text(code) + "\n");
    machine::console_write("Press any key to halt:");
    machine::console_read_key();
    machine::exit_program(1);
}

}  // namespace

void init_graphics() {
    const int16_t registered = graphlib::register_driver();
    if (registered < 0) halt_on_graphics_error(registered);
    saved_graph_mode = graphlib::mode();
    graphlib::open(graphlib::driver_ega, graphlib::mode_ega_hi, ".");
    const int16_t code = graphlib::result();
    if (code != 0) halt_on_graphics_error(code);
    saved_video_mode = gx_getmode();
    if (gx_testmode(16, 2)) {
        gx_setmode(16);
        return;
    }
    machine::console_write("Sorry, this program requires a 640 x 350 ");
    machine::console_write("EGA graphics mode.\n");
    machine::exit_program(1);
}

void zalke_main() {
    init_graphics();
    title_screen();
    bomber_x = 711;
    bomber_y = 219;
    // The line trails the bomber by 64 pixels. It starts at 711 - 64 = 647, so both begin beyond
    // the last column, 639.
    bomb_x = int16_t(bomber_x - 64);
    bomb_cross_x = 315;
    choose_game();
    show_controls();

    // The stored duration 0..8 gives levels of 20 to 60 seconds.
    level_seconds = int16_t(duration * 5 + 20);
    // Runs from 8 at the easiest choice to 0 at the hardest, and widens both ranges from which
    // run_wave draws the enemy's size.
    ease = int16_t(8 - difficulty);
    grow_range_b = int16_t(grow_range_b + ease);
    grow_range_a = int16_t(grow_range_a + ease);
    spawn_x_range = int16_t(640 - beam_width);
    // run_wave adds 2 * difficulty + 80 to its draw. The easiest game has a range of 104 and rows
    // 80..183, the hardest a range of 120 and rows 96..215.
    spawn_y_range = int16_t(120 - 2 * ease);

    clear_screen();
    init_mouse();
    // Level 1 before the status bar is drawn, so that it shows 1 and not 0 from the first wave.
    level = 1;
    draw_status_labels();
    draw_level();
    draw_score();
    draw_lives();
    draw_ground_band();

    while (level < 25) {
        // Undoes the narrower ship range and the barrier that a strike in the level before may
        // have left.
        mouse_xrange(ship_min_x, ship_max_x);
        barrier_up = 0;
        if (level > 1) bonus_screen();
        beam_width = int16_t(beam_width + 10);
        // run_wave takes remainders by both ranges, so they must still be above zero after 24
        // levels have each taken one off.
        grow_range_b = int16_t(grow_range_b - 1);
        grow_range_a = int16_t(grow_range_a - 1);
        machine::level_start(level);
        trace_event("level", {{"n", level}, {"lives", lives}, {"score", score}});

        const int32_t start_reading = clock_now();
        int32_t latest_reading = start_reading;
        // The time is tested between waves only, so a wave under way is finished even when the
        // level's time has run out.
        while (double(level_seconds) > clock_elapsed(latest_reading, start_reading)) {
            draw_lives();
            gx_intkey(&key_char, &key_aux);
            if (key_char == 27) game_over();
            run_wave();
            latest_reading = clock_now();
        }
        level = int16_t(level + 1);
    }
    game_over();
}

void init_mouse() {
    if (gx_mouseinit() < 0) {
        gx_setmode(saved_video_mode);
        gx_reset();
        machine::console_write("Sorry, mouse required for this program.\n");
        machine::exit_program(1);
    }
    gx_mouseptr(ship_pointer, 9, 16);
    gx_mousemove(320, ship_row);
    // Equal limits hold the pointer on the ship's row, leaving only its x free to move.
    mouse_yrange(ship_row, ship_row);
    mouse_xrange(ship_min_x, ship_max_x);
    gx_mousevis(1);
}

void power_on_program() {
    machine::power_on();
    reset_game_state();
    reset_play_state();
    gx_power_on();
    gx_world_power_on();
    graphlib::power_on();
    // Must be done before zalke_main runs, since Escape can call game_over from the first level
    // on.
    install_game_over(final_score_screen);
}

void start_program() {
    power_on_program();
    zalke_main();
}
