// The cost of a wave step at level 24, with both shields and the bomber, against the pace.
#include <benchmark/benchmark.h>

#include "core/game_state.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/pace.h"
#include "play/play_state.h"
#include "play/wave.h"
#include "shell/spine.h"

namespace {

// Whole waves on the headless machine, whose pace costs no CPU: the time per step is the work.
void BM_WaveStepAtLevel24(benchmark::State& state) {
    headless::configure({});
    power_on_program();
    gx_setmode(16);
    gx_mouseinit();
    gx_mouseptr(ship_pointer, 9, 16);
    gx_mousevis(1);
    difficulty = 8;
    level = 24;
    beam_width = 290;
    grow_range_a = 6;
    grow_range_b = 1;
    spawn_x_range = 590;
    spawn_y_range = 120;
    shield_b_active = 1;
    bomber_x = 711;
    bomber_y = 219;
    bomb_x = 647;
    bomb_cross_x = 315;
    int64_t steps = 0;
    for (auto _ : state) {
        run_wave();
        steps += 2 * (enemy_steps - 1);
        lives = 10;
    }
    state.counters["step_time"] =
        benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
    state.counters["steps"] = double(steps);
    state.counters["pace_us"] = double(machine::step_us);
}
BENCHMARK(BM_WaveStepAtLevel24)->Unit(benchmark::kMicrosecond);

}  // namespace
