// The browser machine's run of the program: the game until it exits, then the end message.
#include <emscripten.h>
#include <emscripten/html5.h>

#include "machine/machine.h"
#include "machine/pc.h"
#include "machine/web/web_page.h"

namespace machine {

namespace {

// How often the end waits to see the last score write reach the browser's storage.
constexpr unsigned save_check_ms = 10;

}  // namespace

int run_program(int, char**, void (*program)()) {
    const int status = run_until_exit(program);
    display_close();
    emscripten_html5_remove_all_event_listeners();
    while (!web_page::saves_settled()) emscripten_sleep(save_check_ms);
    web_page::show_end();
    return status;
}

}  // namespace machine
