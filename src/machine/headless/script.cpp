// Reads zalke-sim scripts: one command a line, '#' comments, times in non-decreasing milliseconds.
#include <charconv>
#include <cstring>
#include <sstream>

#include "machine/headless/headless.h"
#include "machine/os/calendar.h"

namespace headless {

namespace {

// Turns script text into a script of settings and timed events. parse_script cuts the text into
// lines, strips comments and splits the rest into words; parse_line then either changes a setting
// or has parse_timed fill an event, which it appends. Failures travel back as a message, with an
// empty one meaning success, and the first failure discards the whole script. Events are kept in
// time order because the machine delivers them from the front and stops at the first one not yet
// due.
struct named_key {
    const char* name;
    machine::keystroke key;
};

// Each pair is character, then scan code. Keys with character 0 reach a console read in two parts,
// and Enter and Ctrl+Enter differ only in their character.
constexpr named_key named_keys[] = {
    {"Esc", {27, 0x01}},       {"Enter", {13, 0x1C}}, {"Backspace", {8, 0x0E}},
    {"Tab", {9, 0x0F}},        {"Space", {32, 0x39}}, {"Ctrl+Enter", {10, 0x1C}},
    {"Up", {0, 0x48}},         {"Down", {0, 0x50}},   {"Left", {0, 0x4B}},
    {"Right", {0, 0x4D}},      {"F1", {0, 0x3B}},     {"F2", {0, 0x3C}},
    {"F3", {0, 0x3D}},         {"F4", {0, 0x3E}},     {"F5", {0, 0x3F}},
    {"F6", {0, 0x40}},         {"F7", {0, 0x41}},     {"F8", {0, 0x42}},
    {"F9", {0, 0x43}},         {"F10", {0, 0x44}},
};

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    // Splitting on whitespace also drops a carriage return at the line's end, and means that a
    // file name cannot contain spaces.
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

template <typename T>
bool parse_number(const std::string& text, T& out, T lo, T hi) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole word must be the number, so "12x" is refused, and out keeps its old value on
    // failure.
    if (ec != std::errc{} || ptr != end || value < lo || value > hi) return false;
    out = value;
    return true;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to be 1 to 12, as it indexes the table.
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// One to max_digits decimal digits, read as a number in [lo, hi].
bool number_field(std::string_view text, size_t max_digits, int lo, int hi, int& out) {
    // The digit limit also keeps the sum below from overflowing an int.
    if (text.empty() || text.size() > max_digits) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < lo || value > hi) return false;
    out = value;
    return true;
}

// The three fields of "A-B-C" or "A:B:C".
bool split3(std::string_view text, char separator, std::string_view (&parts)[3]) {
    for (int i = 0; i < 2; ++i) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos) return false;
        parts[i] = text.substr(0, at);
        text = text.substr(at + 1);
    }
    // A third separator stays in the last part: "1-2-3-4" leaves "3-4", which number_field then
    // refuses.
    parts[2] = text;
    return true;
}

// "YYYY-MM-DD HH:MM:SS" as seconds since 1970, UTC; a date the calendar does not have (February
// 31st) is refused rather than carried into the next month.
bool parse_moment(const std::string& date, const std::string& time_of_day, int64_t& out) {
    std::string_view d[3], t[3];
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order matters: days_in_month runs only once year and month have passed their range
    // checks. Second 60 is accepted and counts as the first second of the next minute.
    if (!split3(date, '-', d) || !split3(time_of_day, ':', t) ||
        !number_field(d[0], 4, 0, 9999, year) || !number_field(d[1], 2, 1, 12, month) ||
        !number_field(d[2], 2, 1, 31, day) || day > days_in_month(year, month) ||
        !number_field(t[0], 2, 0, 23, hour) || !number_field(t[1], 2, 0, 59, minute) ||
        !number_field(t[2], 2, 0, 60, second))
        return false;
    // For 2026-01-01 12:00:00 this is 20454 days * 86400 + 43200 = 1767268800, the script's
    // default start.
    out = machine::os::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
          second;
    return true;
}

bool parse_key(const std::vector<std::string>& w, machine::keystroke& key) {
    // A single printable character stands for itself with scan code 0; this comes before the
    // names, which are all longer.
    if (w.size() == 3 && w[2].size() == 1 && w[2][0] > 32 && w[2][0] < 127) {
        key = {uint8_t(w[2][0]), 0};
        return true;
    }
    if (w.size() == 3) {
        for (const named_key& k : named_keys) {
            if (w[2] == k.name) {
                key = k.key;
                return true;
            }
        }
        return false;
    }
    int c = 0, a = 0;
    // "code C A" gives character and scan code directly, for keys that have neither a name nor a
    // printable character.
    if (w.size() == 5 && w[2] == "code" && parse_number(w[3], c, 0, 255) &&
        parse_number(w[4], a, 0, 255)) {
        key = {uint8_t(c), uint8_t(a)};
        return true;
    }
    return false;
}

// One timed command; an empty message means it was read.
std::string parse_timed(const std::vector<std::string>& w, event& e) {
    // The caller has made sure that w[1] exists. The event may be left half filled on failure, as
    // the caller then drops it.
    const std::string& verb = w[1];
    if (verb == "key") {
        e.what = event::kind::key;
        return parse_key(w, e.key) ? "" : "unknown key";
    }
    if (verb == "move") {
        e.what = event::kind::move;
        // An x beyond the screen is accepted here; move_to clamps it to the mouse range in force
        // at delivery.
        return w.size() == 3 && parse_number<int16_t>(w[2], e.x, -32768, 32767) ? ""
                                                                                : "move needs an x";
    }
    if (verb == "press") {
        e.what = event::kind::press;
        // The button keeps its default of 0, which is left.
        if (w.size() == 3 && w[2] == "left") return "";
        e.button = 1;
        return w.size() == 3 && w[2] == "right" ? "" : "press needs left or right";
    }
    if (verb == "snap") {
        e.what = event::kind::snap;
        if (w.size() != 2 + 1) return "snap needs one file name";
        e.file = w[2];
        return "";
    }
    if (verb == "end") {
        e.what = event::kind::end;
        return w.size() == 2 ? "" : "end takes nothing";
    }
    return "unknown command '" + verb + "'";
}

std::string parse_line(const std::vector<std::string>& w, script& s) {
    // Settings carry no time and may stand on any line, even between events; a later one replaces
    // an earlier one. The line must have at least one word.
    if (w[0] == "start") {
        return w.size() == 3 && parse_moment(w[1], w[2], s.start_epoch)
                   ? ""
                   : "start needs YYYY-MM-DD HH:MM:SS";
    }
    if (w[0] == "display") {
        if (w.size() == 2) {
            if (w[1] == "ega") s.display = display_kind::ega;
            else if (w[1] == "ega128k") s.display = display_kind::ega128k;
            else if (w[1] == "mono") s.display = display_kind::mono;
            else if (w[1] == "none") s.display = display_kind::none;
            else return "unknown display '" + w[1] + "'";
            return "";
        }
        return "display needs ega, ega128k, mono or none";
    }
    if (w[0] == "step") {
        return w.size() == 2 && parse_number<int32_t>(w[1], s.step_us, 1, largest_step_us)
                   ? ""
                   : "step needs a number of microseconds, 1 to " + std::to_string(largest_step_us);
    }
    if (w[0] == "mouse") {
        if (w.size() == 2 && w[1] == "none") {
            s.mouse = false;
            return "";
        }
        return "mouse takes only none";
    }
    event e;
    // A first word that is no setting has to be a time. The upper limit of 2^40 ms leaves ample
    // room for the later conversion to microseconds in 64 bits.
    if (!parse_number<int64_t>(w[0], e.time_ms, 0, int64_t(1) << 40))
        return "unknown command '" + w[0] + "'";
    if (w.size() < 2) return "a time needs a command";
    // Equal times are allowed, and such events are delivered in script order.
    if (!s.events.empty() && e.time_ms < s.events.back().time_ms) return "time goes backwards";
    std::string message = parse_timed(w, e);
    if (message.empty()) s.events.push_back(std::move(e));
    return message;
}

}  // namespace

std::optional<script> parse_script(std::string_view text, parse_error& error) {
    script s;
    int number = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The last line may lack a newline. Without the npos test, eol + 1 would wrap to 0 and the
        // loop would never end.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        // Counted before blank lines are skipped, so that an error names the line as an editor
        // shows it.
        ++number;
        // The cut applies anywhere in a line, so the '#' key has to be written as "code 35 0".
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        std::string message = parse_line(w, s);
        if (!message.empty()) {
            error = {number, std::move(message)};
            return std::nullopt;
        }
    }
    return s;
}

}  // namespace headless
