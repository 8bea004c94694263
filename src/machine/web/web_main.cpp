// The zalke page's program: the game on the browser machine, then the end message.
#include <emscripten.h>
#include <emscripten/html5.h>

#include "machine/machine.h"
#include "machine/pc.h"
#include "machine/web/web_page.h"
#include "shell/spine.h"

namespace {

// How often the end waits to see the last score write reach the browser's storage.
constexpr unsigned save_check_ms = 10;

}  // namespace

int main() {
    machine::pc_power_on();
    const int status = machine::run_until_exit(start_program);
    machine::display_close();
    emscripten_html5_remove_all_event_listeners();
    while (!machine::web_page::saves_settled()) emscripten_sleep(save_check_ms);
    machine::web_page::show_end();
    return status;
}
