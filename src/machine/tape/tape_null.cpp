// The tape of a build without one (the browser, which has no zlib here): every answer is live.
#include "machine/backend.h"
#include "machine/host/files.h"
#include "machine/tape/tape.h"

namespace machine::tape {

mode current() { return mode::off; }

bool start_recording(const std::string&, std::string& error) {
    error = "this build cannot record";
    return false;
}

bool start_replay(const std::string&, std::string& error) {
    error = "this build cannot replay";
    return false;
}

int finish(int status) { return status; }
void stop_watching() {}
void note_exit(int) {}

in_service::in_service() {}
in_service::~in_service() {}

namespace detail {
nesting::nesting() {}
nesting::~nesting() {}
void put(channel, const values&) {}
// Never reached: nothing replays in this build.
values take(channel) { exit_program(status_bad_tape); }
}  // namespace detail

bool open_display(std::string& reason) { return backend::display_open(reason); }
void before_wait(channel) {}
void after_wait(channel) {}
int64_t replay_time_us() { return 0; }
void pointer_seen() {}
void catch_up_pointer() {}
void observe(std::string_view) {}

file_handle file_open(const char* name, file_mode mode) { return host::file_open(name, mode); }
size_t file_read(file_handle f, void* bytes, size_t size) { return host::file_read(f, bytes, size); }
bool file_write(file_handle f, const void* bytes, size_t size) {
    return host::file_write(f, bytes, size);
}
bool file_replace(file_handle f, const void* bytes, size_t size) {
    return host::file_replace(f, bytes, size);
}
void file_close(file_handle f) { host::file_close(f); }

}  // namespace machine::tape
