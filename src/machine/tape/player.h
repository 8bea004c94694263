// The tape's player: reads a whole tape, then gives its records one by one in the order the game
// asks for them, keeping the recording's clock. It only reads: what a record means for the
// machine, and what a fault does to the program, is its caller's to decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/tape/format.h"

namespace machine::tape {

// A replay that reaches the end of its tape ends with the game's own status, whatever the tape
// says its recording ended with.
inline constexpr int replay_status = 1;

class player {
public:
    // Reads the tape at path whole; false with what is wrong with it.
    bool open(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }
    const header& tape_header() const { return tape_.head; }

    // What the tape holds next on the way to an answer on channel c. The pointer's moves and the
    // idle waits made within a service come before its answer, and are given on the way: a folded
    // run of them at once. A run its machine ended (its script ran out, its window was closed)
    // ends here; anything else is a fault.
    // more: a tape that grows (follow_growth) has been played to its end so far.
    enum class next { answer, pointer, idle, machine_end, fault, more };
    next advance(channel c);
    // The record advance found: the answer, or the pointer's move.
    const record& head() const { return head_; }
    // The pointer's move the tape holds next, taken; false when the next record is none.
    bool take_pointer();

    // A tape still being written, a live game's as its pieces arrive: its end so far asks for
    // more instead of being the end of a recording cut short. Until stop_growth.
    void follow_growth() { growing_ = true; }
    void stop_growth() { growing_ = false; }
    // Reads the tape at its path again, the bytes it had followed by those that came since; false
    // with what is wrong when it is no longer the tape it was.
    bool grow(std::string& error);
    // The recording's time the tape holds so far: its time notes and idle waits.
    int64_t held_us();

    // The digest of the answers given so far.
    std::string game_digest() const { return game_.hex(); }

    // Where the replay stands, in microseconds of the recording: the end of the last wait taken.
    int64_t time_us() const { return time_us_; }
    // Whether a viewer should have a turn now: true once in so many answers given without a wait.
    bool viewer_turn_due();
    // The level the game has reached, which the messages name.
    void level_start(int level) { level_ = level; }

    bool failed() const { return failed_; }
    // What is wrong, once advance gave a fault or fail was called.
    const std::string& fault() const { return fault_; }
    // Marks the replay failed with what, said where the tape stands, and returns it.
    const std::string& fail(const std::string& what);
    // "at level N, S s into the game".
    std::string where() const;
    // Whether the game, ended with status, used the whole tape as its recording did; what is
    // wrong when it did not.
    std::optional<std::string> ending_fault(int status);

private:
    bool load_head();
    void ran_out();
    std::string made_by() const;

    std::string path_;
    tape_contents tape_;
    size_t pos_ = 0;
    record head_;
    tape::game_digest game_;
    uint64_t left_ = 0;  // repeats of head not yet taken
    int64_t time_us_ = 0;
    int answers_since_turn_ = 0;
    int level_ = 0;
    bool failed_ = false;
    std::string fault_;
    bool growing_ = false;
    size_t held_pos_ = 0;  // the body's records counted into held_us_ end here
    int64_t held_us_ = 0;
};

}  // namespace machine::tape
