// The window machine: an SDL2 window for the display, its mouse and keyboard, the real clock.
// What the window does alike with the page is the shared policy's (window/policy.h); here are
// the window's surface under it and the translation of SDL's events.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/backend.h"
#include "machine/keymap.h"
#include "machine/os/terminal.h"
#include "machine/pace.h"
#include "machine/devices/pc.h"
#include "machine/present/scale.h"
#include "machine/sdl/window_icon.h"
#include "machine/sdl/window_options.h"
#include "machine/sdl/x11_errors.h"
#include "machine/sdl/x11_title.h"
#include "machine/window/game_clock.h"
#include "machine/window/pointer_hold.h"
#include "machine/window/policy.h"
#include "machine/window/status_line.h"
#include "machine/window/surface.h"
#include "machine/window/window_memory.h"

namespace machine {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::microseconds;

// SDL drivers that open a window nobody sees; chosen only when asked for by name.
constexpr std::array<std::string_view, 3> invisible_drivers = {"offscreen", "dummy", "evdev"};
// SDL on X11 tells of a focus gained only at a pump some time after it came, with no event to
// wake a wait: a pause without the focus looks again this often.
constexpr microseconds focus_poll{250'000};

struct window_state {
    SDL_Window* window = nullptr;
    bool surface_stale = true;         // the window's size changed: new surface, borders, taps
    bool redraw = true;                // the window needs the picture again even if unchanged
    bool focused = false;
    bool released = false;             // the player let the mouse go; a click takes it again
    bool held = false;                 // relative mouse mode on
    std::string title = window::game_title;  // the title the window shows
    uint8_t swallowed_buttons = 0;     // buttons whose press took the mouse back
    std::string line;                  // what the line over the picture says, empty for none
    std::string line_wanted;           // what it should say
    uint32_t line_colour = status_watching_colour;
    int windowed_w = 0, windowed_h = 0;  // the size out of full screen, to be remembered
};

// Where the window's timing goes when the environment names a file: one line per step, present
// and input event, "EVENT MICROSECONDS [DETAIL]", for measuring the pace and the latency.
constexpr const char* timing_log_variable = "ZALKE_TIMING_LOG";
// Where the frame log goes when the environment names a file: the hash of the frame each wait of
// the game presented, in hex, one a line, a repeated frame once.
constexpr const char* frame_log_variable = "ZALKE_FRAME_LOG";

window_state win;
window_options options;
std::FILE* timing_log = nullptr;
std::FILE* frame_log = nullptr;
const steady::time_point program_start = steady::now();
picture_scaler scaler;
std::vector<uint32_t> converted;  // the picture, for a window surface of another pixel format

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
std::vector<SDL_Rect> draw_picture(SDL_Surface* surface, const frame& composed,
                                   const std::vector<area>& changed) {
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
        const int band_h = status_band_height(win.line, a.w, a.h);
        const area under = scaler.scale_rect(
            composed, {0, 0, screen_width, screen_rows_within(band_h, a.h)}, picture, pitch);
        draw_status_line(win.line, win.line_colour, picture, pitch, a.w, a.h);
        send({0, 0, a.w, std::max(band_h, under.y + under.h)});
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (all) drawn = {{0, 0, surface->w, surface->h}};
    return drawn;
}

// Every title goes through here: SDL alone cannot give the X window manager one with an em dash.
void show_title(const std::string& title) {
    if (!win.window || title == win.title) return;
    win.title = title;
    SDL_SetWindowTitle(win.window, title.c_str());
    sdl::set_x11_title(win.window, title.c_str());
}

int ceil_ms(steady::duration d) {
    return int(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

void handle(const SDL_Event& e);

// The window under the shared policy.
class window_surface final : public window::surface {
public:
    bool open() const override { return win.window != nullptr; }

    void poll() override {
        if (!win.window) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e);
    }

    // The window's events are handled as they come, by the pump after each.
    void sleep_until(steady::time_point deadline) override {
        const auto left = deadline - steady::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (win.window && ms > 0)
            SDL_WaitEventTimeout(nullptr, int(ms));
        else if (left > steady::duration::zero())
            std::this_thread::sleep_for(left);
    }

    // Without a window no event comes: the wait sleeps until the deadline, a present's at most.
    void wait_for_input(steady::time_point deadline) override {
        const steady::time_point now = steady::now();
        if (!win.window) {
            const steady::time_point until =
                std::min(deadline, now + microseconds(present_interval_us));
            if (until > now) std::this_thread::sleep_for(until - now);
            return;
        }
        if (deadline == steady::time_point::max())
            SDL_WaitEvent(nullptr);
        else if (deadline > now)
            SDL_WaitEventTimeout(nullptr, ceil_ms(deadline - now));
    }

    // Without a window the terminal is the input, and nothing wakes a wait for it.
    steady::time_point idle_deadline() const override {
        return win.window ? steady::time_point::max()
                          : steady::now() + microseconds(present_interval_us);
    }

    steady::time_point pause_deadline() const override {
        return win.focused ? steady::time_point::max() : steady::now() + focus_poll;
    }

    bool needs_whole() const override {
        return win.redraw || win.surface_stale || win.line != win.line_wanted;
    }

    // A resize, an expose, a fullscreen toggle or a new line sends it all.
    bool send(const frame& composed, const std::vector<area>& changed, bool changed_any) override {
        SDL_Surface* target = SDL_GetWindowSurface(win.window);
        if (!target) return false;
        const bool line_changed = win.line != win.line_wanted;
        win.line = win.line_wanted;
        win.redraw = false;
        const std::vector<SDL_Rect> drawn =
            draw_picture(target, composed, line_changed ? std::vector<area>{} : changed);
        if (drawn.empty()) return true;
        SDL_UpdateWindowSurfaceRects(win.window, drawn.data(), int(drawn.size()));
        log_timing("present", changed_any);
        int pixels = 0;
        for (const SDL_Rect& r : drawn) pixels += r.w * r.h;
        log_timing("sent", pixels);
        return true;
    }

    void show_status(const window::status& s) override {
        win.line_wanted = window::line_text(s);
        win.line_colour = s.paused && !s.watching ? status_paused_colour : status_watching_colour;
        show_title(window::title_text(s));
    }

    bool may_hold() const override { return win.focused && !win.released; }
    // The player is at the game: the window has the focus and the mouse was not let go.
    bool attending() const override { return win.focused && !win.released; }
    bool held() const override { return win.held; }

    void hold_pointer(bool hold) override {
        win.held = hold;
        SDL_SetRelativeMouseMode(hold ? SDL_TRUE : SDL_FALSE);
    }

    // The click that ends the pause takes the mouse back, and fires nothing.
    void pause_began() override { win.released = true; }

    void note(const char* event, int detail) override { log_timing(event, detail); }
    bool frames_logged() const override { return frame_log != nullptr; }
    void log_frame(uint64_t hash) override {
        std::fprintf(frame_log, "%016llx\n", static_cast<unsigned long long>(hash));
        std::fflush(frame_log);
    }
};

window_surface the_window;
window::policy policy(the_window, window::real_game_clock());

void toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(win.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    win.surface_stale = true;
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
    if (down && policy.paused()) {
        win.released = false;
        win.swallowed_buttons = uint8_t(win.swallowed_buttons | bit);
        return;
    }
    if (down && !win.held && win.released && win.focused) {
        win.released = false;
        if (policy.pointer_in_use()) {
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

// The close request ends the game, or the replay the viewer watches.
void close_asked() {
    if (policy.watching()) {
        policy.watch_input(window::watch_key::stop);
        return;
    }
    exit_program(1);
}

void on_window(const SDL_WindowEvent& e) {
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE: close_asked(); break;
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

std::optional<window::watch_key> watch_key_of(SDL_Keycode key) {
    switch (key) {
        case SDLK_ESCAPE: return window::watch_key::stop;
        case SDLK_SPACE: return window::watch_key::pause;
        case SDLK_PLUS: case SDLK_EQUALS: case SDLK_KP_PLUS: return window::watch_key::faster;
        case SDLK_MINUS: case SDLK_KP_MINUS: return window::watch_key::slower;
        default: return std::nullopt;
    }
}

// While a replay plays, the viewer's input steers only the watching.
void handle_while_watching(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: close_asked(); break;
        case SDL_WINDOWEVENT: on_window(e.window); break;
        case SDL_KEYDOWN:
            if (!e.key.repeat) policy.watch_input(watch_key_of(e.key.keysym.sym));
            break;
        default: break;
    }
}

void handle(const SDL_Event& e) {
    if (policy.watching()) {
        handle_while_watching(e);
        return;
    }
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

window::policy& window::the_policy() { return machine::policy; }

void set_window_options(const window_options& o) { options = o; }

void show_replay_end() { policy.show_replay_end(); }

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

bool start_video(std::string& reason) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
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
    return true;
}

bool backend::display_open(std::string& reason) {
    if (win.window) return true;
    if (const char* path = SDL_getenv(timing_log_variable); path && !timing_log)
        timing_log = std::fopen(path, "w");
    if (const char* path = SDL_getenv(frame_log_variable); path && !frame_log)
        frame_log = std::fopen(path, "w");
    if (!start_video(reason)) return false;
    os::end_on_hangup();
    int w = 0, h = 0;
    initial_window_size(w, h);
    const Uint32 fullscreen = options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    win.window = SDL_CreateWindow(window::game_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | fullscreen);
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
    win.focused = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    win.surface_stale = true;
    win.redraw = true;
    policy.display_opened();
    return true;
}

// A replay's window stays for its end to be seen; main closes it.
void backend::display_close() {
    if (!policy.watching()) close_window();
}

// --- console ----------------------------------------------------------------------------------

void backend::console_write(std::string_view text) { os::write_terminal(text); }

int backend::console_read_key() {
    if (!win.window) return os::read_terminal_byte();
    return console_key_from_keyboard();
}

void backend::power_on() {}

}  // namespace machine
