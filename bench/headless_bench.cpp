// The headless machine's speed: a whole game of 24 levels on the virtual clock.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/game_state.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "aimed_game.h"
#include "machine/headless/headless.h"
#include "shell/spine.h"

namespace {

// Plays one scripted game from power-on to exit, and the benchmark then reads the machine's clock
// and trace to see how far that game got. The counters report virtual seconds played per second
// measured, and the levels found in the trace.
int run(const std::string& text) {
    headless::parse_error error;
    const auto script = headless::parse_script(text, error);
    headless::configure(*script);
    power_on_program();
    return headless::run(start_program, false);
}

void BM_FullHeadlessGame(benchmark::State& state) {
    const std::string script = bench::aimed_game(int(state.range(0)));
    int64_t virtual_us = 0;
    int levels = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(script));
        virtual_us += headless::now_us();
        // Cleared for each run, so the counter shows the levels of the last game instead of a sum.
        // virtual_us does add up, because its rate is divided by the time of all iterations.
        levels = 0;
        for (const std::string& line : headless::trace_lines())
            levels += line.find(" level ") != std::string::npos;
    }
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(double(virtual_us) / 1e6, benchmark::Counter::kIsRate);
    state.counters["levels"] = levels;
}
BENCHMARK(BM_FullHeadlessGame)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
