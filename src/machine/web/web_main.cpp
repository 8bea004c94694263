// The browser machine's run of the program: the game, recorded, until it exits, then the end
// message with the recording; or the replay the page was asked to play.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <string>

#include "machine/answers.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"
#include "machine/web/web_page.h"
#include "machine/web/web_watch.h"

namespace machine {

namespace {

// How often the end waits to see the last score write reach the browser's storage.
constexpr unsigned save_check_ms = 10;
// Every game is recorded in the page's memory, for the end message to offer.
constexpr const char* tape_path = "/game.ztape";
// A live game's tape is made whole this often, in microseconds of the game's time, for its pieces.
constexpr int64_t live_piece_us = 2'000'000;

bool record(std::string& error) {
    const auto hall_clock = web_page::live_clock();
    if (!hall_clock) return record_answers(tape_path, error);
    if (!record_live_answers(tape_path, *hall_clock, live_piece_us, error)) return false;
    web_page::live_started(tape_path);
    return true;
}

}  // namespace

// The page records on a name of its own, live when it opened a game on its hall, and watches a
// tape the page put in place.
int run_program(int, char**, void (*program)(), const char*, bool (*named)()) {
    if (const auto watched = web_watch::tape_to_watch()) return web_watch::run(*watched, program);
    std::string error;
    const bool recording = record(error);
    const int status = finish_answers(run_until_exit(program));
    display_close();
    emscripten_html5_remove_all_event_listeners();
    while (!web_page::saves_settled()) emscripten_sleep(save_check_ms);
    web_page::show_end(recording ? tape_path : "", named());
    return status;
}

}  // namespace machine
