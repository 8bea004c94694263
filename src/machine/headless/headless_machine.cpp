// The headless machine: every service of the emulated PC on a virtual clock and scripted input.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "machine/answers.h"
#include "machine/backend.h"
#include "machine/headless/gif.h"
#include "machine/headless/headless.h"
#include "machine/os/calendar.h"
#include "machine/pace.h"
#include "machine/devices/pc.h"
#include "machine/present/compose.h"
#include "machine/saturating.h"
#include "machine/tape/format.h"

namespace headless {

namespace {

struct machine_state {
    script config;
    size_t next_event = 0;
    int64_t now = 0;           // virtual microseconds since program start
    int64_t last_deadline = 0;
    bool display_is_open = false;
    bool tracing = false;
    pace_count pace;
    int64_t pace_deadline = 0;  // the last step's deadline on the pace's own clock
    std::string console;
    std::vector<std::string> trace;
};

machine_state state;
void (*present_observer)() = nullptr;
void (*trace_observer)(std::string_view) = nullptr;
gif_writer gif;  // kept apart from the state: the program's power-on must not drop it
// Where the last screen shown goes at the run's end (none: empty).
std::string last_screen_path;
// Snapshots and the GIF's frames are composed here: a frame is too large for a small stack (the
// browser build's is 64 KiB by default).
machine::frame snapped{};
machine::frame gif_screen{};

void show_to_gif() {
    if (!gif.is_open()) return;
    machine::compose_frame(machine::pc(), gif_screen);
    gif.screen(state.now, gif_screen);
}

// The screen as it stands before the clock moves on: what the player sees until then.
void show() {
    machine::screen_presented();
    show_to_gif();
}

// Each moment a window would present the screen: the observer's, and the GIF's frame.
void presenting() {
    if (present_observer) present_observer();
    show();
}

bool write_last_screen(std::string& why) {
    machine::mouse_driver shown_pointer;
    machine::last_presented(snapped, shown_pointer);
    machine::draw_pointer(shown_pointer, snapped);
    return write_snapshot(last_screen_path, snapped.data(), why);
}

int64_t event_us(const event& e) { return e.time_ms * 1000; }

void deliver(const event& e) {
    machine::pc_state& pc = machine::pc();
    switch (e.what) {
    case event::kind::key:
        pc.keyboard.push(e.key);
        break;
    case event::kind::move:
        pc.mouse.move_to(e.x, pc.mouse.y);
        break;
    case event::kind::press:
        pc.mouse.button_event(e.button, true);
        pc.mouse.button_event(e.button, false);
        break;
    case event::kind::snap: {
        machine::catch_up_pointer();
        machine::compose_frame(pc, snapped);
        std::string why;
        if (!write_snapshot(e.file, snapped.data(), why)) {
            std::cerr << "zalke-sim: cannot write snapshot " << machine::tape::printable(e.file) << ": " << why << "\n";
            // The run stops for the snapshot's sake: a replay's tape is not at fault.
            machine::stop_watching();
            machine::exit_program(status_snapshot_failed);
        }
        break;
    }
    case event::kind::end:
        machine::exit_program(3);
    }
}

bool events_left() { return state.next_event < state.config.events.size(); }

}  // namespace

void configure(const script& s) {
    state.config = s;
    machine::power_on();
}

int run(void (*program)(), bool trace_to_stderr) {
    state.tracing = trace_to_stderr;
    int status = machine::run_until_exit(program);
    if (gif.is_open()) {
        show_to_gif();
        if (!gif.close(state.now)) {
            std::cerr << "zalke-sim: the GIF could not be written\n";
            status = status_snapshot_failed;
        }
    }
    std::string why;
    if (!last_screen_path.empty() && !write_last_screen(why)) {
        std::cerr << "zalke-sim: cannot write snapshot " << machine::tape::printable(last_screen_path) << ": "
                  << why << "\n";
        status = status_snapshot_failed;
    }
    machine::trace("exit status=" + std::to_string(status));
    return status;
}

void snap_last_screen(const std::string& path) {
    last_screen_path = path;
    if (!path.empty()) machine::keep_presented_screen();
}

bool record_gif(const std::string& path, int64_t from_ms, int64_t to_ms, bool native) {
    return gif.open(path, from_ms * 1000, to_ms * 1000,
                    native ? gif_shape::native : gif_shape::four_by_three);
}

int64_t now_us() { return state.now; }

void observe_presents(void (*observer)()) { present_observer = observer; }

pace_count paced() { return state.pace; }

void observe_trace(void (*observer)(std::string_view)) { trace_observer = observer; }

const std::string& console_output() { return state.console; }
const std::vector<std::string>& trace_lines() { return state.trace; }

}  // namespace headless

namespace machine::backend {

using headless::state;

// The run starts again from the script's beginning, with the same script and tracing.
void power_on() {
    headless::script config = std::move(state.config);
    const bool tracing = state.tracing;
    state = headless::machine_state{};
    state.config = std::move(config);
    state.tracing = tracing;
    pc().mouse.installed = state.config.mouse;
}

void pump() {
    while (headless::events_left()) {
        const headless::event& e = state.config.events[state.next_event];
        if (headless::event_us(e) > state.now) break;
        ++state.next_event;
        headless::deliver(e);
    }
}

void poll_missed() {
    headless::show();
    state.now += headless::poll_cost_us;
}

bool display_open(std::string& reason) {
    if (state.config.display == headless::display_kind::none) {
        reason = "graphics hardware not detected";
        return false;
    }
    state.display_is_open = true;
    return true;
}

void display_close() { state.display_is_open = false; }

adapter_report adapter() {
    switch (state.config.display) {
    case headless::display_kind::ega128k:
        return {1, 9, 0};
    case headless::display_kind::mono:
        return {3, 0x0B, 0x02};
    case headless::display_kind::none:
        return {0x10, 0, 0};
    case headless::display_kind::ega:
        break;
    }
    return {3, 9, 0};
}

int64_t clock_seconds() { return state.config.start_epoch + state.now / 1'000'000; }

int64_t elapsed_us() { return state.now; }

// Scripts give the start as UTC, so the date is the UTC one wherever the simulator runs.
calendar_date clock_date() { return os::date_of(clock_seconds(), os::time_zone::utc); }

namespace {

// The step's present and its virtual time, on the game's pace and on the script's.
void step_clock() {
    headless::presenting();
    ++state.pace.steps;
    state.pace.us = std::max(saturating_add(state.pace_deadline, step_us), state.pace.us);
    state.pace_deadline = state.pace.us;
    state.last_deadline = std::max(saturating_add(state.last_deadline, state.config.step_us), state.now);
    state.now = state.last_deadline;
}

void hold_clock(int32_t microseconds) {
    headless::presenting();
    state.pace.us = saturating_add(state.pace.us, microseconds);
    state.now = saturating_add(state.now, microseconds);
}

// A replay keeps the pace of its own virtual clock, and catches up with a tape that was played
// more slowly (in a window) at each moment it noted.
void catch_up_with(int64_t tape_us) { state.now = std::max(state.now, tape_us); }

}  // namespace

void pace_step() {
    step_clock();
    backend::pump();
}

void hold(int32_t microseconds) {
    hold_clock(microseconds);
    backend::pump();
}

void idle_wait() {
    headless::presenting();
    if (!headless::events_left()) exit_program(3);
    state.now = std::max(state.now, headless::event_us(state.config.events[state.next_event]));
    backend::pump();
}

void watch_replay() {}

void replay_step(int64_t tape_us) {
    step_clock();
    catch_up_with(tape_us);
    state.last_deadline = state.now;
    backend::pump();
}

void replay_hold(int32_t microseconds, int64_t tape_us) {
    hold_clock(microseconds);
    catch_up_with(tape_us);
    backend::pump();
}

// The simulator replays as fast as it goes: no level is run ahead to.
void replay_level(int, int64_t) {}
// The simulator replays whole tapes only.
bool replay_more(int64_t) { return false; }

void replay_idle(int64_t tape_us) {
    headless::presenting();
    catch_up_with(tape_us);
    backend::pump();
}

void console_write(std::string_view text) {
    state.console += text;
    std::cout << text << std::flush;
}

int console_read_key() {
    if (state.display_is_open) return console_key_from_keyboard();
    // Without a display the console is the script's keys; at their end, the end of input.
    for (;;) {
        if (pc().keyboard.pending_scan >= 0 || !pc().keyboard.empty())
            return console_key_from_keyboard();
        while (headless::events_left() &&
               state.config.events[state.next_event].what != headless::event::kind::key) {
            idle_wait();
        }
        if (!headless::events_left()) return -1;
        idle_wait();
    }
}

void trace(std::string_view event_and_fields) {
    std::string line = "t=" + std::to_string(state.now / 1000) + " ";
    line += event_and_fields;
    if (state.tracing) std::cerr << line << "\n";
    if (headless::trace_observer) headless::trace_observer(event_and_fields);
    state.trace.push_back(std::move(line));
}

}  // namespace machine::backend
