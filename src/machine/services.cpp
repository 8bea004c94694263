// The machine's services that give the game an answer or make it wait, each asked of the answers
// the program chose (answers/); the rest reach the backend or the devices (devices/pc.cpp) directly.
#include "machine/answers.h"
#include "machine/answers/chosen.h"
#include "machine/answers/live.h"
#include "machine/backend.h"
#include "machine/machine.h"
#include "machine/os/files.h"
#include "machine/devices/pc.h"

namespace machine {

namespace {

// Answering services under way: an exit within one is the machine's (a closed window, a script
// run out), not the game's.
int services_under_way = 0;

class in_service {
public:
    in_service() { ++services_under_way; }
    ~in_service() { --services_under_way; }
    in_service(const in_service&) = delete;
    in_service& operator=(const in_service&) = delete;
};

answers& asked() { return chosen_answers(); }

// The input that arrived goes into the devices before a query reads them.
void deliver_input() {
    backend::pump();
    asked().input_delivered();
}

button_report counted(int16_t button, bool presses) {
    const in_service service;
    deliver_input();
    if (button < 0 || button > 2) return {};
    const button_report r = presses ? asked().mouse_presses(button) : asked().mouse_releases(button);
    if (r.count == 0) backend::poll_missed();
    return r;
}

}  // namespace

bool display_open(std::string& reason) {
    const in_service service;
    return asked().display_open(reason);
}
void display_close() { backend::display_close(); }
adapter_report video_adapter() {
    const in_service service;
    return asked().adapter();
}

// The game keeps the seconds in a signed 32-bit number, which wraps as the original's did.
int32_t clock_seconds() {
    const in_service service;
    return int32_t(uint32_t(uint64_t(asked().clock_seconds())));
}
calendar_date clock_date() {
    const in_service service;
    return asked().clock_date();
}

bool mouse_installed() {
    const in_service service;
    return asked().mouse_installed();
}

int16_t mouse_reset(int16_t& buttons) {
    const in_service service;
    const driver_reset r = asked().mouse_reset(buttons);
    if (r.ax == 0) return 0;
    pc().mouse.reset();
    buttons = r.buttons;
    return r.ax;
}

bool mouse_register_interface() {
    const in_service service;
    return asked().mouse_register_interface();
}

mouse_reading mouse_position() {
    const in_service service;
    deliver_input();
    return asked().mouse_position();
}

button_report mouse_presses(int16_t button) { return counted(button, true); }
button_report mouse_releases(int16_t button) { return counted(button, false); }

bool key_waiting() {
    const in_service service;
    deliver_input();
    const bool waiting = asked().key_waiting();
    if (!waiting) backend::poll_missed();
    return waiting;
}

keystroke key_read() {
    const in_service service;
    return asked().key_read();
}

void pace_step() {
    const in_service service;
    asked().step();
}
void hold(int32_t microseconds) {
    const in_service service;
    asked().hold(microseconds);
}
void idle_wait() {
    const in_service service;
    asked().idle();
}

void console_write(std::string_view text) { backend::console_write(text); }
int console_read_key() {
    const in_service service;
    return asked().console_key();
}
void level_start(int level) { asked().level_start(level); }
void trace(std::string_view event_and_fields) { backend::trace(event_and_fields); }

file_handle file_open(const char* name, file_mode mode) { return asked().file_open(name, mode); }
size_t file_read(file_handle f, void* bytes, size_t size) { return asked().file_read(f, bytes, size); }
bool file_write(file_handle f, const void* bytes, size_t size) { return asked().file_write(f, bytes, size); }
bool file_replace(file_handle f, const void* bytes, size_t size) {
    return asked().file_replace(f, bytes, size);
}
void file_close(file_handle f) { asked().file_close(f); }
lock_handle file_lock(const char* name) { return asked().file_lock(name); }
void file_unlock(lock_handle lock) { os::file_unlock(lock); }
void report_file_failure(const char* what, const char* name) { asked().file_failure(what, name); }

void exit_program(int status) {
    asked().exit_note(status, services_under_way > 0);
    throw program_exit{status};
}

void power_on() {
    pc_power_on();
    os::files_power_on();
    live_power_on();
    backend::power_on();
}

}  // namespace machine
