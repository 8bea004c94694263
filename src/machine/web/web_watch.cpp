// Watching a replay in the page, with the window's keys and speeds and a line that says them.
#include "machine/web/web_watch.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "machine/answers.h"
#include "machine/backend.h"
#include "machine/window/replay_clock.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "machine/tape/tape.h"
#include "machine/web/web_page.h"

namespace {

EM_JS(int, zalke_tape_to_watch, (char* path, int size), {
    const tape = zalkeWatch.tapePath();
    if (!tape) return 0;
    stringToUTF8(tape, path, size);
    return 1;
});
EM_JS(void, zalke_show_watching, (const char* text), { zalkeWatch.showState(UTF8ToString(text)); });
EM_JS(void, zalke_show_watch_end, (int status, int stopped), { zalkeWatch.showEnd(status, !!stopped); });

using steady = std::chrono::steady_clock;

constexpr size_t longest_path = 256;
// A wait for a moment far ahead sleeps in pieces of at most this, so no count overflows.
constexpr int64_t longest_sleep_ms = 1000;

machine::window::replay_clock watch;
bool stop_asked = false;

void show_watching() { zalke_show_watching(watch.watching_text().c_str()); }

}  // namespace

namespace machine::web_watch {

std::optional<std::string> tape_to_watch() {
    std::array<char, longest_path> path{};
    if (!zalke_tape_to_watch(path.data(), int(path.size()))) return std::nullopt;
    return std::string(path.data());
}

int run(const std::string& path, void (*program)()) {
    std::string error;
    int status = tape::status_bad_tape;
    if (tape::start_replay(path, error)) {
        show_watching();
        status = tape::finish(run_until_exit(program));
    } else {
        std::fprintf(stderr, "tape %s: %s\n", path.c_str(), error.c_str());
    }
    display_close();
    emscripten_html5_remove_all_event_listeners();
    zalke_show_watch_end(status, stop_asked ? 1 : 0);
    return status;
}

void stop_if_asked() {
    if (!stop_asked) return;
    machine::stop_watching();
    exit_program(1);
}

void wait_for_tape(int64_t tape_us) {
    watch.start_once(steady::now());
    for (;;) {
        backend::pump();
        stop_if_asked();
        if (watch.paused()) {
            web_page::wait_for_input(-1);
            continue;
        }
        const auto left = watch.left_until(tape_us, steady::now());
        if (left.count() <= 0) {
            watch.forgive_lag(tape_us, steady::now());
            return;
        }
        web_page::wait_for_input(int(std::min<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), longest_sleep_ms)));
    }
}

bool on_key(std::string_view key) {
    const auto now = steady::now();
    watch.start_once(now);
    if (key == "Escape")
        stop_asked = true;
    else if (key == " ")
        watch.toggle_pause(now);
    else if (key == "+" || key == "=")
        watch.faster(now);
    else if (key == "-")
        watch.slower(now);
    else
        return false;
    show_watching();
    return true;
}

}  // namespace machine::web_watch
