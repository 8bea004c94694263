// The window machine: an SDL2 window for the display, its mouse and keyboard, the real clock.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/answers.h"
#include "machine/backend.h"
#include "machine/window/game_clock.h"
#include "machine/window/pointer_hold.h"
#include "machine/window/replay_clock.h"
#include "machine/os/terminal.h"
#include "machine/keymap.h"
#include "machine/pace.h"
#include "machine/pc.h"
#include "machine/present/changes.h"
#include "machine/present/compose.h"
#include "machine/present/scale.h"
#include "machine/sdl/window_icon.h"
#include "machine/window/window_memory.h"
#include "machine/sdl/window_options.h"
#include "machine/window/status_line.h"
#include "machine/sdl/x11_errors.h"
#include "machine/sdl/x11_title.h"

namespace machine {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr const char* window_title = "ORB of ZALKE";
constexpr const char* held_title = "ORB of ZALKE - Ctrl+F10 releases the mouse";
constexpr const char* paused_text = "Paused \u2014 click to go on";
constexpr const char* paused_title = "ORB of ZALKE - Paused \u2014 click to go on";
constexpr const char* replay_ended_text = "The replay has ended \u2014 Escape closes";
// SDL drivers that open a window nobody sees; chosen only when asked for by name.
constexpr std::array<std::string_view, 3> invisible_drivers = {"offscreen", "dummy", "evdev"};

struct window_state {
    SDL_Window* window = nullptr;
    bool surface_stale = true;         // the window's size changed: new surface, borders, taps
    bool redraw = true;                // the window needs the picture again even if unchanged
    bool focused = false;
    bool released = false;             // the player let the mouse go; a click takes it again
    bool held = false;                 // relative mouse mode on
    bool paused = false;               // a wave waits for the player to come back
    const char* title = window_title;  // the title the window shows
    uint8_t swallowed_buttons = 0;     // buttons whose press took the mouse back
    window::hold_memory hold_memory;
    bool watching = false;             // the window shows a replay: it stays open to its end
    bool watch_stopped = false;        // the viewer ended the replay: no end to look at
    bool replay_ended = false;         // the replayed game has ended; its last frame stays
    std::string line;                  // what the line over the picture says, empty for none
    int windowed_w = 0, windowed_h = 0;  // the size out of full screen, to be remembered
};

// Where the window's timing goes when the environment names a file: one line per step, present
// and input event, "EVENT MICROSECONDS [DETAIL]", for measuring the pace and the latency.
constexpr const char* timing_log_variable = "ZALKE_TIMING_LOG";

window_state win;
bool watching_replay = false;  // the program replays a tape: each window it opens shows it
window_options options;
window::replay_clock watch;
std::FILE* timing_log = nullptr;
const steady::time_point program_start = steady::now();
frame composed;
frame shown;
picture_scaler scaler;
std::vector<uint32_t> converted;  // the picture, for a window surface of another pixel format
steady::time_point last_present{};
steady::time_point next_step{};

void log_timing(const char* event, int detail) {
    if (!timing_log) return;
    const auto us = std::chrono::duration_cast<microseconds>(steady::now() - program_start).count();
    std::fprintf(timing_log, "%s %lld %d\n", event, static_cast<long long>(us), detail);
}

// The screen rows a picture h rows high shows within its first picture_rows rows, and one more
// for the filter's blend.
int screen_rows_within(int picture_rows, int h) {
    return std::min(screen_height, picture_rows * screen_height / std::max(1, h) + 2);
}

// Draws the picture into the window's surface, scaled on the CPU: a GPU is not needed, and a
// software-rendered desktop pays for the pixels that change rather than for a 3D pipeline.
// Only the screen rectangles given are drawn, all of it when there are none, and the line over
// the picture when it says something, on its rows drawn again; gives the window rectangles drawn.
std::vector<SDL_Rect> draw_picture(SDL_Surface* surface, const std::vector<area>& changed) {
    const area a = options.integer_scaling ? integer_picture_area(surface->w, surface->h)
                                           : picture_area(surface->w, surface->h);
    bool all = changed.empty();
    if (win.surface_stale || scaler.width() != a.w || scaler.height() != a.h) {
        scaler.resize(a.w, a.h);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        win.surface_stale = false;
        all = true;
    }
    const std::vector<area> parts =
        all ? std::vector<area>{{0, 0, screen_width, screen_height}} : changed;
    std::vector<SDL_Rect> drawn;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return drawn;
    auto* base = static_cast<uint8_t*>(surface->pixels);
    const uint32_t format = surface->format->format;
    const bool direct = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
    if (!direct) converted.resize(size_t(a.w) * size_t(a.h));
    uint32_t* picture = direct ? reinterpret_cast<uint32_t*>(base + a.y * surface->pitch) + a.x
                               : converted.data();
    const int pitch = direct ? surface->pitch / 4 : a.w;
    const auto send = [&](const area& p) {
        if (p.w <= 0 || p.h <= 0) return;
        if (!direct) {
            const int bytes = surface->format->BytesPerPixel;
            SDL_ConvertPixels(p.w, p.h, SDL_PIXELFORMAT_ARGB8888,
                              converted.data() + size_t(p.y) * size_t(a.w) + size_t(p.x), a.w * 4,
                              format, base + (a.y + p.y) * surface->pitch + (a.x + p.x) * bytes,
                              surface->pitch);
        }
        drawn.push_back({a.x + p.x, a.y + p.y, p.w, p.h});
    };
    for (const area& part : parts) send(scaler.scale_rect(composed, part, picture, pitch));
    if (!win.line.empty()) {
        const uint32_t colour = win.paused ? status_paused_colour : status_watching_colour;
        const int band_h = status_band_height(win.line, a.w, a.h);
        const area under = scaler.scale_rect(
            composed, {0, 0, screen_width, screen_rows_within(band_h, a.h)}, picture, pitch);
        draw_status_line(win.line, colour, picture, pitch, a.w, a.h);
        send({0, 0, a.w, std::max(band_h, under.y + under.h)});
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (all) drawn = {{0, 0, surface->w, surface->h}};
    return drawn;
}

// What the line over the picture says now: the pause, the replay's speed or its end.
std::string line_text() {
    if (win.replay_ended) return replay_ended_text;
    if (win.watching) return watch.watching_text();
    if (win.paused) return paused_text;
    return {};
}

// Whether the window shows something other than the screen as the player should see it.
bool picture_stale() {
    if (win.redraw || win.surface_stale || line_text() != win.line) return true;
    if (win.replay_ended) return false;
    compose_frame(pc(), composed);
    return composed != shown;
}

// Shows the screen as the player sees it, sending the window only what changed since the last
// present; a resize, an expose or a fullscreen toggle sends it all.
void present() {
    last_present = steady::now();
    if (!win.window) return;
    if (std::string line = line_text(); line != win.line) {
        win.line = std::move(line);
        win.redraw = true;
    }
    if (!win.replay_ended) compose_frame(pc(), composed);
    const bool whole = win.redraw || win.surface_stale;
    const std::vector<area> changed = whole ? std::vector<area>{} : changed_rects(shown, composed);
    if (!whole && changed.empty()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(win.window);
    if (!surface) return;
    const bool changed_any = whole ? composed != shown : true;
    shown = composed;
    win.redraw = false;
    const std::vector<SDL_Rect> drawn = draw_picture(surface, changed);
    if (drawn.empty()) return;
    SDL_UpdateWindowSurfaceRects(win.window, drawn.data(), int(drawn.size()));
    log_timing("present", changed_any);
    int pixels = 0;
    for (const SDL_Rect& r : drawn) pixels += r.w * r.h;
    log_timing("sent", pixels);
}

bool present_due() { return steady::now() - last_present >= microseconds(present_interval_us); }

void toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(win.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    win.surface_stale = true;
}

window::hold_decision decide_hold() {
    const window::hold_decision d = window::decide_hold(
        win.hold_memory, {win.focused, win.released, pc().mouse.pointer_visible(), steady::now()});
    win.hold_memory = d.memory;
    return d;
}

// Whether the pointer counts as shown for the hold: it may be hidden a moment for drawing.
bool pointer_in_use() { return decide_hold().in_use; }

// The player is at the game: the window has the focus and the mouse was not let go.
bool attending() { return win.focused && !win.released; }

// Every title goes through here: SDL alone cannot give the X window manager one with an em dash.
void show_title(const char* title) {
    SDL_SetWindowTitle(win.window, title);
    sdl::set_x11_title(win.window, title);
}

void update_title() {
    const char* want = win.paused ? paused_title : win.held ? held_title : window_title;
    if (want == win.title) return;
    win.title = want;
    show_title(want);
}

void update_hold() {
    const bool want = decide_hold().hold;
    if (want != win.held) {
        win.held = want;
        SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE);
    }
    update_title();
}

int button_number(uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        default: return -1;
    }
}

void on_button(const SDL_MouseButtonEvent& e, bool down) {
    const int b = button_number(e.button);
    if (b < 0) return;
    const auto bit = uint8_t(1u << b);
    // No click reaches the game while a wave is paused, where one takes the mouse back: SDL may
    // tell of the focus it brings only after the click.
    if (down && win.paused) {
        win.released = false;
        win.swallowed_buttons = uint8_t(win.swallowed_buttons | bit);
        return;
    }
    if (down && !win.held && win.released && win.focused) {
        win.released = false;
        if (pointer_in_use()) {
            win.swallowed_buttons = uint8_t(win.swallowed_buttons | bit);
            return;
        }
    }
    if (!down && (win.swallowed_buttons & bit)) {
        win.swallowed_buttons = uint8_t(win.swallowed_buttons & ~bit);
        return;
    }
    pc().mouse.button_event(b, down);
}

void on_key(const SDL_KeyboardEvent& e) {
    const int usage = e.keysym.scancode;
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    const bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    if (alt && (usage == keymap::usage::enter || usage == keymap::usage::keypad_enter)) {
        if (!e.repeat) toggle_fullscreen();
        return;
    }
    if (ctrl && usage == keymap::usage::f10) {
        win.released = true;
        return;
    }
    if (const auto k = keymap::key_press(usage, ctrl)) pc().keyboard.push(*k);
}

void on_text(const SDL_TextInputEvent& e) {
    for (const char ch : keymap::cp437_from_utf8(e.text)) pc().keyboard.push({uint8_t(ch), 0});
}

void on_window(const SDL_WindowEvent& e) {
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE: exit_program(1);
        case SDL_WINDOWEVENT_FOCUS_GAINED: win.focused = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            win.focused = false;
            win.released = true;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            win.surface_stale = true;
            if (!(SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN_DESKTOP)) {
                win.windowed_w = e.data1;
                win.windowed_h = e.data2;
            }
            break;
        case SDL_WINDOWEVENT_EXPOSED: win.redraw = true; break;
        default: break;
    }
}

void handle(const SDL_Event& e) {
    if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_KEYDOWN)
        log_timing("input", int(e.type));
    switch (e.type) {
        case SDL_QUIT: exit_program(1);
        case SDL_WINDOWEVENT: on_window(e.window); break;
        case SDL_MOUSEMOTION:
            if (win.held) pc().mouse.move_by(e.motion.xrel * window::mouse_sensitivity);
            break;
        case SDL_MOUSEBUTTONDOWN: on_button(e.button, true); break;
        case SDL_MOUSEBUTTONUP: on_button(e.button, false); break;
        case SDL_KEYDOWN: on_key(e.key); break;
        case SDL_TEXTINPUT: on_text(e.text); break;
        default: break;
    }
}

// --- watching a replay ------------------------------------------------------------------------

constexpr int paused_poll_ms = 50;

std::string replay_title() { return std::string(window_title) + " - " + watch.watching_text(); }

[[noreturn]] void stop_watching() {
    win.watch_stopped = true;
    machine::stop_watching();
    exit_program(1);
}

void on_replay_key(const SDL_KeyboardEvent& e) {
    const auto now = steady::now();
    watch.start_once(now);
    switch (e.keysym.sym) {
        case SDLK_ESCAPE: stop_watching();
        case SDLK_SPACE: watch.toggle_pause(now); break;
        case SDLK_PLUS: case SDLK_EQUALS: case SDLK_KP_PLUS: watch.faster(now); break;
        case SDLK_MINUS: case SDLK_KP_MINUS: watch.slower(now); break;
        default: return;
    }
    if (win.window) show_title(replay_title().c_str());
}

// While a replay plays, the viewer's input steers only the watching.
void handle_while_watching(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: stop_watching();
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) stop_watching();
            on_window(e.window);
            break;
        case SDL_KEYDOWN:
            if (!e.key.repeat) on_replay_key(e.key);
            break;
        default: break;
    }
}

// Waits until the replay reaches the moment the recording noted, at the chosen speed.
void wait_for_tape(int64_t tape_us) {
    // The replay's clock starts at the tape's beginning with the first wait.
    watch.start_once(steady::now());
    for (;;) {
        backend::pump();
        if (!watch.paused()) {
            const int64_t left_us = watch.left_until(tape_us, steady::now()).count();
            if (left_us <= 0) {
                watch.forgive_lag(tape_us, steady::now());
                return;
            }
            if (!win.window) {
                std::this_thread::sleep_for(microseconds(std::min<int64_t>(left_us, paused_poll_ms * 1000)));
                continue;
            }
            SDL_WaitEventTimeout(nullptr, int(std::min<int64_t>(left_us / 1000 + 1, paused_poll_ms)));
        } else if (win.window) {
            SDL_WaitEventTimeout(nullptr, paused_poll_ms);
        }
    }
}

// SDL on X11 tells of a focus gained only at a pump some time after it came, with no event to
// wake a wait: a pause without the focus looks again this often.
constexpr int focus_poll_ms = 250;

// Sits out a pause of the wave: no step runs and the game's clock stands until the player is
// back and has taken the mouse with a click, which does not reach the game. Gives how long it
// lasted.
steady::duration sit_out_pause() {
    const steady::time_point from = steady::now();
    window::real_game_clock().pause(from);
    win.paused = true;
    win.released = true;  // the click that ends the pause takes the mouse back, and fires nothing
    update_title();
    log_timing("pause", 0);
    while (window::wave_paused(win.paused, pointer_in_use(), attending())) {
        if (picture_stale())
            SDL_WaitEventTimeout(nullptr, int(std::chrono::ceil<std::chrono::milliseconds>(
                                                  microseconds(present_interval_us))
                                                  .count()));
        else if (!win.focused)
            SDL_WaitEventTimeout(nullptr, focus_poll_ms);
        else
            SDL_WaitEvent(nullptr);
        backend::pump();
    }
    const steady::time_point to = steady::now();
    window::real_game_clock().resume(to);
    win.paused = false;
    update_title();
    const steady::duration lasted = to - from;
    log_timing("resume", int(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
    return lasted;
}

// Sleeps on the window's events until the deadline, handling each as it comes; a pause on the way
// moves the deadline on by its length, which it gives.
steady::duration wait_until(steady::time_point deadline) {
    steady::duration paused{};
    for (;;) {
        backend::pump();
        if (win.window && window::wave_paused(false, pointer_in_use(), attending())) {
            const steady::duration lasted = sit_out_pause();
            paused += lasted;
            deadline += lasted;
            continue;
        }
        const auto left = deadline - steady::now();
        if (left <= steady::duration::zero()) return paused;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (win.window && ms > 0)
            SDL_WaitEventTimeout(nullptr, int(ms));
        else
            std::this_thread::sleep_for(left);
    }
}

// Offers SDL the drivers that show a window, unless the user names one in SDL_VIDEODRIVER, so
// that a machine without a display fails the open with SDL's reason instead of drawing nowhere.
void choose_video_drivers() {
    if (SDL_getenv("SDL_VIDEODRIVER")) return;
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string_view name = SDL_GetVideoDriver(i);
        if (std::find(invisible_drivers.begin(), invisible_drivers.end(), name) !=
            invisible_drivers.end())
            continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, list.c_str());
}

// The first window size: as remembered, or the picture at the asked scale, smaller steps if the
// desktop is; never larger than the desktop.
void initial_window_size(int& w, int& h) {
    SDL_Rect usable{};
    const bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    if (options.width > 0 && options.height > 0) {
        w = known ? std::min(options.width, std::max(picture_width, usable.w)) : options.width;
        h = known ? std::min(options.height, std::max(picture_height, usable.h)) : options.height;
        return;
    }
    int scale = options.scale;
    if (known) {
        while (scale > 1 && (picture_width * scale > usable.w || picture_height * scale > usable.h))
            --scale;
    }
    w = picture_width * scale;
    h = picture_height * scale;
}

// The desktop's icons' picture, each pixel a square block, as the window's icon.
void set_window_icon() {
    constexpr int block = 2;
    constexpr int side = sdl::window_icon_size * block;
    std::vector<uint32_t> pixels(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixels[size_t(y) * side + size_t(x)] =
                0xFF000000u |
                palette_rgb[sdl::window_icon[size_t(y / block) * sdl::window_icon_size + size_t(x / block)] & 15];
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), side, side, 32, side * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
    if (!icon) return;
    SDL_SetWindowIcon(win.window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace

void set_window_options(const window_options& o) { options = o; }

void show_replay_end() {
    if (!win.window || !win.watching || win.watch_stopped) return;
    // The game has put the display back to text by now: the window keeps what it showed last.
    win.replay_ended = true;
    composed = shown;
    show_title((std::string(window_title) + " - " + replay_ended_text).c_str());
    present();
    SDL_Event e;
    while (SDL_WaitEvent(&e)) {
        if (e.type == SDL_QUIT) return;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) return;
        if (e.type == SDL_WINDOWEVENT) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) return;
            on_window(e.window);
        }
        if (picture_stale()) present();
    }
}

void close_window() {
    if (win.held) SDL_SetRelativeMouseMode(SDL_FALSE);
    if (win.window) {
        // Remembered for the next start; a window shrunk below the picture opens at its size.
        using window::remembered_window;
        remembered_window w;
        w.fullscreen = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        if (win.windowed_w > 0 && win.windowed_h > 0) {
            w.width = std::clamp(win.windowed_w, remembered_window::min_width, remembered_window::max_side);
            w.height = std::clamp(win.windowed_h, remembered_window::min_height, remembered_window::max_side);
        }
        window::save_remembered(w);
        SDL_DestroyWindow(win.window);
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    win = window_state{};
}

// --- display ----------------------------------------------------------------------------------

bool backend::display_open(std::string& reason) {
    if (win.window) return true;
    if (const char* path = SDL_getenv(timing_log_variable); path && !timing_log)
        timing_log = std::fopen(path, "w");
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
    // The picture is finished on the CPU: the window's own framebuffer takes it as it is, with no
    // 3D pipeline behind the surface (which, without a GPU, costs cores for a plain copy).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    choose_video_drivers();
    // The window's class on X and its app id on Wayland are the desktop entry's id, unless the
    // environment names another.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", ZALKE_APP_ID, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", ZALKE_APP_ID, 0);
    sdl::pass_over_stale_wakeups();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    os::end_on_hangup();
    int w = 0, h = 0;
    initial_window_size(w, h);
    const Uint32 fullscreen = options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    win.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                  h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | fullscreen);
    if (!win.window || !SDL_GetWindowSurface(win.window)) {
        reason = SDL_GetError();
        display_close();
        return false;
    }
    SDL_SetWindowMinimumSize(win.window, picture_width, picture_height);
    SDL_GetWindowSize(win.window, &win.windowed_w, &win.windowed_h);
    if (options.fullscreen) {
        win.windowed_w = w;
        win.windowed_h = h;
    }
    set_window_icon();
    SDL_StartTextInput();
    win.watching = watching_replay;
    if (win.watching) show_title(replay_title().c_str());
    win.focused = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    win.surface_stale = true;
    win.redraw = true;
    present();
    return true;
}

// A replay's window stays for its end to be seen; main closes it.
void backend::display_close() {
    if (!win.watching) close_window();
}

// --- pace and presentation --------------------------------------------------------------------

void backend::pace_step() {
    next_step = window::next_step_deadline(next_step, steady::now(), microseconds(step_us));
    log_timing("step", 0);
    present();
    next_step += wait_until(next_step);
    // The next step is drawn from now and presented when it ends; a poll within it must not
    // present it half drawn, nor spend the time its deadline needs.
    last_present = steady::now();
}

void backend::hold(int32_t us) {
    log_timing("hold", us);
    present();
    wait_until(steady::now() + microseconds(us));
}

void backend::idle_wait() {
    if (!win.window) {
        std::this_thread::sleep_for(microseconds(present_interval_us));
        backend::pump();
        return;
    }
    // Nothing is due while the window shows the screen and the hold stays as it is: the wait
    // then sleeps until the next event, however long that takes.
    auto due = steady::time_point::max();
    if (picture_stale()) due = last_present + microseconds(present_interval_us);
    if (win.held && !pc().mouse.pointer_visible())
        due = std::min(due, win.hold_memory.hidden_since + window::hidden_release_delay);
    if (due == steady::time_point::max()) {
        SDL_WaitEvent(nullptr);
    } else if (const auto left = due - steady::now(); left > steady::duration::zero()) {
        SDL_WaitEventTimeout(nullptr, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    backend::pump();
}

// --- replay -----------------------------------------------------------------------------------

void backend::watch_replay() { watching_replay = true; }

void backend::replay_step(int64_t tape_us) {
    present();
    wait_for_tape(tape_us);
}

void backend::replay_hold(int32_t, int64_t tape_us) {
    present();
    wait_for_tape(tape_us);
}

void backend::replay_idle(int64_t tape_us) { wait_for_tape(tape_us); }

// --- console ----------------------------------------------------------------------------------

void backend::console_write(std::string_view text) { os::write_terminal(text); }

int backend::console_read_key() {
    if (!win.window) return os::read_terminal_byte();
    return console_key_from_keyboard();
}

void backend::power_on() {}

// --- input ------------------------------------------------------------------------------------

void backend::pump() {
    if (!win.window) return;
    SDL_Event e;
    if (win.watching) {
        while (SDL_PollEvent(&e)) handle_while_watching(e);
        if (present_due()) present();
        return;
    }
    while (SDL_PollEvent(&e)) handle(e);
    update_hold();
    if (present_due()) present();
}

void backend::poll_missed() {
    if (present_due()) present();
}

}  // namespace machine
