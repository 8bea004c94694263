// The recording answers: the live ones, each written down on a tape as it is given, with the
// wall time at each wait and the pointer whenever it moves, so that a replay can keep the
// recorded pace and draw the pointer where it was.
#pragma once

#include <cstdint>
#include <string>

#include "machine/answers/live.h"
#include "machine/tape/recorder.h"

namespace machine {

class recording_answers final : public live_answers {
public:
    // Starts the tape at path; false with the reason when it cannot be.
    bool start(const std::string& path, std::string& error);
    // Makes the tape's stream whole every piece_us of the recording's time, so that a reader of
    // the growing file (a live game's sender) has it all up to a moment that recent.
    void sync_every(int64_t piece_us) { piece_us_ = piece_us; }

    bool display_open(std::string& reason) override;
    adapter_report adapter() override;
    int64_t clock_seconds() override;
    calendar_date clock_date() override;

    bool mouse_installed() override;
    driver_reset mouse_reset(int16_t buttons) override;
    bool mouse_register_interface() override;
    void input_delivered() override;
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
    bool file_write(file_handle f, const void* bytes, size_t size) override;
    bool file_replace(file_handle f, const void* bytes, size_t size) override;

    void level_start(int level) override;
    void exit_note(int status, bool by_machine) override;
    int finish(int status) override;

private:
    // The answer live gives, written down unless it was given inside another answer (the key
    // reads of a console read): the replay gives the outer answer without asking the inner ones.
    template <class T, class F>
    T written(tape::channel c, F live);
    // The wait on channel c has ended: its time since the previous note.
    void note_wait(tape::channel c);

    tape::recorder tape_;
    int depth_ = 0;  // answers being given
    int64_t last_note_us_ = 0;
    int64_t piece_us_ = 0, last_sync_us_ = 0;
    int16_t pointer_x_ = 0, pointer_y_ = 0;
};

}  // namespace machine
