// The tape's file format: the text header, the records of the body, and reading a whole tape.
// docs/tape-format.md describes it for readers of other programs.
//
// A tape is three text lines ("ZALKETAPE 1", "version V", "start YYYY-MM-DD HH:MM:SS UTC"), then
// a zlib stream of records. A record is varint(channel * 2 + folded), then, when folded,
// varint(repeats - 2), then the channel's payload: its zig-zag varint values, then for a channel
// that carries them varint(length) and the text, varint(length) and the bytes. A run of identical
// records is one folded record.
//
// A tape holds only what a PC running the game answers (out_of_bounds), each varint in its
// shortest form, its stream whole to its Adler-32 unless the recording was cut short before its
// end. It holds no more than a game can ask: at most most_answers_in_no_time answers in a row
// while its clock stands (a fold included), time notes that are never negative, and in all no
// more time than longest_game_us. The file is at most max_tape_bytes, its body as much inflated.
// A file's first contents carry no more than the game reads of it (max_file_snapshot, the
// table's 260 bytes); tapes made before this carry up to a mebibyte there, and still play.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/pace.h"
#include "machine/sha256.h"

namespace machine::tape {

inline constexpr int format_version = 1;
inline constexpr std::string_view magic = "ZALKETAPE";

// What a record holds, in the order the game met it. Time notes carry the microseconds since
// the previous note; the answers carry what the machine answered.
enum class channel : uint8_t {
    end,                  // the program ended: status, and 1 when the machine ended it (a closed
                          // window, a script run out) while it answered or waited, 0 when the game did
    step,                 // a wave step's pace ended: microseconds since the previous note
    hold,                 // a flash's hold ended: microseconds
    idle,                 // an idle wait ended: microseconds
    pointer,              // the mouse pointer now stands at x, y
    display_open,         // opened (0/1); text: the reason it did not
    adapter,              // bl, cl, info
    clock_seconds,        // seconds since 1970
    clock_date,           // year, month, day
    mouse_installed,      // 0/1
    mouse_reset,          // AX, buttons
    mouse_register_interface,  // 0/1
    mouse_position,       // x, y, buttons
    mouse_presses,        // count, x, y
    mouse_releases,       // count, x, y
    key_waiting,          // 0/1
    key_read,             // character, scan code
    console_key,          // the key, -1 at the end of input
    file_contents,        // present (0/1); text: the file's name; bytes: its contents when first named
    file_open,            // opened (0/1)
    file_write,           // written (0/1)
    file_replace,         // replaced (0/1)
};
inline constexpr int channel_count = int(channel::file_replace) + 1;

// The name a message gives a channel, and how many values, text and bytes its records carry.
struct channel_shape {
    const char* name;
    uint8_t values;
    bool text;
    bool bytes;
};
const channel_shape& shape_of(channel c);
bool is_time_note(channel c);

inline constexpr int max_values = 3;

struct record {
    channel what = channel::end;
    std::array<int64_t, max_values> values{};
    std::string text;
    std::string bytes;
    uint64_t repeats = 1;

    bool same_answer(const record& other) const {
        return what == other.what && values == other.values && text == other.text &&
               bytes == other.bytes;
    }
};

// Appends the record's encoding to out.
void encode(const record& r, std::string& out);

// Reads the record at pos into r and moves pos past it: a record, the body's end, a body that
// stops within the record, or bytes that are no record of this format.
enum class decoded { record, end, incomplete, malformed };
decoded decode(std::string_view body, size_t& pos, record& r);

struct header {
    int format = format_version;
    std::string version;  // the program's version that recorded the tape
    std::string start;    // the recording's start, "YYYY-MM-DD HH:MM:SS UTC"
};

// The program as a tape's header names the one that recorded it: "zalke " and the project's version.
std::string program_version();

// The three header lines, each ended by a newline.
std::string header_text(const header& h);
// The start line's moment as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(int64_t seconds_since_1970);

// A whole tape read from its bytes: the header and the inflated body, every record checked.
struct tape_contents {
    header head;
    std::string body;
    bool cut_short = false;  // the stream stops before its end: the recording was cut off
};

// What is wrong with a tape that cannot be played at all; nothing when it can.
std::optional<std::string> read_tape(std::string_view file, tape_contents& out);

// The most a tape file may hold, and its body inflate to: far more than any game records (a whole
// 24-level game is a few megabytes of body), and the page's own limit on a tape.
inline constexpr size_t max_tape_bytes = size_t(16) << 20;
inline constexpr size_t max_body_bytes = max_tape_bytes;

// The most answers a tape may give in a row while its clock stands: a game asks a few dozen
// between two of its waits, and a coarse browser clock may show a few waits as one moment.
inline constexpr uint64_t most_answers_in_no_time = uint64_t(1) << 16;

// The longest game the rules allow, on the tape's clock. Play: 24 levels of at most 60 seconds
// (duration 9), each timed by a clock of whole seconds that may run a second over, and the wave
// under way then, which runs to its end: at most 2 x 75 enemy steps (its rings grow and shrink
// below 75) of at most three frames each (the step, the shot's hold and the hit's flash), the
// explosion's and the beam's holds besides. The screens that wait for the player, and the waves
// paused while the player is away, have no limit in the rules: a tape may spend up to
// longest_time_away_us on them in all, far past any game anyone watches.
inline constexpr int64_t game_levels = 24;
inline constexpr int64_t longest_level_us = (9 * 5 + 20 + 1) * int64_t(1'000'000);
inline constexpr int64_t most_enemy_steps = 2 * 75;
inline constexpr int64_t longest_wave_us =
    most_enemy_steps * (step_us + shot_hold_us + flash_hold_us) + explosion_hold_us + beam_hold_us;
inline constexpr int64_t longest_time_away_us = int64_t(7) * 24 * 3600 * 1'000'000;
inline constexpr int64_t longest_game_us =
    game_levels * (longest_level_us + longest_wave_us) + longest_time_away_us;

// What a PC can answer, which bounds every value a tape may hold: its clock and calendar keep the
// years 1980 to 2099 (the DOS date's), on a local clock up to 14 hours ahead of UTC or 12 behind.
inline constexpr int first_clock_year = 1980;
inline constexpr int last_clock_year = 2099;
inline constexpr int64_t clock_ahead_of_utc_s = 14 * 3600;
inline constexpr int64_t clock_behind_utc_s = 12 * 3600;
// The clock's readings a PC can give, in seconds since 1970, and the dates: its years in any zone.
int64_t earliest_clock_seconds();
int64_t latest_clock_seconds();
// The date clamped to the years a PC's calendar keeps.
machine::calendar_date clock_date_within(const machine::calendar_date& d);
// A tape made by 1.0.0 carries up to this much of a file's first contents.
inline constexpr size_t max_old_file_snapshot = size_t(1) << 20;

// What is wrong with a record's values, which no PC running the game could have answered (a
// pointer off the screen, a key code past a byte, an adapter no video BIOS reports, a date no
// clock keeps); nothing when they could be.
std::optional<std::string> out_of_bounds(const record& r);

// The most of a file's contents a tape carries: the top-ten table's 260 bytes, all the game reads
// of its file, so that a tape never carries the rest of whatever the name stands for. Tapes made
// before carry up to a mebibyte of it, and still play.
inline constexpr size_t max_file_snapshot = 260;

// Text from a tape as it may be shown on a terminal, in a title or on a page: printable ASCII as
// it is, every other byte (control characters, and any that could start one) and the backslash
// written as \xNN.
std::string printable(std::string_view text);

// The game a tape holds, apart from how it was recorded: the answers the game was given, each in a
// fixed form, added one by one as the game takes them, so that a fold adds each answer it stands
// for however the run was folded. The time notes are left out (they pace a watched replay and
// change nothing in the game), and so are the pointer's moves (where the driver draws the ship
// between the game's own readings of it) and a file's contents past what the game reads of them.
class game_digest {
public:
    void add(const record& answer);
    std::string hex() const { return sha256_.hex(); }

private:
    sha256 sha256_;
};

}  // namespace machine::tape
