// The playing answers: each answer from a tape, each wait paced by the backend to the moment the
// recording noted, the files the tape's private copies. A tape that cannot give the game what it
// asks ends the program with status_bad_tape, its fault said on the error stream or kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "machine/answers.h"
#include "machine/tape/player.h"
#include "machine/tape/private_files.h"

namespace machine {

class playing_answers final : public answers {
public:
    explicit playing_answers(tape_faults faults) : faults_(faults) {}
    // Reads the tape at path; false with what is wrong with it.
    bool start(const std::string& path, std::string& error);
    // The viewer stopped the replay: the game's end is no fault of the tape's.
    void stop() { stopped_ = true; }
    int64_t time_us() const { return player_.time_us(); }
    void follow_growth() { player_.follow_growth(); }
    int64_t held_us() { return player_.held_us(); }
    std::string game_digest() const { return player_.game_digest(); }
    replay_outcome outcome() const { return {player_.tape_header(), first_clock_seconds_, fault_}; }
    std::map<std::string, std::string> files() const { return files_.left(); }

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
    // A replay works on the tape's private copy of the table: it holds no lock on the player's.
    lock_handle file_lock(const char*) override { return {}; }
    // Nothing to tell: the files are the tape's copies.
    void file_failure(const char*, const char*) override {}

    void level_start(int level) override;
    void catch_up_pointer() override;
    void exit_note(int, bool) override {}
    int finish(int status) override;

private:
    // The record of the next answer on channel c, the pointer's moves and idle waits before it
    // played on the way.
    const tape::record& take(tape::channel c);
    template <class T>
    T answer(tape::channel c);
    bool outcome(tape::channel c) { return take(c).values[0] != 0; }
    [[noreturn]] void fault(const std::string& what);
    // Says the fault or keeps it, as the program chose.
    void report(const std::string& what);
    void show_pointer(const tape::record& r);

    tape::player player_;
    tape::private_files files_;
    tape_faults faults_;
    std::optional<std::string> fault_;
    std::optional<int64_t> first_clock_seconds_;
    bool stopped_ = false;
};

}  // namespace machine
