// zalke-sim --verify: the replay of a posted tape, its pace level by level, and the outcome in JSON.
#include "sim_verify.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_state.h"
#include "machine/headless/headless.h"
#include "machine/answers.h"
#include "machine/tape/format.h"
#include "shell/spine.h"
#include "topten/score_file.h"

namespace verify {

namespace {

// The versions whose tapes this build plays as their games were played: its own, and the name the
// page's build of 1.0.0 gave its tapes before every build took the one version.
const std::array<std::string, 2> replayable_versions = {machine::tape::program_version(), "zalke web"};

constexpr double us_per_second = 1e6;
constexpr size_t date_length = 10;  // "YYYY-MM-DD"
constexpr std::string_view start_form = "0000-00-00 00:00:00 UTC";  // each 0 a digit

struct level_tally {
    int level = 0;
    bool complete = false;
    headless::pace_count start, end;
    int64_t start_tape_us = 0, end_tape_us = 0;
    int level_seconds = 0;  // the level's length on the game's clock when it runs to its end
    int64_t end_score = 0;  // the score as the level's play ended, before the next level's bonus

    int64_t steps() const { return end.steps - start.steps; }
    int64_t paced_us() const { return end.us - start.us; }
    double tape_seconds() const { return double(end_tape_us - start_tape_us) / us_per_second; }
    // A whole level lasts its seconds on the game's clock, or what its time notes say when they
    // say more; a level cut short only what they say.
    double seconds() const {
        return complete ? std::max(double(level_seconds), tape_seconds()) : tape_seconds();
    }
    bool checked() const { return complete || seconds() >= least_checked_seconds; }
    double pace() const {
        const double s = seconds();
        return s > 0 ? double(paced_us()) / (s * us_per_second) : 0;
    }
};

struct run_state {
    std::vector<level_tally> levels;
    bool open = false;  // the last level is still being played
    bool reached_final = false;
    std::optional<int> ranked_row;
    std::string game;  // the digest of the answers up to the final score
    int final_score = 0, final_level = 0, final_lives = 0;
};

run_state seen;

// The number a trace event gives a field, " key=NUMBER"; 0 when it gives none.
int field(std::string_view event, std::string_view key) {
    for (size_t at = event.find(key); at != std::string_view::npos; at = event.find(key, at + 1)) {
        const size_t value = at + key.size() + 1;
        if (at == 0 || event[at - 1] != ' ' || value > event.size() || event[value - 1] != '=') continue;
        int n = 0;
        std::from_chars(event.data() + value, event.data() + event.size(), n);
        return n;
    }
    return 0;
}

void close_level(bool complete) {
    if (!seen.open) return;
    level_tally& l = seen.levels.back();
    l.complete = complete;
    l.end = headless::paced();
    l.end_tape_us = machine::replay_time_us();
    l.end_score = score;
    seen.open = false;
}

// A level runs from its start to the bonus screen's wait, the next level or the final score.
void on_event(std::string_view event) {
    const auto is = [&](std::string_view name) {
        return event.substr(0, name.size()) == name &&
               (event.size() == name.size() || event[name.size()] == ' ');
    };
    if (is("level")) {
        close_level(true);
        level_tally l;
        l.level = field(event, "n");
        l.start = headless::paced();
        l.start_tape_us = machine::replay_time_us();
        l.level_seconds = level_seconds;
        seen.levels.push_back(l);
        seen.open = true;
    } else if (is("wait")) {
        close_level(true);
    } else if (is("final")) {
        // The level count moves on only when a level has run its time.
        close_level(seen.open && level > seen.levels.back().level);
        seen.reached_final = true;
        seen.game = machine::replay_game_digest();
        seen.final_score = field(event, "score");
        seen.final_level = field(event, "level");
        seen.final_lives = field(event, "lives");
    } else if (is("rank") && event.find("row=none") == std::string_view::npos) {
        seen.ranked_row = field(event, "row");
    }
}

// A JSON string of any bytes: each byte outside printable ASCII as the code point of its value.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto b = uint8_t(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(b));
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// The name typed into the new row, its padding dropped; nothing when none was typed.
std::optional<std::string> typed_name() {
    if (!seen.ranked_row || *seen.ranked_row < 0 || *seen.ranked_row >= table_rows) return std::nullopt;
    char text[text_field_size];
    field_text(score_table[*seen.ranked_row].name, text);
    std::string name = text;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

std::string levels_json() {
    std::string out = "[";
    for (const level_tally& l : seen.levels) {
        if (out.size() > 1) out += ",";
        out += "{\"level\":" + std::to_string(l.level) + ",\"complete\":" + (l.complete ? "true" : "false") +
               ",\"steps\":" + std::to_string(l.steps()) + ",\"paced_ms\":" + std::to_string(l.paced_us() / 1000) +
               ",\"seconds\":" + number(l.seconds()) + ",\"steps_per_second\":" +
               number(l.seconds() > 0 ? double(l.steps()) / l.seconds() : 0) + ",\"pace\":" + number(l.pace()) +
               ",\"checked\":" + (l.checked() ? "true" : "false") +
               ",\"score\":" + std::to_string(l.end_score) + "}";
    }
    return out + "]";
}

// Whether the header's start has the form a recorder writes: a header of another form was made by
// hand.
bool is_start_moment(std::string_view start) {
    if (start.size() != start_form.size()) return false;
    for (size_t i = 0; i < start.size(); ++i)
        if (start_form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(start[i])) : start[i] != start_form[i])
            return false;
    return true;
}

// Why a replayed game is no game for a hall; nothing when it is one.
std::optional<std::string> refusal(const machine::tape::header& h) {
    if (std::find(replayable_versions.begin(), replayable_versions.end(), h.version) == replayable_versions.end())
        return "made by " + machine::tape::printable(h.version) + ", which this hall does not replay";
    if (!is_start_moment(h.start)) return std::string("its header's start is no moment a recording writes");
    if (!seen.reached_final) return std::string("the game never reached its final score");
    for (const level_tally& l : seen.levels)
        if (l.checked() && l.pace() < least_pace)
            return "level " + std::to_string(l.level) + " was played at " + number(l.pace()) +
                   " of the machine's pace, slower than a real game";
    return std::nullopt;
}

}  // namespace

int run(const std::string& path, const std::string& snap_end) {
    seen = run_state{};
    if (!snap_end.empty()) headless::snap_last_screen(snap_end);
    std::ostringstream dropped;
    std::streambuf* const console = std::cout.rdbuf(dropped.rdbuf());
    std::string error;
    int status = machine::status_bad_tape;
    if (machine::play_answers(path, error, machine::tape_faults::kept)) {
        headless::observe_trace(on_event);
        status = machine::finish_answers(headless::run(start_program, false));
        headless::observe_trace(nullptr);
        close_level(false);
        if (!seen.reached_final) seen.game = machine::replay_game_digest();
    }
    std::cout.rdbuf(console);
    const machine::replay_outcome replay = machine::last_replay();
    if (status == machine::status_bad_tape && replay.fault) error = *replay.fault;

    std::string out = "{";
    if (status == machine::status_bad_tape) {
        out += "\"verified\":false,\"tape_error\":" + json_string(error) + ",\"error\":" +
               json_string("the tape cannot be replayed: " + error);
        std::cout << out << "}" << std::endl;
        return status;
    }
    // The game's own moment: when it first read its clock, as its level began.
    const auto start = replay.first_clock_seconds
                           ? std::optional<std::string>(machine::tape::utc_text(*replay.first_clock_seconds))
                           : std::nullopt;
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? json_string(*text) : std::string("null");
    };
    const auto refused = refusal(replay.header);
    const auto name = typed_name();
    out += std::string("\"verified\":") + (refused ? "false" : "true") +
           ",\"score\":" + std::to_string(seen.final_score) + ",\"level\":" + std::to_string(seen.final_level) +
           ",\"lives\":" + std::to_string(seen.final_lives) + ",\"game\":" + json_string(seen.game) +
           ",\"duration\":" + std::to_string(duration + 1) + ",\"difficulty\":" + std::to_string(difficulty + 1) +
           ",\"date\":" + text_or_null(start ? std::optional(start->substr(0, date_length)) : std::nullopt) +
           ",\"start\":" + text_or_null(start) +
           ",\"version\":" + json_string(machine::tape::printable(replay.header.version)) +
           ",\"ranked\":" + (seen.ranked_row ? "true" : "false") + ",\"name\":" + text_or_null(name) +
           ",\"levels\":" + levels_json();
    if (refused) out += ",\"error\":" + json_string(*refused);
    std::cout << out << "}" << std::endl;
    return refused ? status_refused : status_verified;
}

}  // namespace verify
