// The machine's services as the game calls them, over the linked backend and the host's files,
// each answer passing through the tape.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "machine/answers.h"
#include "machine/backend.h"
#include "machine/os/files.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "machine/tape/tape.h"

namespace machine {

namespace {

constexpr char program_name[] = "zalke";

// The files whose failure the player has been told of in this run.
std::set<std::string> reported_files;

// The name as a full path, which says where the file is whatever directory the game ran in.
std::string full_path(const char* name) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    if (error) return name;
    const std::u8string text = path.lexically_normal().u8string();
    return {text.begin(), text.end()};
}

}  // namespace

bool display_open(std::string& reason) {
    const tape::in_service service;
    return tape::open_display(reason);
}
void display_close() { backend::display_close(); }
adapter_report video_adapter() {
    return tape::ask<adapter_report>(tape::channel::adapter, [] { return backend::adapter(); });
}

// The game keeps the seconds in a signed 32-bit number, which wraps as the original's did.
int32_t clock_seconds() {
    const int64_t s = tape::ask<int64_t>(tape::channel::clock_seconds,
                                         [] { return backend::clock_seconds(); });
    return int32_t(uint32_t(uint64_t(s)));
}
calendar_date clock_date() {
    return tape::ask<calendar_date>(tape::channel::clock_date, [] { return backend::clock_date(); });
}

void pace_step() {
    const tape::in_service service;
    tape::before_wait(tape::channel::step);
    if (tape::replaying())
        backend::replay_step(tape::replay_time_us());
    else
        backend::pace_step();
    tape::after_wait(tape::channel::step);
}
void hold(int32_t microseconds) {
    const tape::in_service service;
    tape::before_wait(tape::channel::hold);
    if (tape::replaying())
        backend::replay_hold(microseconds, tape::replay_time_us());
    else
        backend::hold(microseconds);
    tape::after_wait(tape::channel::hold);
}
void idle_wait() {
    const tape::in_service service;
    tape::before_wait(tape::channel::idle);
    if (tape::replaying())
        backend::replay_idle(tape::replay_time_us());
    else
        backend::idle_wait();
    tape::after_wait(tape::channel::idle);
}

void console_write(std::string_view text) { backend::console_write(text); }
int console_read_key() {
    return tape::ask<int>(tape::channel::console_key, [] { return backend::console_read_key(); });
}
void level_start(int level) { tape::level_start(level); }
void trace(std::string_view event_and_fields) { backend::trace(event_and_fields); }

file_handle file_open(const char* name, file_mode mode) {
    if (tape::current() != tape::mode::off) return tape::file_open(name, mode);
    return os::file_open(name, mode);
}
size_t file_read(file_handle f, void* bytes, size_t size) {
    if (tape::current() != tape::mode::off) return tape::file_read(f, bytes, size);
    return os::file_read(f, bytes, size);
}
bool file_write(file_handle f, const void* bytes, size_t size) {
    if (tape::current() != tape::mode::off) return tape::file_write(f, bytes, size);
    return os::file_write(f, bytes, size);
}
bool file_replace(file_handle f, const void* bytes, size_t size) {
    if (tape::current() != tape::mode::off) return tape::file_replace(f, bytes, size);
    return os::file_replace(f, bytes, size);
}
void file_close(file_handle f) {
    if (tape::current() != tape::mode::off) return tape::file_close(f);
    os::file_close(f);
}
// A replay works on the tape's private copy of the table: it holds no lock on the player's.
lock_handle file_lock(const char* name) {
    if (tape::replaying()) return {};
    return os::file_lock(name);
}
void file_unlock(lock_handle lock) { os::file_unlock(lock); }

void report_file_failure(const char* what, const char* name) {
    if (tape::replaying() || !reported_files.insert(name).second) return;
    std::fprintf(stderr, "%s: %s %s: %s\n", program_name, what, full_path(name).c_str(),
                 os::file_failure().c_str());
}

void stop_watching() { tape::stop_watching(); }
void catch_up_pointer() { tape::catch_up_pointer(); }

void exit_program(int status) {
    tape::note_exit(status);
    throw program_exit{status};
}

void power_on() {
    pc_power_on();
    os::files_power_on();
    reported_files.clear();
    backend::power_on();
}

}  // namespace machine
