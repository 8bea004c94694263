// The headless machine's speed: a whole scripted game of 24 levels on the virtual clock.
#include <benchmark/benchmark.h>

#include <string>

#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "play/play_state.h"
#include "shell/game_state.h"
#include "shell/spine.h"

namespace {

// Title, duration and difficulty keys, the two right clicks, one click on each bonus screen, and
// keys for the final screens: a full game without a shot.
std::string full_game_script(int duration_key) {
    std::string s = "100 key Space\n200 key " + std::to_string(duration_key) + "\n300 key 5\n" +
                    "400 press right\n500 press right\n";
    const int level_ms = ((duration_key - 1) * 5 + 21) * 1000;
    for (int i = 1; i <= 24; ++i) s += std::to_string(500 + i * level_ms) + " press right\n";
    s += std::to_string(600 + 25 * level_ms) + " key Space\n";
    s += std::to_string(700 + 25 * level_ms) + " key Space\n";
    return s;
}

void BM_FullHeadlessGame(benchmark::State& state) {
    headless::parse_error error;
    const auto script = headless::parse_script(full_game_script(int(state.range(0))), error);
    int64_t virtual_us = 0;
    for (auto _ : state) {
        headless::configure(*script);
        reset_game_state();
        reset_play_state();
        gx_power_on();
        graphlib::power_on();
        benchmark::DoNotOptimize(headless::run(start_program, false));
        virtual_us += headless::now_us();
    }
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(double(virtual_us) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullHeadlessGame)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
