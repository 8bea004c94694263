// The orderly shutdown and the way from play to the final score.
#include "core/quit.h"

#include "core/game_state.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/machine.h"

namespace {

void (*game_over_routine)() = nullptr;

}  // namespace

void quit_game() {
    gx_setmode(saved_video_mode);
    gx_reset();
    graphlib::set_mode(saved_graph_mode);
    graphlib::close();
    machine::exit_program(1);
}

void install_game_over(void (*routine)()) { game_over_routine = routine; }

void game_over() {
    // Without a shell there is no final screen to show: end as the shutdown does.
    if (game_over_routine) game_over_routine();
    quit_game();
}
