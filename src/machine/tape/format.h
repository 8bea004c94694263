// The tape's file format: the text header, the records of the body, and reading a whole tape.
//
// A tape is three text lines ("ZALKETAPE 1", "version V", "start YYYY-MM-DD HH:MM:SS UTC"), then
// a zlib stream of records. A record is varint(channel * 2 + folded), then, when folded,
// varint(repeats - 2), then the channel's payload: its zig-zag varint values, then for a channel
// that carries them varint(length) and the text, varint(length) and the bytes. A run of identical
// records is one folded record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The most a body may inflate to: far more than any game records, little enough for any machine.
inline constexpr size_t max_body_bytes = size_t(256) << 20;

}  // namespace machine::tape
