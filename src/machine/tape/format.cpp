// The tape's file format: varint records, the text header, and the checked read of a whole tape.
#include "machine/tape/format.h"

#include <cstdio>

#include "machine/machine.h"
#include "machine/os/calendar.h"
#include "machine/saturating.h"
#include "machine/zlib/zstream.h"
#include "zalke_version.h"

namespace machine::tape {

namespace {

// Writes and reads the tape's header and records, and checks a whole tape before it is accepted.
// This table drives encode, decode and game_digest::add alike: it is indexed by the channel's
// number, so its rows must keep the order of the enum. read_tape reads the header, inflates the
// rest, then decodes one record after another, passing each to out_of_bounds and keeping running
// totals of time and answers. Failures come back as message text, and an empty optional means
// success.
constexpr std::array<channel_shape, channel_count> shapes = {{
    {"the end of the game", 2, false, false},
    {"a wave step", 1, false, false},
    {"a flash's hold", 1, false, false},
    {"an idle wait", 1, false, false},
    {"the pointer's position", 2, false, false},
    {"the display's opening", 1, true, false},
    {"the adapter report", 3, false, false},
    {"the clock's seconds", 1, false, false},
    {"the date", 3, false, false},
    {"the mouse driver's presence", 1, false, false},
    {"the mouse driver's reset", 2, false, false},
    {"the mouse register interface", 1, false, false},
    {"the mouse position", 3, false, false},
    {"the button presses", 3, false, false},
    {"the button releases", 3, false, false},
    {"a keyboard poll", 1, false, false},
    {"a keystroke", 2, false, false},
    {"a console key", 1, false, false},
    {"a file's first contents", 1, true, true},
    {"a file's opening", 1, false, false},
    {"a file write", 1, false, false},
    {"a file replace", 1, false, false},
}};

// The bounds of the answers: a flag, a byte, the mouse driver's buttons and counts, the process's
// exit status.
constexpr int64_t largest_byte = 255;
constexpr int64_t all_buttons = 7;  // left, right and middle: bits 0 to 2
constexpr int64_t most_presses = 32767;
constexpr int64_t largest_status = 255;
// The mouse driver's reset: AX -1 for a driver, 0 for none; BX the buttons, -1 and 2 for two, 3
// for three, 0 for another count.
constexpr int64_t driver_ax = -1;
constexpr int64_t fewest_buttons_code = -1, most_buttons_code = 3;
// The EGA information call's memory codes (64 to 256 KB), and 10h when no EGA-class adapter answers;
// the switch settings are its low four bits.
constexpr int64_t largest_memory_code = 3, no_ega = 0x10;
constexpr int64_t largest_switches = 15;
constexpr int64_t day_seconds = 86400;
constexpr int months = 12;

constexpr size_t max_line = 200;
constexpr size_t max_text = 4096;
// Bounds the stored count so that adding 2 to it cannot wrap, and the sum still fits an int64_t.
constexpr uint64_t max_repeats = uint64_t(1) << 62;
constexpr int varint_bits = 7;
constexpr uint8_t varint_more = 0x80;
// Nine bytes carry 63 bits, so a full 64-bit value needs a tenth for its last bit.
constexpr int max_varint_bytes = 10;

// The lowest seven bits go first, and each byte but the last has its top bit set: 300 becomes AC
// 02. Zero still takes one byte.
void put_varint(uint64_t v, std::string& out) {
    while (v >= varint_more) {
        out += char(uint8_t(v) | varint_more);
        v >>= varint_bits;
    }
    out += char(uint8_t(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. The right shift of a negative v gives all ones, which flips the other bits.
uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
// The negated low bit is 0 or all ones, so 3 gives 1 ^ -1, which is -2.
int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// Running out of bytes is kept apart from bad bytes, because read_tape forgives the first at the
// end of a cut-off stream and never the second.
enum class got { value, short_body, bad };

// A varint in its one shortest form: a last byte of 0 after others would only pad it.
got get_varint(std::string_view body, size_t& pos, uint64_t& v) {
    v = 0;
    for (int i = 0; i < max_varint_bytes; ++i) {
        if (pos >= body.size()) return got::short_body;
        const auto b = uint8_t(body[pos++]);
        // The tenth byte is shifted by 63, where one bit fits. A larger value would lose bits or
        // ask for an eleventh byte.
        if (i == max_varint_bytes - 1 && b > 1) return got::bad;
        v |= uint64_t(b & ~varint_more) << (varint_bits * i);
        // Zero is a valid last byte only when it is also the first: 00 is the number 0, while 80
        // 00 is refused.
        if ((b & varint_more) == 0) return i > 0 && b == 0 ? got::bad : got::value;
    }
    return got::bad;
}

got get_string(std::string_view body, size_t& pos, size_t limit, std::string& s) {
    uint64_t n = 0;
    if (const got g = get_varint(body, pos, n); g != got::value) return g;
    // The limit is tested before the bytes at hand, so an oversized length is bad even in a
    // cut-off body. Comparing with what remains, instead of adding n to pos, keeps the test free
    // of overflow.
    if (n > limit) return got::bad;
    if (n > body.size() - pos) return got::short_body;
    s.assign(body.substr(pos, size_t(n)));
    pos += size_t(n);
    return got::value;
}

// One line of the header, its newline dropped; nothing past the line limit.
std::optional<std::string_view> header_line(std::string_view file, size_t& pos) {
    const size_t nl = file.find('\n', pos);
    if (nl == std::string_view::npos || nl - pos > max_line) return std::nullopt;
    const std::string_view line = file.substr(pos, nl - pos);
    pos = nl + 1;
    return line;
}

std::optional<std::string> read_header(std::string_view file, size_t& pos, header& h) {
    const std::string not_a_tape = "not a tape of this game";
    const auto first = header_line(file, pos);
    // The space is part of the comparison, so a longer word that merely begins with the magic does
    // not match.
    if (!first || first->substr(0, magic.size() + 1) != std::string(magic) + " ") return not_a_tape;
    const std::string_view number = first->substr(magic.size() + 1);
    // Digits alone, and six at most, mean std::stoi can neither throw nor overflow.
    if (number.empty() || number.size() > 6 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return not_a_tape;
    h.format = std::stoi(std::string(number));
    // Tested before the other two lines are read, so a newer tape gets this message even if the
    // rest of its header has another shape.
    if (h.format > format_version)
        return "made by a newer version of the game (tape format " + std::to_string(h.format) +
               "; this one reads format " + std::to_string(format_version) + ")";
    if (h.format < 1) return not_a_tape;
    const auto version = header_line(file, pos);
    const auto start = header_line(file, pos);
    if (!version || version->substr(0, 8) != "version " || !start || start->substr(0, 6) != "start ")
        return std::string("corrupt: its header is damaged");
    // 8 and 6 are the lengths of the prefixes just matched. The texts after them are kept as they
    // stand, with no check of their form.
    h.version = version->substr(8);
    h.start = start->substr(6);
    return std::nullopt;
}

}  // namespace

// There is no range check here; decode compares the number with channel_count before it makes a
// channel of it.
const channel_shape& shape_of(channel c) { return shapes[size_t(c)]; }

bool is_time_note(channel c) {
    return c == channel::step || c == channel::hold || c == channel::idle;
}

void encode(const record& r, std::string& out) {
    const bool folded = r.repeats > 1;
    // The lowest bit says whether a repeat count follows. Three identical key_waiting answers of 1
    // (channel 15) become 1F 01 02: 15 * 2 + 1, then 3 - 2, then the zig-zag of 1.
    put_varint(uint64_t(r.what) * 2 + (folded ? 1 : 0), out);
    if (folded) put_varint(r.repeats - 2, out);
    const channel_shape& s = shape_of(r.what);
    for (int i = 0; i < s.values; ++i) put_varint(zigzag(r.values[size_t(i)]), out);
    if (s.text) {
        put_varint(r.text.size(), out);
        out += r.text;
    }
    if (s.bytes) {
        put_varint(r.bytes.size(), out);
        out += r.bytes;
    }
}

decoded decode(std::string_view body, size_t& pos, record& r) {
    // Only a position exactly at the body's end counts as the end. A failure further on leaves pos
    // inside the record and r partly filled, so the caller must remember where the record began.
    if (pos >= body.size()) return decoded::end;
    r = record{};
    uint64_t v = 0;
    auto fail = [](got g) { return g == got::short_body ? decoded::incomplete : decoded::malformed; };
    if (const got g = get_varint(body, pos, v); g != got::value) return fail(g);
    // Must come before the cast, as shape_of would otherwise index past its table.
    if (v / 2 >= uint64_t(channel_count)) return decoded::malformed;
    r.what = channel(v / 2);
    if (v & 1) {
        if (const got g = get_varint(body, pos, v); g != got::value) return fail(g);
        if (v > max_repeats) return decoded::malformed;
        r.repeats = v + 2;
    }
    const channel_shape& s = shape_of(r.what);
    for (int i = 0; i < s.values; ++i) {
        if (const got g = get_varint(body, pos, v); g != got::value) return fail(g);
        r.values[size_t(i)] = unzigzag(v);
    }
    if (s.text)
        if (const got g = get_string(body, pos, max_text, r.text); g != got::value) return fail(g);
    if (s.bytes)
        if (const got g = get_string(body, pos, max_body_bytes, r.bytes); g != got::value)
            return fail(g);
    return decoded::record;
}

std::string program_version() { return std::string("zalke ") + zalke_version; }

// The prefixes and their spaces must match what read_header compares. A newline within version or
// start would shift the lines that follow it.
std::string header_text(const header& h) {
    return std::string(magic) + " " + std::to_string(h.format) + "\nversion " + h.version +
           "\nstart " + h.start + "\n";
}

std::string utc_text(int64_t seconds) {
    int64_t days = seconds / day_seconds;
    int64_t rest = seconds % day_seconds;
    // Division rounds toward zero, so moments before 1970 leave a negative rest. For -1, day 0 and
    // rest -1 become day -1 and rest 86399, which is 23:59:59 on the day before.
    if (rest < 0) {
        rest += day_seconds;
        --days;
    }
    const calendar_date date = os::civil_from_days(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02lld:%02lld:%02lld UTC", date.year,
                  date.month, date.day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto byte = uint8_t(ch);
        // The backslash is escaped too, so a literal \x1B in the text cannot be mistaken for an
        // escaped byte. The unsigned byte keeps values from 0x80 up from comparing as negative.
        if (byte >= 0x20 && byte < 0x7F && ch != '\\') {
            out += ch;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
        out += escaped;
    }
    return out;
}

namespace {

// Writes the highest byte first, so the form is the same on every host: 260 in 4 bytes is 00 00 01
// 04.
void put_fixed(uint64_t v, int bytes, std::string& out) {
    for (int i = bytes - 1; i >= 0; --i) out += char(uint8_t(v >> (8 * i)));
}

// The digest's fixed widths: a value in two's complement, a length of text or bytes.
constexpr int digest_value_bytes = 8;
constexpr int digest_length_bytes = 4;

}  // namespace

int64_t earliest_clock_seconds() {
    // A clock 14 hours ahead enters its first year while UTC still reads 10:00 on 31 December
    // 1979.
    return os::days_from_civil(first_clock_year, 1, 1) * day_seconds - clock_ahead_of_utc_s;
}

int64_t latest_clock_seconds() {
    // A clock 12 hours behind is still in 2099 until noon UTC on 1 January 2100. The 1 taken off
    // makes this the last second allowed, not the first one refused.
    return os::days_from_civil(last_clock_year + 1, 1, 1) * day_seconds + clock_behind_utc_s - 1;
}

calendar_date clock_date_within(const calendar_date& d) {
    // Only the year is looked at: a date outside the range becomes its first or last day, and one
    // inside passes with month and day untouched.
    if (d.year < first_clock_year) return {first_clock_year, 1, 1};
    if (d.year > last_clock_year) return {last_clock_year, months, 31};
    return d;
}

// The message names only the fault; read_tape puts "corrupt: " before it and the byte position
// after it.
std::optional<std::string> out_of_bounds(const record& r) {
    const auto& v = r.values;
    const auto within = [](int64_t x, int64_t low, int64_t high) { return x >= low && x <= high; };
    const auto on_screen = [&](int64_t x, int64_t y) {
        return within(x, 0, screen_width - 1) && within(y, 0, screen_height - 1);
    };
    switch (r.what) {
        case channel::end:
            if (!within(v[0], 0, largest_status) || !within(v[1], 0, 1)) return "an end no program makes";
            break;
        case channel::pointer:
            if (!on_screen(v[0], v[1])) return "a pointer off the screen";
            break;
        case channel::display_open:
        case channel::mouse_installed:
        case channel::mouse_register_interface:
        case channel::key_waiting:
        case channel::file_contents:
        case channel::file_open:
        case channel::file_write:
        case channel::file_replace:
            if (!within(v[0], 0, 1)) return std::string(shape_of(r.what).name) + " neither yes nor no";
            // decode lets bytes grow to max_body_bytes, so the tighter limit on a snapshot is
            // applied here. The other channels of this group carry no bytes and pass it.
            if (r.bytes.size() > max_old_file_snapshot) return "a file's contents past any game's table";
            break;
        case channel::adapter:
            if (!(within(v[0], 0, largest_memory_code) || v[0] == no_ega) || !within(v[1], 0, largest_switches) ||
                !within(v[2], 0, largest_byte))
                return "an adapter report no video BIOS gives";
            break;
        case channel::clock_seconds:
            if (!within(v[0], earliest_clock_seconds(), latest_clock_seconds()))
                return "a clock reading outside the years a PC's clock keeps";
            break;
        case channel::clock_date: {
            // The ranges come first because month and day are narrowed to int below, where a huge
            // value could turn into a plausible one.
            const bool fields = within(v[0], first_clock_year, last_clock_year) && within(v[1], 1, months) &&
                                within(v[2], 1, 31);
            // A date must survive the trip to a day number and back. A day its month lacks, such
            // as 30 February, does not come back as itself.
            const calendar_date d = fields ? os::civil_from_days(os::days_from_civil(v[0], int(v[1]), int(v[2])))
                                           : calendar_date{};
            if (!fields || d.month != v[1] || d.day != v[2]) return "a date no PC's calendar gives";
            break;
        }
        case channel::mouse_reset:
            if (!within(v[0], driver_ax, 0) || !within(v[1], fewest_buttons_code, most_buttons_code))
                return "a mouse reset no driver gives";
            break;
        case channel::mouse_position:
            if (!on_screen(v[0], v[1]) || !within(v[2], 0, all_buttons)) return "a mouse reading no driver gives";
            break;
        case channel::mouse_presses:
        case channel::mouse_releases:
            if (!within(v[0], 0, most_presses) || !on_screen(v[1], v[2])) return "a button report no driver gives";
            break;
        case channel::key_read:
            if (!within(v[0], 0, largest_byte) || !within(v[1], 0, largest_byte)) return "a key code past a byte";
            break;
        case channel::console_key:
            if (!within(v[0], -1, largest_byte)) return "a key code past a byte";
            break;
        // Time notes pass here whatever they hold; read_tape checks their sign and their sum.
        case channel::step:
        case channel::hold:
        case channel::idle:
            break;
    }
    return std::nullopt;
}

// Each answer starts with its channel byte, and text and bytes carry their lengths, so
// neighbouring fields cannot run together: "ab" then "c" differs from "a" then "bc". repeats is
// not part of the form, so the caller adds a folded answer once for each repeat. No channel is
// filtered out here either.
void game_digest::add(const record& answer) {
    const channel_shape& s = shape_of(answer.what);
    std::string form(1, char(answer.what));
    for (int i = 0; i < s.values; ++i) put_fixed(uint64_t(answer.values[size_t(i)]), digest_value_bytes, form);
    if (s.text) {
        put_fixed(answer.text.size(), digest_length_bytes, form);
        form += answer.text;
    }
    if (s.bytes) {
        // Cut before its length is written, so an older tape with a longer snapshot adds the same
        // bytes as one that stored just the first 260.
        const std::string_view read = std::string_view(answer.bytes).substr(0, max_file_snapshot);
        put_fixed(read.size(), digest_length_bytes, form);
        form += read;
    }
    sha256_.add(form);
}

std::optional<std::string> read_tape(std::string_view file, tape_contents& out) {
    // Clears whatever an earlier read left in out. After a failure it may hold the parts read up
    // to that point.
    out = tape_contents{};
    if (file.size() > max_tape_bytes)
        return "it is larger than " + std::to_string(max_tape_bytes >> 20) + " MiB, far past any game's tape";
    size_t pos = 0;
    if (auto e = read_header(file, pos, out.head)) return e;
    // pos now stands just past the third header line, where the compressed stream begins. The size
    // limit goes along because a small file can inflate to a very large body.
    if (auto e = zlib::inflate_body(file.substr(pos), out.body, out.cut_short, max_body_bytes)) return e;
    size_t at = 0;
    record r;
    bool ended = false;  // the last whole record is the end
    uint64_t answers_in_no_time = 0;
    int64_t tape_us = 0;
    for (;;) {
        const size_t record_start = at;
        const decoded d = decode(out.body, at, r);
        if (d == decoded::record) {
            const std::string where = " at byte " + std::to_string(record_start) + " of its body";
            // Applies to every record, time notes included. With each fold held to 65536, the
            // running sum below cannot wrap before it is tested.
            if (r.repeats > most_answers_in_no_time)
                return "corrupt: a record repeats more often than a game asks" + where;
            // An end must finish exactly at the end of the body and stand for a single record.
            if (r.what == channel::end && (at != out.body.size() || r.repeats > 1))
                return std::string("corrupt: records follow the end of the game");
            if (const auto wrong = out_of_bounds(r)) return "corrupt: " + *wrong + where;
            ended = r.what == channel::end;
            // A time note of 0 moves no time, so it counts as an answer below; otherwise a tape
            // could hold an endless run of them.
            const bool time_passes = is_time_note(r.what) && r.values[0] > 0;
            if (is_time_note(r.what) && r.values[0] < 0)
                return "corrupt: a time note runs backwards" + where;
            // Only a positive time note resets the count. After 65,000 polls in a row, a fold of
            // 1,000 more makes 66,000 and passes the limit of 65,536.
            answers_in_no_time = time_passes ? 0 : answers_in_no_time + r.repeats;
            if (answers_in_no_time > most_answers_in_no_time)
                return "corrupt: more answers with no time passing than a game asks" + where;
            // A large note times its repeats could overflow plain signed arithmetic and slip under
            // the limit tested next.
            if (time_passes)
                tape_us = saturating_add(tape_us, saturating_mul(r.values[0], int64_t(r.repeats)));
            if (tape_us > longest_game_us)
                return "corrupt: it runs past the longest game the rules allow" + where;
            continue;
        }
        if (d == decoded::end) break;
        // A recording cut off in mid-record loses just that record: the body is trimmed to the
        // last whole one, so a later reader meets a normal end. Malformed bytes are refused even
        // in a cut-off tape.
        if (d == decoded::incomplete && out.cut_short) {
            out.body.resize(record_start);
            break;
        }
        return "corrupt: a damaged record at byte " + std::to_string(record_start) + " of its body";
    }
    // A complete stream must close with an end record, so an empty body is refused here, while an
    // empty one from a cut-off stream is accepted.
    if (!out.cut_short && !ended) return std::string("corrupt: its body ends without the end of the game");
    // A recording writes its end and its checksum at once: a stream that stops between them has
    // lost its checksum, not its game.
    if (out.cut_short && ended)
        return std::string("corrupt: its stream stops before its checksum");
    return std::nullopt;
}

}  // namespace machine::tape
