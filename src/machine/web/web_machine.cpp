// The browser machine: a canvas for the display, the page's mouse and keyboard, the real clock.
//
// The game runs as it is: every wait sleeps through ASYNCIFY, which gives the browser its turn,
// and the page's events reach the devices from their callbacks during those sleeps. Paced waits
// sleep for their time; a waiting screen with nothing due sleeps until the next input. A click on the screen while the ship shows takes the pointer lock; motion under the
// lock steers the ship as the window's relative mouse does.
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

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/backend.h"
#include "machine/window/game_clock.h"
#include "machine/window/pointer_hold.h"
#include "machine/pace.h"
#include "machine/pc.h"
#include "machine/present/changes.h"
#include "machine/present/compose.h"
#include "machine/present/scale.h"
#include "machine/web/dom_keys.h"
#include "machine/web/web_input.h"
#include "machine/web/web_page.h"
#include "machine/web/web_watch.h"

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
    bool pacing = false;            // a wave waits on its pace or a hold
    std::optional<steady::time_point> paused_since;  // the wave's pause, while it lasts
    window::hold_memory hold_memory;
    std::optional<steady::time_point> unasked_unlock;     // the browser ended the lock by itself
    std::optional<steady::time_point> escape_keydown;     // the last Escape keydown delivered
    std::optional<steady::time_point> escape_from_unlock; // the last Escape an unlock delivered
};

page_state page;
bool watching_replay = false;  // the program replays a tape: the page shows it to a viewer
frame composed;
frame shown;
std::array<uint32_t, screen_width * screen_height> rgba{};
steady::time_point last_present{};
steady::time_point last_turn{};
steady::time_point next_step{};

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

// Shows the screen as the player sees it, drawing into the canvas only what changed.
void present() {
    last_present = steady::now();
    if (!page.display_is_open) return;
    compose_frame(pc(), composed);
    const std::vector<area> changed =
        page.drawn ? changed_rects(shown, composed)
                   : std::vector<area>{{0, 0, screen_width, screen_height}};
    if (changed.empty()) return;
    shown = composed;
    page.drawn = true;
    std::vector<int> rects;
    for (const area& a : changed) {
        for (int y = a.y; y < a.y + a.h; ++y)
            for (int x = a.x; x < a.x + a.w; ++x) {
                const size_t i = size_t(y) * screen_width + size_t(x);
                rgba[i] = canvas_colours[shown[i] & 15];
            }
        rects.insert(rects.end(), {a.x, a.y, a.w, a.h});
    }
    web_page::draw_screen(rgba.data(), rects.data(), int(changed.size()));
}

bool present_due() { return steady::now() - last_present >= microseconds(present_interval_us); }

// Whether the pointer counts as shown for the lock: it may be hidden a moment for drawing.
// The page holds the lock whatever its focus: the browser ends the lock itself when it goes.
bool pointer_in_use() {
    const window::hold_decision d = window::decide_hold(
        page.hold_memory, {true, false, pc().mouse.pointer_visible(), steady::now()});
    page.hold_memory = d.memory;
    return d.in_use;
}

void release_lock() {
    if (!page.locked || page.releasing) return;
    page.releasing = true;
    emscripten_exit_pointerlock();
}

bool within_pairing(const std::optional<steady::time_point>& t) {
    return t && steady::now() - *t < escape_pairing;
}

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

// An unasked unlock with no Escape keydown around it and no loss of focus was the Escape key.
void settle_unasked_unlock() {
    if (!page.unasked_unlock || steady::now() - *page.unasked_unlock < escape_pairing) return;
    page.unasked_unlock.reset();
    if (!web_page::has_focus()) return;
    page.escape_from_unlock = steady::now();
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

EM_BOOL on_keydown(int, const EmscriptenKeyboardEvent* e, void*) {
    web_page::input_arrived();
    if (e->metaKey) return EM_FALSE;
    if (watching_replay) return !e->repeat && web_watch::on_key(e->key) ? EM_TRUE : EM_FALSE;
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
    if (b < 0 || watching_replay) return EM_FALSE;
    const auto bit = uint8_t(1u << b);
    const bool resumes = web_input::player_returns();
    if (page.display_is_open && !page.locked && (pointer_in_use() || resumes)) {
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

void begin_pause() {
    if (page.paused_since) return;
    page.paused_since = steady::now();
    window::real_game_clock().pause(*page.paused_since);
    web_page::show_paused(true);
}

// The page hidden or without the focus: no Escape from the unlock that comes with it, and a wave
// waiting on its pace stops its clock at once, as a hidden page's timers may end the wait late.
void looked_away() {
    page.away = true;
    page.unasked_unlock.reset();
    if (page.pacing && pointer_in_use()) begin_pause();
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

// The player is at the game: the page is shown, has the focus and was clicked since.
bool attending() { return !page.away && !web_page::hidden(); }

// Sits out a pause of the wave until the player is back and has clicked the screen. Gives how
// long it lasted.
steady::duration sit_out_pause() {
    begin_pause();
    release_lock();
    while (window::wave_paused(true, pointer_in_use(), attending())) web_page::wait_for_input(-1);
    const steady::time_point now = steady::now();
    const steady::duration lasted = now - *page.paused_since;
    window::real_game_clock().resume(now);
    page.paused_since.reset();
    web_page::show_paused(false);
    last_turn = now;
    return lasted;
}

// Marks a wave's wait for the callbacks while it lasts, however it ends.
struct pacing_wait {
    pacing_wait() { page.pacing = true; }
    ~pacing_wait() { page.pacing = false; }
    pacing_wait(const pacing_wait&) = delete;
    pacing_wait& operator=(const pacing_wait&) = delete;
};

// Sleeps until the deadline, the page's events arriving meanwhile; a pause on the way moves the
// deadline on by its length, which it gives.
steady::duration wait_until(steady::time_point deadline) {
    const pacing_wait pacing;
    steady::duration paused{};
    for (;;) {
        backend::pump();
        if (page.paused_since || window::wave_paused(false, pointer_in_use(), attending())) {
            const steady::duration lasted = sit_out_pause();
            paused += lasted;
            deadline += lasted;
            continue;
        }
        const int64_t ms = ms_until(deadline);
        if (ms <= 0) return paused;
        browser_turn(ms);
    }
}

}  // namespace

bool web_input::player_returns() {
    const bool resumes = page.paused_since.has_value();
    page.away = false;
    return resumes;
}

void web_input::steer(double page_dx) {
    if (!page.paused_since) pc().mouse.move_by(page_dx * window::mouse_sensitivity);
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
    present();
    return true;
}

void backend::display_close() {
    release_lock();
    page.display_is_open = false;
}

// --- pace and presentation --------------------------------------------------------------------

void backend::pace_step() {
    next_step = window::next_step_deadline(next_step, steady::now(), microseconds(step_us));
    present();
    next_step += wait_until(next_step);
    // The next step is drawn from now and presented when it ends; a poll within it must not
    // present it half drawn, nor spend the time its deadline needs.
    last_present = steady::now();
}

void backend::hold(int32_t us) {
    present();
    wait_until(steady::now() + microseconds(us));
}

void backend::idle_wait() {
    // Nothing is due while the canvas shows the screen, no unlock waits to count as Escape and
    // the lock stays as it is: the wait then sleeps until the next input.
    auto due = steady::time_point::max();
    if (page.display_is_open) {
        compose_frame(pc(), composed);
        if (!page.drawn || composed != shown) due = last_present + microseconds(present_interval_us);
    }
    if (page.unasked_unlock) due = std::min(due, *page.unasked_unlock + escape_pairing);
    if (page.locked && !pc().mouse.pointer_visible())
        due = std::min(due, page.hold_memory.hidden_since + window::hidden_release_delay);
    if (due == steady::time_point::max()) {
        web_page::wait_for_input(-1);
    } else {
        const int64_t ms = ms_until(due);
        web_page::wait_for_input(int(ms > 1 ? ms : 1));
    }
    last_turn = steady::now();
    backend::pump();
}

// --- replay -----------------------------------------------------------------------------------

void backend::watch_replay() { watching_replay = true; }

void backend::replay_step(int64_t tape_us) {
    present();
    web_watch::wait_for_tape(tape_us);
}

void backend::replay_hold(int32_t, int64_t tape_us) {
    present();
    web_watch::wait_for_tape(tape_us);
}

// A replay shows each waiting screen: it may be gone before a present falls due.
void backend::replay_idle(int64_t tape_us) {
    present();
    web_watch::wait_for_tape(tape_us);
}

// --- console ----------------------------------------------------------------------------------

void backend::console_write(std::string_view text) { web_page::write_console(text); }

// The console read takes typed text, a name: the page offers its text input for a phone's keyboard.
int backend::console_read_key() {
    attach_input();
    web_page::offer_text_input();
    return console_key_from_keyboard();
}

void backend::power_on() {}

// --- input ------------------------------------------------------------------------------------

void backend::pump() {
    settle_unasked_unlock();
    if (page.locked && !pointer_in_use()) release_lock();
    if (present_due()) present();
    if (steady::now() - last_turn >= longest_busy) browser_turn(0);
    if (watching_replay) web_watch::stop_if_asked();
}

void backend::poll_missed() {
    if (present_due()) present();
}

}  // namespace machine
