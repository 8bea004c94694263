// Every answer the game receives from the machine, as one interface, and where the answers come
// from: the live machine, the live machine with a recorder writing each answer down, or a tape
// played back. A program chooses once, before the game runs; the services ask whichever was
// chosen, and nothing else knows which it is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "machine/tape/format.h"

namespace machine {

// The status a replay ends with when the tape cannot give the game what it asks.
inline constexpr int status_bad_tape = 4;

// --- chosen by a program, on a powered-on machine, before the game runs ----------------------
// The machine answers live until a program chooses otherwise.

// Answers live and writes a tape to path as the game plays, holding it locked; false with the
// reason when the file cannot be made, another recording holds it, or it holds something other
// than a tape.
bool record_answers(const std::string& path, std::string& error);
// Records as record_answers does, for a live game on a hall: the clock and date answered from the
// hall's clock at the opening (UTC seconds) on from now, the tape's stream made whole every
// piece_us of the game's time so that its pieces can be sent as they come.
bool record_live_answers(const std::string& path, int64_t hall_seconds, int64_t piece_us, std::string& error);
// How a replay's fault reaches its program: said on the error stream where it happens, as
// "tape PATH: WHAT", or kept for the program to report in its own words (replay_outcome).
enum class tape_faults { said, kept };
// Answers from the tape at path, the backend told that a viewer watches; false with what is
// wrong with the tape.
bool play_answers(const std::string& path, std::string& error, tape_faults faults = tape_faults::said);
// Called when the game has ended with status: a recording gets its end and is closed, a replay
// checks the game used the whole tape. The status the program exits with; the machine answers
// live again.
int finish_answers(int status);

// Called by a machine playing a replay when it stops it, for its viewer (a window, a page) or for
// an output of its own it cannot write: the game ends without a fault of the tape's.
void stop_watching();
// Called by a machine before it shows the screen other than by presenting it: a replay puts the
// pointer where the tape says it stood by now.
void catch_up_pointer();

// Called after play_answers when its tape is still being written (a live game's): the replay
// waits at the tape's end for more, while the backend says more will come.
void follow_growing_tape();
// The last replay's moment, in microseconds of its recording: where its last wait ended.
int64_t replay_time_us();
// The recording's time the replay's tape holds so far.
int64_t replay_held_us();
// The SHA-256 of the answers the last replay has given its game so far, in lowercase hex: the game
// itself, whatever the bytes of its tape (tape::game_digest).
std::string replay_game_digest();
// What the last replay came to, from the one read of its tape that it played: the tape's header,
// the game's first reading of its clock (seconds since 1970; none when it read none) and the fault
// that ended it (none when the tape gave the game all it asked).
struct replay_outcome {
    tape::header header;
    std::optional<int64_t> first_clock_seconds;
    std::optional<std::string> fault;
};
replay_outcome last_replay();
// Once a replay has ended: its copy of each file the game opened, by name, as the game left it; a
// file that does not exist is left out.
std::map<std::string, std::string> replay_files();

// --- the interface ----------------------------------------------------------------------------

// What a mouse driver's reset gives: AX (0 for no driver) and the buttons it reports.
struct driver_reset {
    int16_t ax, buttons;
};

// One answer for each question the game asks the machine, and the waits that pace it. The
// services call them; the backend has delivered what arrived before each input query.
class answers {
public:
    virtual ~answers() = default;

    virtual bool display_open(std::string& reason) = 0;
    virtual adapter_report adapter() = 0;
    virtual int64_t clock_seconds() = 0;
    virtual calendar_date clock_date() = 0;

    virtual bool mouse_installed() = 0;
    // buttons: what the caller's register held, which a missing driver leaves as it is.
    virtual driver_reset mouse_reset(int16_t buttons) = 0;
    virtual bool mouse_register_interface() = 0;
    // Called after each delivery of input, before the query it serves.
    virtual void input_delivered() = 0;
    virtual mouse_reading mouse_position() = 0;
    // button is 0, 1 or 2.
    virtual button_report mouse_presses(int16_t button) = 0;
    virtual button_report mouse_releases(int16_t button) = 0;
    virtual bool key_waiting() = 0;
    virtual keystroke key_read() = 0;
    virtual int console_key() = 0;

    virtual void step() = 0;
    virtual void hold(int32_t microseconds) = 0;
    virtual void idle() = 0;

    virtual file_handle file_open(const char* name, file_mode mode) = 0;
    virtual size_t file_read(file_handle f, void* bytes, size_t size) = 0;
    virtual bool file_write(file_handle f, const void* bytes, size_t size) = 0;
    virtual bool file_replace(file_handle f, const void* bytes, size_t size) = 0;
    virtual void file_close(file_handle f) = 0;
    virtual lock_handle file_lock(const char* name) = 0;
    virtual void file_failure(const char* what, const char* name) = 0;

    virtual void level_start(int level) = 0;
    virtual void catch_up_pointer() = 0;
    // The program ends with status; by_machine when the machine ended it while it answered or
    // waited (a closed window, a script run out), not the game.
    virtual void exit_note(int status, bool by_machine) = 0;
    // The game has ended with status: the status the program exits with.
    virtual int finish(int status) = 0;
};

}  // namespace machine
