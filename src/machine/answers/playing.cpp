// The playing answers.
#include "machine/answers/playing.h"

#include <cstdio>

#include "machine/answers/packing.h"
#include "machine/backend.h"
#include "machine/devices/pc.h"

namespace machine {

using tape::channel;

// Answers the game from a tape. Nearly every question goes through take, which advances the player
// to the next record on that question's channel and plays the pointer moves and idle waits it
// meets on the way; the waits then hand the player's moment to the backend for pacing. Files
// become private copies on first opening, and reads and writes work on those. start must have
// succeeded before anything is asked, and a fault leaves through exit_program instead of returning
// to the game.
bool playing_answers::start(const std::string& path, std::string& error) {
    return player_.open(path, error);
}

void playing_answers::report(const std::string& what) {
    // Kept in both modes, since outcome hands it on; faults_ decides only whether it is printed as
    // well.
    fault_ = what;
    if (faults_ == tape_faults::said)
        std::fprintf(stderr, "tape %s: %s\n", tape::printable(player_.path()).c_str(), what.c_str());
}

void playing_answers::fault(const std::string& what) {
    report(what);
    exit_program(status_bad_tape);
}

void playing_answers::show_pointer(const tape::record& r) {
    // Moves only the emulated driver's pointer. What the game is told of the mouse comes from the
    // mouse_position records.
    pc().mouse.x = int16_t(r.values[0]);
    pc().mouse.y = int16_t(r.values[1]);
}

const tape::record& playing_answers::take(channel c) {
    // Once the tape has failed, any further question ends the program again with the same status,
    // without a second report.
    if (player_.failed()) exit_program(status_bad_tape);
    // The window or the page sees to the viewer's keys now and then, also while the tape answers
    // without a wait.
    if (player_.viewer_turn_due()) backend::pump();
    for (;;) {
        // Only an answer leaves the loop by returning. With a pointer move and an idle wait ahead
        // of the answer, it goes round three times. The machine_end and fault cases have no break
        // because exit_program and fault do not return.
        switch (player_.advance(c)) {
            case tape::player::next::answer: return player_.head();
            case tape::player::next::pointer: show_pointer(player_.head()); break;
            case tape::player::next::idle: backend::replay_idle(player_.time_us()); break;
            // The recorded run was ended here by its machine: this one ends there too, as a game does.
            case tape::player::next::machine_end: exit_program(tape::replay_status);
            case tape::player::next::fault: fault(player_.fault());
            // The tape is played to its end so far: wait for more, or end as a recording cut short.
            case tape::player::next::more: {
                std::string error;
                const bool more_to_come = backend::replay_more(player_.time_us());
                // The tape as it stands now: its last bytes may have come with the word that no
                // more will.
                if (!player_.grow(error)) fault(error);
                // Stopped only after that last read; the loop then asks the player again, over the
                // tape as it finally stands.
                if (!more_to_come) player_.stop_growth();
                break;
            }
        }
    }
}

// Each channel must be read here as the same type the recorder packed for it: the two sides meet
// only in the record's values.
template <class T>
T playing_answers::answer(channel c) {
    T v{};
    tape::unpack(take(c).values, v);
    return v;
}

bool playing_answers::display_open(std::string& reason) {
    const tape::record& r = take(channel::display_open);
    // A recorded failure is given back without trying the real display.
    if (r.values[0] == 0) {
        reason = tape::printable(r.text);
        return false;
    }
    std::string why;
    // The recorded game had a display, so this replay needs a real one. Failing to get it is no
    // fault of the tape's: stopped_ makes finish skip its check of the tape's end.
    if (!backend::display_open(why)) {
        std::fprintf(stderr, "tape %s: cannot show the replay: %s\n", tape::printable(player_.path()).c_str(),
                     why.c_str());
        stopped_ = true;
        exit_program(1);
    }
    return true;
}

adapter_report playing_answers::adapter() { return answer<adapter_report>(channel::adapter); }
int64_t playing_answers::clock_seconds() {
    const auto seconds = answer<int64_t>(channel::clock_seconds);
    // Only the first reading is kept, for outcome; later ones just pass through.
    if (!first_clock_seconds_) first_clock_seconds_ = seconds;
    return seconds;
}
calendar_date playing_answers::clock_date() { return answer<calendar_date>(channel::clock_date); }

bool playing_answers::mouse_installed() { return answer<bool>(channel::mouse_installed); }
driver_reset playing_answers::mouse_reset(int16_t) { return answer<driver_reset>(channel::mouse_reset); }
bool playing_answers::mouse_register_interface() { return answer<bool>(channel::mouse_register_interface); }
mouse_reading playing_answers::mouse_position() { return answer<mouse_reading>(channel::mouse_position); }
// The button asked for is not compared with the tape, as the record holds only the report that was
// given.
button_report playing_answers::mouse_presses(int16_t) { return answer<button_report>(channel::mouse_presses); }
button_report playing_answers::mouse_releases(int16_t) { return answer<button_report>(channel::mouse_releases); }
bool playing_answers::key_waiting() { return answer<bool>(channel::key_waiting); }
keystroke playing_answers::key_read() { return answer<keystroke>(channel::key_read); }
int playing_answers::console_key() { return answer<int>(channel::console_key); }

void playing_answers::step() {
    // Taken first, since this moves the player to the wait's end, and time_us must give that
    // moment to the backend.
    take(channel::step);
    backend::replay_step(player_.time_us());
}

void playing_answers::hold(int32_t microseconds) {
    take(channel::hold);
    backend::replay_hold(microseconds, player_.time_us());
}

void playing_answers::level_start(int level) {
    player_.level_start(level);
    backend::replay_level(level, player_.time_us());
}

void playing_answers::idle() {
    take(channel::idle);
    backend::replay_idle(player_.time_us());
}

file_handle playing_answers::file_open(const char* name, file_mode mode) {
    // Contents come from the tape only for a name not yet known; a later opening finds the copy as
    // the game's own writes left it.
    if (!files_.knows(name)) {
        const tape::record& r = take(channel::file_contents);
        // Another name here means the game has left the recorded course, so the contents must not
        // be learned under the wrong name.
        if (r.text != name)
            fault(player_.fail("the game opens " + tape::printable(name) + " where the tape holds " +
                               tape::printable(r.text) + ", " + player_.where()));
        files_.learn(name, r.values[0] != 0, r.bytes);
    }
    // The recorded result decides: where the opening failed then, it fails now, even though a copy
    // is at hand.
    if (!outcome(channel::file_open)) return {};
    const file_handle f = files_.open(name, mode);
    if (!f)
        fault(player_.fail("the tape opens " + tape::printable(name) + " where its copy cannot be, " +
                           player_.where()));
    return f;
}

size_t playing_answers::file_read(file_handle f, void* bytes, size_t size) {
    // Takes no record: the learned contents and the replayed writes already settle what a read
    // gives.
    return files_.read(f, bytes, size);
}

bool playing_answers::file_write(file_handle f, const void* bytes, size_t size) {
    // The copy changes only where the recorded write succeeded, so later reads match what the
    // recorded game could find.
    if (!outcome(channel::file_write)) return false;
    files_.write(f, bytes, size);
    return true;
}

bool playing_answers::file_replace(file_handle f, const void* bytes, size_t size) {
    if (!outcome(channel::file_replace)) return false;
    files_.replace(f, bytes, size);
    return true;
}

void playing_answers::file_close(file_handle f) { files_.close(f); }

void playing_answers::catch_up_pointer() {
    if (player_.failed()) return;
    while (player_.take_pointer()) show_pointer(player_.head());
}

int playing_answers::finish(int status) {
    // A failed tape has already been reported, and a stopped replay naturally leaves tape unused,
    // so neither is checked for a proper ending.
    if (player_.failed() || stopped_) return status;
    if (const auto wrong = player_.ending_fault(status)) {
        report(*wrong);
        return status_bad_tape;
    }
    return status;
}

}  // namespace machine
