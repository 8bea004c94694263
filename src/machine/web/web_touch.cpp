// The touch screen's way into the browser machine: the page's touch script (touch.js) calls
// these for a finger's motion and taps, and for its on-screen keys and text input.
#include <emscripten.h>

#include "machine/devices/pc.h"
#include "machine/web/dom_keys.h"
#include "machine/web/web_input.h"
#include "machine/web/web_page.h"

extern "C" {

// A finger's horizontal motion in page pixels steers as far as the same motion of the mouse.
EMSCRIPTEN_KEEPALIVE void zalke_touch_move(double page_dx) {
    machine::web_page::input_arrived();
    machine::web_input::steer(page_dx);
}

// A tap is a whole click: the press and the release of the driver's button (0 left, 1 right).
EMSCRIPTEN_KEEPALIVE void zalke_touch_click(int button) {
    machine::web_page::input_arrived();
    if (machine::web_input::player_returns()) return;
    machine::pc().mouse.button_event(button, true);
    machine::pc().mouse.button_event(button, false);
}

// One key of the on-screen keys or of the text input, as a Unicode code point.
EMSCRIPTEN_KEEPALIVE void zalke_touch_key(int code_point) {
    machine::web_page::input_arrived();
    if (const auto k = machine::dom_keys::keystroke_from_code_point(char32_t(code_point)))
        machine::pc().keyboard.push(*k);
}

}  // extern "C"
