// The headless machine: a virtual clock, scripted input and snapshots, for tests and zalke-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "machine/pace.h"

namespace headless {

enum class display_kind { ega, ega128k, mono, none };

struct event {
    enum class kind { key, move, press, snap, end };
    int64_t time_ms = 0;
    kind what = kind::end;
    machine::keystroke key{};
    int16_t x = 0;
    int button = 0;  // 0 left, 1 right
    std::string file;
};

struct script {
    int64_t start_epoch = 1767268800;  // 2026-01-01 12:00:00 UTC
    display_kind display = display_kind::ega;
    bool mouse = true;
    int32_t step_us = machine::step_us;  // a wave step's pace: longer ones play a slowed client
    std::vector<event> events;
};

inline constexpr int32_t largest_step_us = 1'000'000;

struct parse_error {
    int line = 0;
    std::string message;
};

// Reads a script; on a line that cannot be read, gives nothing and says which line and why.
std::optional<script> parse_script(std::string_view text, parse_error& error);

// Sets the machine up for a script: power-on state, virtual clock at 0, the script's devices.
void configure(const script& s);

// Runs a program on the configured machine until it exits; returns its status.
// With trace_to_stderr each game event is written as "t=MS EVENT ..." on standard error.
int run(void (*program)(), bool trace_to_stderr);

// Calls the observer (none: nullptr) at each moment a window would present the screen: every
// pace step, hold and idle wait, before its time passes.
void observe_presents(void (*observer)());

// The pace the run has kept so far, which a replay's pace is checked against: the wave steps
// paced, and the microseconds the steps' deadlines and the holds alone take, as if nothing else
// (a poll, a wait, a replayed tape's own time) moved the clock.
struct pace_count {
    int64_t steps = 0;
    int64_t us = 0;
};
pace_count paced();

// Calls the observer (none: nullptr) with each game event, as the trace has it, when it happens.
void observe_trace(void (*observer)(std::string_view event_and_fields));

// Writes the screens shown between the two moments of the run as an animated GIF at path, at the
// window's 4:3 or, native, at 640x350; false when the file cannot be made.
bool record_gif(const std::string& path, int64_t from_ms, int64_t to_ms, bool native = false);

// Writes the last screen shown before the run ends (at its last pace step, hold, idle wait or
// missed poll) as a snapshot at path.
void snap_last_screen(const std::string& path);

// What the run has left behind, for tests.
int64_t now_us();
const std::string& console_output();
const std::vector<std::string>& trace_lines();

// Writes / reads a 640x350 snapshot as a PNG in the 16 standard colours; false, with why, unless
// every byte reached the file.
bool write_snapshot(const std::string& path, const uint8_t* pixels, std::string& why);
// The run's status when a snapshot or the GIF cannot be written completely.
inline constexpr int status_snapshot_failed = 5;
bool read_snapshot(const std::string& path, std::vector<uint8_t>& pixels);

inline constexpr int64_t poll_cost_us = 1000;  // the virtual time a poll that finds nothing costs

}  // namespace headless
