// The browser machine: a canvas for the display, the page's mouse and keyboard, the real clock.
// What the page does alike with the window is the shared policy's (window/policy.h); here are
// the page's surface under it and the translation of the page's events.
//
// The game runs as it is: every wait sleeps through ASYNCIFY, which gives the browser its turn,
// and the page's events reach the devices from their callbacks during those sleeps. Paced waits
// sleep for their time; a waiting screen with nothing due sleeps until the next input. A click on
// the screen while the ship shows takes the pointer lock; motion under the lock steers the ship as
// the window's relative mouse does.
//
// Escape: the browser ends the pointer lock on Escape itself, and a desktop browser keeps that
// keydown from the page. So an Escape keydown goes to the game as it comes, and a lock that the
// browser ends unasked while the page keeps the focus counts as Escape too. An Escape keydown
// and such an unlock within escape_pairing of each other give the game one Escape, not two.
// The next click on the screen takes the lock again.
//
// A wave pauses when the page is hidden or loses the focus while the ship shows: no step runs,
// the game's clock stands, a line over the page says so, and the click on the screen that takes
// the mouse back reaches nothing else.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/backend.h"
#include "machine/pace.h"
#include "machine/devices/pc.h"
#include "machine/web/dom_keys.h"
#include "machine/web/web_input.h"
#include "machine/web/web_page.h"
#include "machine/web/web_watch.h"
#include "machine/window/game_clock.h"
#include "machine/window/pointer_hold.h"
#include "machine/window/policy.h"
#include "machine/window/surface.h"

namespace machine {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr const char* screen_canvas = "#screen";
// The name the browser's focus events give the window itself.
constexpr std::string_view window_node = "#window";
// How far apart an Escape keydown and the browser's unlock may come and still be one keystroke.
constexpr microseconds escape_pairing{250'000};
// The longest the game runs without giving the browser a turn, so the page never freezes.
constexpr microseconds longest_busy{50'000};
constexpr keystroke escape_key{27, keymap::scan::escape};

struct page_state {
    bool input_attached = false;
    bool display_is_open = false;
    bool drawn = false;             // the canvas holds a frame
    bool locked = false;            // the pointer lock is the page's
    bool releasing = false;         // the page asked the browser to end the lock
    bool lock_refused = false;      // the last request was refused: the free pointer steers
    uint8_t swallowed_buttons = 0;  // buttons whose press asked for the lock
    uint8_t held_buttons = 0;       // buttons pressed on the screen and not yet released
    bool away = false;              // the page was hidden or lost the focus, and no click since
    bool paused_shown = false;      // the line that says a wave is paused shows
    std::string watching_shown;     // what the line over a replay says
    std::optional<steady::time_point> unasked_unlock;     // the browser ended the lock by itself
    std::optional<steady::time_point> escape_keydown;     // the last Escape keydown delivered
    std::optional<steady::time_point> escape_from_unlock; // the last Escape an unlock delivered
};

page_state page;
std::array<uint32_t, screen_width * screen_height> rgba{};
steady::time_point last_turn{};

// The palette as canvas pixels: bytes R, G, B, A in memory, so A B G R in a little-endian word.
std::array<uint32_t, 16> canvas_colours{};

void make_canvas_colours() {
    for (size_t i = 0; i < canvas_colours.size(); ++i) {
        const uint32_t c = palette_rgb[i];
        canvas_colours[i] = 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
    }
}

int64_t ms_until(steady::time_point deadline) {
    const auto left = deadline - steady::now();
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

// Gives the browser its turn for at least the given time: events, painting, timers.
void browser_turn(int64_t ms) {
    emscripten_sleep(unsigned(ms > 0 ? ms : 0));
    last_turn = steady::now();
}

void release_lock() {
    if (!page.locked || page.releasing) return;
    page.releasing = true;
    emscripten_exit_pointerlock();
}

bool within_pairing(const std::optional<steady::time_point>& t) {
    return t && steady::now() - *t < escape_pairing;
}

// An unasked unlock with no Escape keydown around it and no loss of focus was the Escape key.
void settle_unasked_unlock() {
    if (!page.unasked_unlock || steady::now() - *page.unasked_unlock < escape_pairing) return;
    page.unasked_unlock.reset();
    if (!web_page::has_focus()) return;
    page.escape_from_unlock = steady::now();
    pc().keyboard.push(escape_key);
}

// The page under the shared policy. The page's events reach the devices from their callbacks,
// which run while the program sleeps: a poll has only the unlock's Escape to settle.
class page_surface final : public window::surface {
public:
    bool open() const override { return page.display_is_open; }

    void poll() override { settle_unasked_unlock(); }

    void keep_responsive() override {
        if (steady::now() - last_turn >= longest_busy) browser_turn(0);
    }

    void sleep_until(steady::time_point deadline) override { browser_turn(ms_until(deadline)); }

    void wait_for_input(steady::time_point deadline) override {
        if (deadline == steady::time_point::max()) {
            web_page::wait_for_input(-1);
        } else {
            const int64_t ms = ms_until(deadline);
            web_page::wait_for_input(int(ms > 1 ? ms : 1));
        }
        last_turn = steady::now();
    }

    // No unlock waits to count as Escape.
    steady::time_point idle_deadline() const override {
        return page.unasked_unlock ? *page.unasked_unlock + escape_pairing
                                   : steady::time_point::max();
    }

    bool needs_whole() const override { return !page.drawn; }

    bool tape_grows() const override { return web_watch::tape_grows(); }

    bool send(const frame& composed, const std::vector<area>& changed, bool) override {
        const std::vector<area> parts =
            changed.empty() ? std::vector<area>{{0, 0, screen_width, screen_height}} : changed;
        page.drawn = true;
        std::vector<int> rects;
        for (const area& a : parts) {
            for (int y = a.y; y < a.y + a.h; ++y)
                for (int x = a.x; x < a.x + a.w; ++x) {
                    const size_t i = size_t(y) * screen_width + size_t(x);
                    rgba[i] = canvas_colours[composed[i] & 15];
                }
            rects.insert(rects.end(), {a.x, a.y, a.w, a.h});
        }
        web_page::draw_screen(rgba.data(), rects.data(), int(parts.size()));
        return true;
    }

    // The page's own lines say a pause and a replay's speed; the end of a replay is its message.
    void show_status(const window::status& s) override {
        if (s.paused != page.paused_shown) {
            page.paused_shown = s.paused;
            web_page::show_paused(s.paused);
        }
        if (s.watching && s.watching_text != page.watching_shown) {
            page.watching_shown = s.watching_text;
            web_watch::show_state(s.watching_text);
        }
    }

    // The page holds the lock whatever its focus: the browser ends the lock itself when it goes.
    bool may_hold() const override { return true; }
    // The player is at the game: the page is shown, has the focus and was clicked since.
    bool attending() const override { return !page.away && !web_page::hidden(); }
    bool held() const override { return page.locked; }
    // Only a click may take the lock: the page asks for it on the press.
    void hold_pointer(bool hold) override {
        if (!hold) release_lock();
    }
    void pause_began() override { release_lock(); }

    bool frames_logged() const override { return web_page::frames_logged(); }
    void log_frame(uint64_t hash) override { web_page::log_frame(hash); }
};

page_surface the_page;
window::policy policy(the_page, window::real_game_clock());

void deliver_escape_keydown() {
    if (page.unasked_unlock) {
        page.unasked_unlock.reset();  // the unlock waiting to count was this Escape
    } else if (within_pairing(page.escape_from_unlock)) {
        page.escape_from_unlock.reset();  // the unlock has delivered this one already
        return;
    }
    page.escape_keydown = steady::now();
    pc().keyboard.push(escape_key);
}

int button_number(unsigned short dom_button) {
    switch (dom_button) {
        case 0: return 0;
        case 1: return 2;
        case 2: return 1;
        default: return -1;
    }
}

std::optional<window::watch_key> watch_key_of(std::string_view key) {
    if (key == "Escape") return window::watch_key::stop;
    if (key == " ") return window::watch_key::pause;
    if (key == "+" || key == "=") return window::watch_key::faster;
    if (key == "-") return window::watch_key::slower;
    return std::nullopt;
}

// While a replay plays, the viewer's keys steer only the watching.
EM_BOOL on_watching_keydown(const EmscriptenKeyboardEvent* e) {
    if (e->repeat) return EM_FALSE;
    const auto k = watch_key_of(e->key);
    policy.watch_input(k);
    return k ? EM_TRUE : EM_FALSE;
}

EM_BOOL on_keydown(int, const EmscriptenKeyboardEvent* e, void*) {
    web_page::input_arrived();
    if (e->metaKey) return EM_FALSE;
    if (policy.watching()) return on_watching_keydown(e);
    const auto k = dom_keys::keystroke_from_keydown(e->code, e->key, e->ctrlKey, e->altKey);
    if (!k) return EM_FALSE;
    if (k->ch == escape_key.ch && k->scan == escape_key.scan)
        deliver_escape_keydown();
    else
        pc().keyboard.push(*k);
    return dom_keys::keeps_browser_meaning(e->code) ? EM_FALSE : EM_TRUE;
}

EM_BOOL on_mousedown(int, const EmscriptenMouseEvent* e, void*) {
    web_page::input_arrived();
    const int b = button_number(e->button);
    if (b < 0 || policy.watching()) return EM_FALSE;
    const auto bit = uint8_t(1u << b);
    const bool resumes = web_input::player_returns();
    if (page.display_is_open && !page.locked && (policy.pointer_in_use() || resumes)) {
        const EMSCRIPTEN_RESULT asked = emscripten_request_pointerlock(screen_canvas, EM_TRUE);
        if (asked != EMSCRIPTEN_RESULT_SUCCESS && asked != EMSCRIPTEN_RESULT_DEFERRED)
            page.lock_refused = true;  // no pointer lock in this browser
        if (!page.lock_refused) {
            page.swallowed_buttons = uint8_t(page.swallowed_buttons | bit);
            return EM_TRUE;
        }
    }
    if (resumes) {
        page.swallowed_buttons = uint8_t(page.swallowed_buttons | bit);
        return EM_TRUE;
    }
    page.held_buttons = uint8_t(page.held_buttons | bit);
    pc().mouse.button_event(b, true);
    return EM_TRUE;
}

EM_BOOL on_mouseup(int, const EmscriptenMouseEvent* e, void*) {
    web_page::input_arrived();
    const int b = button_number(e->button);
    if (b < 0) return EM_FALSE;
    const auto bit = uint8_t(1u << b);
    if (page.swallowed_buttons & bit) {
        page.swallowed_buttons = uint8_t(page.swallowed_buttons & ~bit);
        return EM_TRUE;
    }
    if (!(page.held_buttons & bit)) return EM_FALSE;
    page.held_buttons = uint8_t(page.held_buttons & ~bit);
    pc().mouse.button_event(b, false);
    return EM_TRUE;
}

EM_BOOL on_mousemove(int, const EmscriptenMouseEvent* e, void*) {
    web_page::input_arrived();
    if (page.locked || page.lock_refused) web_input::steer(double(e->movementX));
    return EM_FALSE;
}

EM_BOOL on_lock_change(int, const EmscriptenPointerlockChangeEvent* e, void*) {
    web_page::input_arrived();
    const bool asked = page.releasing;
    const bool had_lock = page.locked;
    page.locked = e->isActive;
    page.releasing = false;
    if (page.locked) {
        page.lock_refused = false;
        return EM_FALSE;
    }
    if (had_lock && !asked && !page.away && !within_pairing(page.escape_keydown) &&
        web_page::has_focus())
        page.unasked_unlock = steady::now();
    return EM_FALSE;
}

EM_BOOL on_lock_error(int, const void*, void*) {
    web_page::input_arrived();
    page.lock_refused = true;
    return EM_FALSE;
}

// The page hidden or without the focus: no Escape from the unlock that comes with it, and a wave
// waiting on its pace stops its clock at once, as a hidden page's timers may end the wait late.
void looked_away() {
    page.away = true;
    page.unasked_unlock.reset();
    policy.looked_away();
}

EM_BOOL on_visibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
    web_page::input_arrived();
    if (e->hidden) looked_away();
    return EM_FALSE;
}

// Focus gone from the page: the player looked away, and no button stays held. The window's
// capturing listener also hears an element of the page losing the focus to another (a touch key,
// the name's text input): that is no looking away.
EM_BOOL on_blur(int, const EmscriptenFocusEvent* e, void*) {
    web_page::input_arrived();
    if (std::string_view(e->nodeName) != window_node) return EM_FALSE;
    looked_away();
    for (int b = 0; b < 3; ++b) {
        const auto bit = uint8_t(1u << b);
        if (page.held_buttons & bit) pc().mouse.button_event(b, false);
    }
    page.held_buttons = 0;
    page.swallowed_buttons = 0;
    return EM_FALSE;
}

void attach_input() {
    if (page.input_attached) return;
    page.input_attached = true;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, on_keydown);
    emscripten_set_mousedown_callback(screen_canvas, nullptr, EM_TRUE, on_mousedown);
    emscripten_set_mousemove_callback(screen_canvas, nullptr, EM_TRUE, on_mousemove);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, on_mouseup);
    emscripten_set_pointerlockchange_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE,
                                              on_lock_change);
    emscripten_set_pointerlockerror_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE,
                                             on_lock_error);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, on_blur);
    emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, on_visibility);
}

}  // namespace

window::policy& window::the_policy() { return machine::policy; }

bool web_input::player_returns() {
    const bool resumes = policy.paused();
    page.away = false;
    return resumes;
}

void web_input::steer(double page_dx) {
    if (!policy.paused()) pc().mouse.move_by(page_dx * window::mouse_sensitivity);
}

// --- display ----------------------------------------------------------------------------------

bool backend::display_open(std::string& reason) {
    if (page.display_is_open) return true;
    if (!web_page::open_screen()) {
        reason = "no screen canvas on the page";
        return false;
    }
    attach_input();
    make_canvas_colours();
    page.display_is_open = true;
    page.drawn = false;
    policy.display_opened();
    return true;
}

void backend::display_close() {
    release_lock();
    page.display_is_open = false;
}

bool web_watch::stopped_by_viewer() { return policy.stop_asked(); }

// --- console ----------------------------------------------------------------------------------

void backend::console_write(std::string_view text) { web_page::write_console(text); }

// The console read takes typed text, a name: the page offers its text input for a phone's keyboard.
int backend::console_read_key() {
    attach_input();
    web_page::offer_text_input();
    return console_key_from_keyboard();
}

void backend::power_on() {}

}  // namespace machine
