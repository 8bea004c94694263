// The machine's services as the game calls them, over the linked backend and the host's files.
#include "machine/backend.h"
#include "machine/host/files.h"
#include "machine/machine.h"
#include "machine/pc.h"

namespace machine {

bool display_open(std::string& reason) { return backend::display_open(reason); }
void display_close() { backend::display_close(); }
adapter_report video_adapter() { return backend::adapter(); }

// The game keeps the seconds in a signed 32-bit number, which wraps as the original's did.
int32_t clock_seconds() { return int32_t(uint32_t(uint64_t(backend::clock_seconds()))); }
calendar_date clock_date() { return backend::clock_date(); }

void pace_step() { backend::pace_step(); }
void hold(int32_t microseconds) { backend::hold(microseconds); }
void idle_wait() { backend::idle_wait(); }

void console_write(std::string_view text) { backend::console_write(text); }
int console_read_key() { return backend::console_read_key(); }
void trace(std::string_view event_and_fields) { backend::trace(event_and_fields); }

file_handle file_open(const char* name, file_mode mode) { return host::file_open(name, mode); }
size_t file_read(file_handle f, void* bytes, size_t size) { return host::file_read(f, bytes, size); }
bool file_write(file_handle f, const void* bytes, size_t size) {
    return host::file_write(f, bytes, size);
}
bool file_replace(file_handle f, const void* bytes, size_t size) {
    return host::file_replace(f, bytes, size);
}
void file_close(file_handle f) { host::file_close(f); }
lock_handle file_lock(const char* name) { return host::file_lock(name); }
void file_unlock(lock_handle lock) { host::file_unlock(lock); }

void exit_program(int status) { throw program_exit{status}; }

void power_on() {
    pc_power_on();
    host::files_power_on();
    backend::power_on();
}

}  // namespace machine
