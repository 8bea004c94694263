// The live answers.
#include "machine/answers/live.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "machine/backend.h"
#include "machine/os/calendar.h"
#include "machine/os/files.h"
#include "machine/devices/pc.h"
#include "machine/tape/format.h"

namespace machine {

namespace {

// Answers from the emulated devices, the backend and the player's files, mostly by passing the
// question on. What it adds is a clock that can run on from a hall's time and stays within the
// range a tape can hold, button counts that a query empties, and one message for each failing file
// name. The methods are virtual and a recorder calls them for its own answers, so a call from one
// to another here may land in the recorder.
constexpr char program_name[] = "zalke";

// The files whose failure the player has been told of in this run.
std::set<std::string> reported_files;

// The name as a full path, which says where the file is whatever directory the game ran in.
std::string full_path(const char* name) {
    // With an error code given, absolute reports failure there instead of throwing, and the bare
    // name then serves for the message.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    if (error) return name;
    // u8string gives UTF-8 whatever the platform's own path encoding; its units are then copied
    // one by one into a plain string.
    const std::u8string text = path.lexically_normal().u8string();
    return {text.begin(), text.end()};
}

// A button's count since the last query, which the query takes.
button_report take_count(button_report& counted) {
    const button_report r = counted;
    counted = {};
    // A count of zero gives a blank report, so nothing else the entry held reaches the caller.
    return r.count == 0 ? button_report{} : r;
}

}  // namespace

void live_power_on() { reported_files.clear(); }

bool live_answers::display_open(std::string& reason) { return backend::display_open(reason); }
adapter_report live_answers::adapter() { return backend::adapter(); }
// The PC's clock keeps only its own years: a host's clock outside them reads as their nearest end,
// as a tape can hold no other.
int64_t live_answers::clock_seconds() {
    // Whole seconds of running time are added to the hall's: given 1000 and asked 2,500,000 us
    // later, it reads 1002.
    const int64_t now = hall_seconds_ ? *hall_seconds_ + (backend::elapsed_us() - hall_elapsed_us_) / 1'000'000
                                      : backend::clock_seconds();
    return std::clamp(now, tape::earliest_clock_seconds(), tape::latest_clock_seconds());
}
calendar_date live_answers::clock_date() {
    // Goes through clock_seconds so that the date comes from the same clamped time the clock
    // gives.
    if (hall_seconds_) return tape::clock_date_within(os::date_of(clock_seconds(), os::time_zone::utc));
    return tape::clock_date_within(backend::clock_date());
}

void live_answers::clock_from(int64_t hall_seconds) {
    hall_seconds_ = hall_seconds;
    // The base that clock_seconds subtracts; it must be taken together with the hall's seconds, or
    // the clock would start ahead or behind.
    hall_elapsed_us_ = backend::elapsed_us();
}

bool live_answers::mouse_installed() { return pc().mouse.installed; }

driver_reset live_answers::mouse_reset(int16_t buttons) {
    const mouse_driver& m = pc().mouse;
    return m.installed ? driver_reset{-1, m.buttons_fitted} : driver_reset{0, buttons};
}

bool live_answers::mouse_register_interface() { return pc().mouse.installed; }

mouse_reading live_answers::mouse_position() {
    const mouse_driver& m = pc().mouse;
    return {m.x, m.y, m.button_state};
}

button_report live_answers::mouse_presses(int16_t button) {
    return take_count(pc().mouse.presses[size_t(button)]);
}

button_report live_answers::mouse_releases(int16_t button) {
    return take_count(pc().mouse.releases[size_t(button)]);
}

bool live_answers::key_waiting() { return !pc().keyboard.empty(); }

keystroke live_answers::key_read() {
    for (;;) {
        // Input is delivered and the buffer tried before any wait, so a key that is already there
        // returns at once. input_delivered comes between the two so that a recorder can note a
        // pointer move ahead of the key.
        backend::pump();
        input_delivered();
        if (!pc().keyboard.empty()) return pc().keyboard.pop();
        idle_wait();
    }
}

int live_answers::console_key() { return backend::console_read_key(); }

void live_answers::step() { backend::pace_step(); }
void live_answers::hold(int32_t microseconds) { backend::hold(microseconds); }
void live_answers::idle() { backend::idle_wait(); }

file_handle live_answers::file_open(const char* name, file_mode mode) { return os::file_open(name, mode); }
size_t live_answers::file_read(file_handle f, void* bytes, size_t size) { return os::file_read(f, bytes, size); }
bool live_answers::file_write(file_handle f, const void* bytes, size_t size) {
    return os::file_write(f, bytes, size);
}
bool live_answers::file_replace(file_handle f, const void* bytes, size_t size) {
    return os::file_replace(f, bytes, size);
}
void live_answers::file_close(file_handle f) { os::file_close(f); }
lock_handle live_answers::file_lock(const char* name) { return os::file_lock(name); }

void live_answers::file_failure(const char* what, const char* name) {
    // insert tells whether the name is new, so a file that keeps failing is told of once a run.
    // Names are compared as the game gave them, not as full paths.
    if (!reported_files.insert(name).second) return;
    std::fprintf(stderr, "%s: %s %s: %s\n", program_name, what, full_path(name).c_str(),
                 os::file_failure().c_str());
}

}  // namespace machine
