// The tape's player.
#include "machine/tape/player.h"

#include <cstdio>

#include "machine/os/files.h"
#include "machine/saturating.h"

namespace machine::tape {

namespace {

// Plays a tape held whole in memory. open reads and parses the file, load_head decodes one record
// at a time into head_, and advance matches that record against the channel the game asks on.
// left_ counts the repeats of head_ still to be given, so taking a record means lowering left_,
// and the next one is decoded only at zero. Time notes and skipped idle waits move time_us_, while
// other answers go into the digest. A growing tape gets its longer body from grow, and the replay
// goes on from the same positions.
constexpr int64_t us_per_second = 1'000'000;
// A replay lets the window or the page see to its viewer's keys at least this often between
// its waits, however the tape is made.
constexpr int answers_between_turns = 4096;

// The tape's bytes, from a file, a pipe or a device alike: never more than a tape may hold.
bool read_bounded(const std::string& path, std::string& bytes, std::string& error) {
    // One byte past the limit is asked for, so that a tape of exactly max_tape_bytes passes the
    // size check below and a longer one does not.
    switch (os::read_stream(path.c_str(), max_tape_bytes + 1, bytes)) {
        case os::stream_read::done: break;
        case os::stream_read::no_writer: error = "a FIFO that no program writes to"; return false;
        case os::stream_read::failed: error = "cannot be read: " + os::file_failure(); return false;
    }
    if (bytes.size() > max_tape_bytes) {
        error = "it is larger than " + std::to_string(max_tape_bytes >> 20) + " MiB, far past any game's tape";
        return false;
    }
    return true;
}

}  // namespace

bool player::open(const std::string& path, std::string& error) {
    std::string bytes;
    if (!read_bounded(path, bytes, error)) return false;
    path_ = path;
    if (auto e = read_tape(bytes, tape_)) {
        error = *e;
        return false;
    }
    return true;
}

std::string player::where() const {
    char text[96];
    std::snprintf(text, sizeof text, "at level %d, %.1f s into the game", level_,
                  double(time_us_) / double(us_per_second));
    return text;
}

std::string player::made_by() const {
    return printable(tape_.head.version) + ", this is " + program_version();
}

const std::string& player::fail(const std::string& what) {
    failed_ = true;
    fault_ = what;
    return fault_;
}

void player::ran_out() {
    if (tape_.cut_short)
        fail("the tape stops " + where() + ": its recording was cut short there");
    else
        fail("the game asks for more than the tape holds, " + where() + ": the tape was made by " +
             made_by());
}

// The next record's first repeat, or false at the end of the tape.
bool player::load_head() {
    if (left_ > 0) return true;
    if (decode(tape_.body, pos_, head_) != decoded::record) return false;
    left_ = head_.repeats;
    return true;
}

bool player::viewer_turn_due() {
    // The first 4095 calls without a wait give false, the 4096th gives true and starts the count
    // again. advance also zeroes it at each wait.
    if (++answers_since_turn_ < answers_between_turns) return false;
    answers_since_turn_ = 0;
    return true;
}

bool player::grow(std::string& error) {
    std::string bytes;
    if (!read_bounded(path_, bytes, error)) return false;
    tape_contents grown;
    if (auto e = read_tape(bytes, grown)) {
        error = *e;
        return false;
    }
    // The old body must be a prefix of the new one, since pos_ and held_pos_ are offsets into it.
    // An equal body passes: nothing has come yet.
    if (grown.body.size() < tape_.body.size() || grown.body.compare(0, tape_.body.size(), tape_.body) != 0) {
        error = "the tape changed under its replay " + where();
        return false;
    }
    tape_ = std::move(grown);
    return true;
}

int64_t player::held_us() {
    record r;
    // Counts ahead of the replay, apart from pos_. held_pos_ moves only past a decoded record, so
    // the next call resumes there and counts none twice. A wait of 50,000 us with 3 repeats adds
    // 150,000.
    for (size_t at = held_pos_; decode(tape_.body, at, r) == decoded::record; held_pos_ = at)
        if (is_time_note(r.what) || r.what == channel::idle)
            held_us_ = saturating_add(held_us_, saturating_mul(r.values[0], int64_t(r.repeats)));
    return held_us_;
}

player::next player::advance(channel c) {
    if (!load_head()) {
        // Nothing is consumed here, so the caller can call grow and ask again on the same channel.
        if (growing_ && tape_.cut_short) return next::more;
        ran_out();
        return next::fault;
    }
    const channel h = head_.what;
    // Tested before the pointer and idle cases, so that a request on the record's own channel
    // takes one repeat, not the whole run. head_ stays readable after its last repeat.
    if (h == c) {
        --left_;
        if (is_time_note(c)) {
            time_us_ = saturating_add(time_us_, head_.values[0]);
            answers_since_turn_ = 0;
        } else {
            game_.add(head_);
        }
        return next::answer;
    }
    if (h == channel::pointer) {
        left_ = 0;
        return next::pointer;
    }
    // The whole run is skipped at once: 3 repeats left of 20,000 us move the clock by 60,000. When
    // a time note is asked for, an idle record falls through to the mismatch below.
    if (h == channel::idle && !is_time_note(c)) {
        time_us_ = saturating_add(time_us_, saturating_mul(head_.values[0], int64_t(left_)));
        left_ = 0;
        answers_since_turn_ = 0;
        return next::idle;
    }
    if (h == channel::end) {
        left_ = 0;
        // A game that ended by itself asked no more.
        if (head_.values[1] != 0) return next::machine_end;
        ran_out();
        return next::fault;
    }
    fail(std::string("the game asks for ") + shape_of(c).name + " where the tape holds " +
         shape_of(h).name + ", " + where() + ": the tape was made by " + made_by());
    return next::fault;
}

bool player::take_pointer() {
    if (!load_head() || head_.what != channel::pointer) return false;
    left_ = 0;
    return true;
}

std::optional<std::string> player::ending_fault(int status) {
    while (take_pointer()) {}
    if (load_head() && head_.what != channel::end)
        return "the game ended " + where() + ", before the tape did: it was made by " + made_by();
    // Only a game ending with replay_status is held to the recorded ending: status 1 against a
    // recorded 0 is a fault, status 0 against a recorded 1 is not.
    if (status == replay_status && load_head() &&
        (head_.values[1] != 0 || head_.values[0] != status))
        return "the game ended " + where() + " with status " + std::to_string(status) +
               ", where the tape's ended with " + std::to_string(static_cast<long long>(head_.values[0])) +
               (head_.values[1] != 0 ? " by its machine" : "") + ": it was made by " + made_by();
    return std::nullopt;
}

}  // namespace machine::tape
