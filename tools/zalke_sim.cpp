// zalke-sim: runs the game on the headless machine from a script of timed input, or from a tape.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machine/headless/headless.h"
#include "machine/tape/tape.h"
#include "shell/spine.h"

namespace {

constexpr int status_bad_script = 2;

int usage() {
    std::cerr << "usage: zalke-sim [--trace] [--record TAPE] [--snap MS:FILE.png]... [GIF] SCRIPT\n"
                 "       zalke-sim [--trace] --replay TAPE [--snap MS:FILE.png]... [GIF]\n"
                 "GIF: --gif OUT.gif [--gif-from MS] [--gif-to MS]\n";
    return status_bad_script;
}

struct options {
    bool trace = false;
    const char* script = nullptr;
    const char* record = nullptr;
    const char* replay = nullptr;
    std::vector<headless::event> snaps;
    const char* gif = nullptr;
    int64_t gif_from_ms = 0;
    int64_t gif_to_ms = INT64_MAX / 1000;
};

std::optional<int64_t> milliseconds(std::string_view text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// MS:FILE.png, a snapshot at that moment of the virtual clock.
bool add_snap(options& o, std::string_view arg) {
    const size_t colon = arg.find(':');
    if (colon == std::string_view::npos || colon + 1 == arg.size()) return false;
    const auto ms = milliseconds(arg.substr(0, colon));
    if (!ms) return false;
    headless::event e;
    e.what = headless::event::kind::snap;
    e.time_ms = *ms;
    e.file = std::string(arg.substr(colon + 1));
    o.snaps.push_back(e);
    return true;
}

// Each option is taken here on its own, so that the options can join a shared table later.
std::optional<options> parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--trace" && !o.trace) o.trace = true;
        else if (a == "--record" && has_value && !o.record) o.record = argv[++i];
        else if (a == "--replay" && has_value && !o.replay) o.replay = argv[++i];
        else if (a == "--snap" && has_value) {
            if (!add_snap(o, argv[++i])) return std::nullopt;
        } else if (a == "--gif" && has_value && !o.gif) o.gif = argv[++i];
        else if ((a == "--gif-from" || a == "--gif-to") && has_value) {
            const auto ms = milliseconds(argv[++i]);
            if (!ms) return std::nullopt;
            (a == "--gif-from" ? o.gif_from_ms : o.gif_to_ms) = *ms;
        } else if (a.substr(0, 2) != "--" && o.script == nullptr) o.script = argv[i];
        else return std::nullopt;
    }
    if ((o.script == nullptr) == (o.replay == nullptr) || (o.record && o.replay) ||
        o.gif_from_ms > o.gif_to_ms)
        return std::nullopt;
    return o;
}

std::optional<headless::script> read_script(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "zalke-sim: " << path << ": cannot read the script\n";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    headless::parse_error error;
    auto script = headless::parse_script(text.str(), error);
    if (!script)
        std::cerr << "zalke-sim: " << path << ":" << error.line << ": " << error.message << "\n";
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    const auto o = parse_options(argc, argv);
    if (!o) return usage();

    headless::script script;
    if (o->script) {
        auto read = read_script(o->script);
        if (!read) return status_bad_script;
        script = std::move(*read);
    }
    script.events.insert(script.events.end(), o->snaps.begin(), o->snaps.end());
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const auto& a, const auto& b) { return a.time_ms < b.time_ms; });
    headless::configure(script);

    if (o->gif && !headless::record_gif(o->gif, o->gif_from_ms, o->gif_to_ms)) {
        std::cerr << "zalke-sim: " << o->gif << ": cannot create the GIF\n";
        return status_bad_script;
    }
    std::string error;
    if (o->record && !machine::tape::start_recording(o->record, error)) {
        std::cerr << "zalke-sim: " << o->record << ": " << error << "\n";
        return status_bad_script;
    }
    if (o->replay && !machine::tape::start_replay(o->replay, error)) {
        std::cerr << "tape " << o->replay << ": " << error << "\n";
        return machine::tape::status_bad_tape;
    }
    return machine::tape::finish(headless::run(start_program, o->trace));
}
