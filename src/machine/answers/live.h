// The live answers: the emulated devices as the backend's input left them, the backend's clock,
// adapter, console and waits, and the player's files.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/answers.h"

namespace machine {

class live_answers : public answers {
public:
    // The clock and date answered from a hall's clock (UTC seconds) on from now, on the machine's
    // own running time, so that no clock setting or time zone of the computer chooses them.
    void clock_from(int64_t hall_seconds);

    bool display_open(std::string& reason) override;
    adapter_report adapter() override;
    int64_t clock_seconds() override;
    calendar_date clock_date() override;

    bool mouse_installed() override;
    driver_reset mouse_reset(int16_t buttons) override;
    bool mouse_register_interface() override;
    void input_delivered() override {}
    mouse_reading mouse_position() override;
    button_report mouse_presses(int16_t button) override;
    button_report mouse_releases(int16_t button) override;
    bool key_waiting() override;
    keystroke key_read() override;
    int console_key() override;

    void step() override;
    void hold(int32_t microseconds) override;
    void idle() override;

    file_handle file_open(const char* name, file_mode mode) override;
    size_t file_read(file_handle f, void* bytes, size_t size) override;
    bool file_write(file_handle f, const void* bytes, size_t size) override;
    bool file_replace(file_handle f, const void* bytes, size_t size) override;
    void file_close(file_handle f) override;
    lock_handle file_lock(const char* name) override;
    void file_failure(const char* what, const char* name) override;

    void level_start(int) override {}
    void catch_up_pointer() override {}
    void exit_note(int, bool) override {}
    int finish(int status) override { return status; }

private:
    std::optional<int64_t> hall_seconds_;
    int64_t hall_elapsed_us_ = 0;  // the machine's running time when the hall's clock was given
};

// Called by the machine's power-on: no file's failure has been told of yet.
void live_power_on();

}  // namespace machine
