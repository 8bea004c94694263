// The tape's cost: a whole game recorded and replayed on the headless machine, and its size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "aimed_game.h"
#include "machine/answers.h"
#include "machine/headless/headless.h"
#include "machine/tape/format.h"
#include "shell/spine.h"

namespace {

// Times whole games on the headless machine with and without a tape. Both benchmarks share this
// one file in the working directory: each writes it before reading it and removes it at the end.
// The recording benchmark plays the same script plain and then recorded, and takes the difference
// as the cost of the tape. The replay benchmark records once before its timed loop, then plays
// that tape back in each iteration.
constexpr const char* tape_path = "tape_bench.ztape";

void configure(const std::string& text) {
    headless::parse_error error;
    headless::configure(*headless::parse_script(text, error));
    power_on_program();
}

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The wave steps a tape holds.
int64_t steps_on(const std::string& file) {
    machine::tape::tape_contents t;
    // read_tape returns an error when it refuses the file, and a refused tape counts as no steps.
    if (machine::tape::read_tape(file, t)) return 0;
    int64_t steps = 0;
    size_t pos = 0;
    machine::tape::record r;
    // decode moves pos on by itself, and the loop stops at the first result that is not a record.
    // A record can stand for several equal answers, so a step record with repeats of 40 adds 40.
    while (machine::tape::decode(t.body, pos, r) == machine::tape::decoded::record)
        if (r.what == machine::tape::channel::step) steps += int64_t(r.repeats);
    return steps;
}

// Covers script parsing and power-on as well as play. The plain and recorded runs both pay for
// those, so they drop out of the difference.
double seconds_of(void (*run)(const std::string&), const std::string& script) {
    const auto start = std::chrono::steady_clock::now();
    run(script);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void plain(const std::string& script) {
    configure(script);
    headless::run(start_program, false);
}

void recorded(const std::string& script) {
    configure(script);
    std::string error;
    // Recording starts after power-on and before the program runs, and finish_answers takes the
    // exit status once the run is over.
    machine::record_answers(tape_path, error);
    machine::finish_answers(headless::run(start_program, false));
}

// A whole game at each duration, recorded: its tape's size, and what recording adds per step.
void BM_RecordWholeGame(benchmark::State& state) {
    const std::string script = bench::aimed_game(int(state.range(0)));
    double plain_s = 0, recorded_s = 0;
    for (auto _ : state) {
        plain_s += seconds_of(plain, script);
        recorded_s += seconds_of(recorded, script);
    }
    const std::string tape = read_all(tape_path);
    const int64_t steps = steps_on(tape);
    state.counters["tape_bytes"] = double(tape.size());
    int levels = 0;
    for (const std::string& line : headless::trace_lines()) levels += line.find(" level ") != std::string::npos;
    state.counters["levels"] = levels;
    state.counters["steps"] = double(steps);
    // Extra seconds per game, spread over the steps of one tape. With 0.3 s extra over 3
    // iterations and 10000 steps, that is 0.1 s a game and 10000 ns a step.
    state.counters["record_ns_per_step"] =
        (recorded_s - plain_s) / double(state.iterations()) / double(steps) * 1e9;
    std::remove(tape_path);
}
BENCHMARK(BM_RecordWholeGame)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same game played back from its tape at full speed.
void BM_ReplayWholeGame(benchmark::State& state) {
    recorded(bench::aimed_game(int(state.range(0))));
    std::string error;
    int64_t virtual_us = 0;
    for (auto _ : state) {
        // Each replay starts from a newly configured machine with an empty script, so the keys and
        // clicks of the game come from the tape.
        configure("");
        machine::play_answers(tape_path, error);
        benchmark::DoNotOptimize(machine::finish_answers(headless::run(start_program, false)));
        virtual_us += headless::now_us();
    }
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(double(virtual_us) / 1e6, benchmark::Counter::kIsRate);
    std::remove(tape_path);
}
BENCHMARK(BM_ReplayWholeGame)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
