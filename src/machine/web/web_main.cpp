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

}  // namespace

// The page records on a name of its own, and watches a tape the page put in place.
int run_program(int, char**, void (*program)(), const char*, bool (*named)()) {
    if (const auto watched = web_watch::tape_to_watch()) return web_watch::run(*watched, program);
    std::string error;
    const bool recording = record_answers(tape_path, error);
    const int status = finish_answers(run_until_exit(program));
    display_close();
    emscripten_html5_remove_all_event_listeners();
    while (!web_page::saves_settled()) emscripten_sleep(save_check_ms);
    web_page::show_end(recording ? tape_path : "", named());
    return status;
}

}  // namespace machine
