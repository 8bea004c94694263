// Benchmarks of the drawing primitives the game leans on: screen clear, lines, rings, beam fill.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/machine.h"
#include "shell/spine.h"

namespace {

void screen_up() {
    headless::configure(headless::script{});
    power_on_program();
    gx_setmode(16);
    gx_setcolor(9);
}

void BM_FillRectFullScreen(benchmark::State& state) {
    screen_up();
    for (auto _ : state) {
        gx_fillrect(0, 640, 0, 350);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillRectFullScreen);

void BM_MemsetFullScreen(benchmark::State& state) {
    screen_up();
    for (auto _ : state) {
        std::memset(machine::display_area(0, 0, machine::screen_width - 1, machine::screen_height - 1), 9, machine::screen_width * machine::screen_height);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemsetFullScreen);

void BM_LineDiagonal(benchmark::State& state) {
    screen_up();
    for (auto _ : state) {
        gx_moveto(0, 0);
        gx_lineto(639, 349);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LineDiagonal);

// An enemy's largest ring: horizontal radius 2n with n = 2 + 36 + 31 steps.
void BM_EllipseLargestRing(benchmark::State& state) {
    constexpr int16_t n = 2 + 36 + 31;
    screen_up();
    gx_moveto(320, 150);
    for (auto _ : state) {
        gx_ellipse(2 * n, n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EllipseLargestRing);

// The widest open beam: from the enemy's centre down to 290 pixels across at the ship's row.
void BM_FillBeam(benchmark::State& state) {
    constexpr int16_t x = 320, y = 80, h = 145, ground = 315;
    const int16_t beam[] = {x,     y,      int16_t(x + h), ground, int16_t(x + h), ground,
                            int16_t(x + h), ground, int16_t(x - h), ground, int16_t(x - h), ground,
                            int16_t(x - h), ground, x,     y};
    screen_up();
    graphlib::set_color(12);
    graphlib::set_fill_solid(12);
    for (auto _ : state) {
        graphlib::fill_polygon(8, beam);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillBeam);

}  // namespace

BENCHMARK_MAIN();
