// Watching a replay in the page: the tape the page put in place, the level to watch it from, and
// the page's lines for it. The watching itself, its keys and its pace, is the policy the page
// shares with the window.
#include "machine/web/web_watch.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <cstdio>

#include "machine/answers.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"
#include "machine/tape/format.h"
#include "machine/window/policy.h"

namespace {

EM_JS(int, zalke_tape_to_watch, (char* path, int size), {
    const tape = zalkeWatch.tapePath();
    if (!tape) return 0;
    stringToUTF8(tape, path, size);
    return 1;
});
EM_JS(int, zalke_replay_from_level, (), { return zalkeWatch.fromLevel(); });
EM_JS(int, zalke_tape_grows, (), { return zalkeWatch.tapeGrows() ? 1 : 0; });
EM_JS(void, zalke_show_watching, (const char* text), { zalkeWatch.showState(UTF8ToString(text)); });
EM_JS(void, zalke_show_watch_end, (int status, int stopped), { zalkeWatch.showEnd(status, !!stopped); });

constexpr size_t longest_path = 256;

}  // namespace

namespace machine::web_watch {

std::optional<std::string> tape_to_watch() {
    std::array<char, longest_path> path{};
    if (!zalke_tape_to_watch(path.data(), int(path.size()))) return std::nullopt;
    return std::string(path.data());
}

int run(const std::string& path, void (*program)()) {
    std::string error;
    int status = status_bad_tape;
    if (play_answers(path, error)) {
        if (const int level = zalke_replay_from_level(); level > 1) window::the_policy().replay_from_level(level);
        if (tape_grows()) follow_growing_tape();
        status = finish_answers(run_until_exit(program));
    } else {
        std::fprintf(stderr, "tape %s: %s\n", tape::printable(path).c_str(), error.c_str());
    }
    display_close();
    emscripten_html5_remove_all_event_listeners();
    zalke_show_watch_end(status, stopped_by_viewer() ? 1 : 0);
    return status;
}

bool tape_grows() { return zalke_tape_grows() != 0; }

void show_state(const std::string& text) { zalke_show_watching(text.c_str()); }

}  // namespace machine::web_watch
