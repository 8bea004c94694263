// The window machine: an SDL2 window for the display, its mouse and keyboard, the real clock.
#include <SDL.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "machine/machine.h"
#include "machine/pace.h"
#include "machine/pc.h"
#include "machine/present.h"
#include "machine/sdl/keymap.h"

namespace machine {

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr const char* window_title = "ORB of ZALKE";
constexpr const char* held_title = "ORB of ZALKE - Ctrl+F10 releases the mouse";
// The window opens at this multiple of the 640x480 picture when the desktop has room for it.
constexpr int initial_window_scale = 2;
// Largest integer upscale of the screen before the linear filter; beyond it nothing sharpens.
constexpr int max_upscale = 8;
// Screen pixels per unit of relative mouse motion.
constexpr double mouse_sensitivity = 0.5;
// The hold survives the pointer's brief hides (drawing under it) and ends after this long.
constexpr microseconds hidden_release_delay{500'000};
constexpr uint32_t opaque = 0xFF000000u;
// SDL drivers that open a window nobody sees; chosen only when asked for by name.
constexpr std::array<std::string_view, 3> invisible_drivers = {"offscreen", "dummy", "evdev"};

struct window_state {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* screen = nullptr;     // 640x350, nearest
    SDL_Texture* upscaled = nullptr;   // an integer multiple of 640x350, filtered linearly
    bool upscaled_stale = true;        // the window's size changed since it was made
    bool redraw = true;                // the window needs the picture again even if unchanged
    bool focused = false;
    bool released = false;             // the player let the mouse go; a click takes it again
    bool held = false;                 // relative mouse mode on
    uint8_t swallowed_buttons = 0;     // buttons whose press took the mouse back
    steady::time_point hidden_since{};
    bool was_visible = false;
};

// Where the window's timing goes when the environment names a file: one line per step, present
// and input event, "EVENT MICROSECONDS [DETAIL]", for measuring the pace and the latency.
constexpr const char* timing_log_variable = "ZALKE_TIMING_LOG";

window_state win;
std::FILE* timing_log = nullptr;
const steady::time_point program_start = steady::now();
frame composed;
frame shown;
steady::time_point last_present{};
steady::time_point next_step{};

void log_timing(const char* event, int detail) {
    if (!timing_log) return;
    const auto us = std::chrono::duration_cast<microseconds>(steady::now() - program_start).count();
    std::fprintf(timing_log, "%s %lld %d\n", event, static_cast<long long>(us), detail);
}

void destroy_upscaled() {
    if (win.upscaled) SDL_DestroyTexture(win.upscaled);
    win.upscaled = nullptr;
}

// Sizes the intermediate texture to the smallest integer multiple of the screen that covers
// the picture's area in the window, so the linear filter only ever shrinks.
void make_upscaled() {
    destroy_upscaled();
    win.upscaled_stale = false;
    if (!SDL_RenderTargetSupported(win.renderer)) return;
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(win.renderer, &out_w, &out_h) != 0) return;
    const int pic_w = std::min(out_w, out_h * picture_width / picture_height);
    const int pic_h = std::min(out_h, out_w * picture_height / picture_width);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(win.renderer, &info);
    auto factor = [](int picture, int screen, int texture_max) {
        int f = std::clamp((picture + screen - 1) / screen, 1, max_upscale);
        if (texture_max > 0) f = std::clamp(texture_max / screen, 1, f);
        return f;
    };
    const int w = screen_width * factor(pic_w, screen_width, info.max_texture_width);
    const int h = screen_height * factor(pic_h, screen_height, info.max_texture_height);
    win.upscaled = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_TARGET, w, h);
    if (win.upscaled) SDL_SetTextureScaleMode(win.upscaled, SDL_ScaleModeLinear);
}

// Shows the screen as the player sees it; an unchanged picture is not drawn again.
void present() {
    last_present = steady::now();
    if (!win.window) return;
    compose_frame(pc(), composed);
    const bool changed = composed != shown;
    if (!changed && !win.redraw && !win.upscaled_stale) return;
    shown = composed;
    win.redraw = false;

    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(win.screen, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < screen_height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
        const uint8_t* src = &shown[size_t(y) * screen_width];
        for (int x = 0; x < screen_width; ++x) row[x] = opaque | palette_rgb[src[x] & 15];
    }
    SDL_UnlockTexture(win.screen);

    if (win.upscaled_stale) make_upscaled();
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    if (win.upscaled && SDL_SetRenderTarget(win.renderer, win.upscaled) == 0) {
        SDL_RenderCopy(win.renderer, win.screen, nullptr, nullptr);
        SDL_SetRenderTarget(win.renderer, nullptr);
        SDL_RenderClear(win.renderer);
        SDL_RenderCopy(win.renderer, win.upscaled, nullptr, nullptr);
    } else {
        SDL_RenderClear(win.renderer);
        SDL_RenderCopy(win.renderer, win.screen, nullptr, nullptr);
    }
    SDL_RenderPresent(win.renderer);
    log_timing("present", changed);
}

bool present_due() { return steady::now() - last_present >= microseconds(present_interval_us); }

void toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(win.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    win.upscaled_stale = true;
}

// Whether the pointer counts as shown for the hold: it may be hidden a moment for drawing.
bool pointer_in_use() {
    const auto now = steady::now();
    const bool visible = pc().mouse.pointer_visible();
    if (!visible && win.was_visible) win.hidden_since = now;
    win.was_visible = visible;
    return visible || now - win.hidden_since < hidden_release_delay;
}

// Holds the mouse while the ship shows in the focused window, unless the player let it go.
void update_hold() {
    const bool want = win.focused && !win.released && pointer_in_use();
    if (want == win.held) return;
    win.held = want;
    SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowTitle(win.window, want ? held_title : window_title);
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
        case SDL_WINDOWEVENT_SIZE_CHANGED: win.upscaled_stale = true; break;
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
            if (win.held) pc().mouse.move_by(e.motion.xrel * mouse_sensitivity);
            break;
        case SDL_MOUSEBUTTONDOWN: on_button(e.button, true); break;
        case SDL_MOUSEBUTTONUP: on_button(e.button, false); break;
        case SDL_KEYDOWN: on_key(e.key); break;
        case SDL_TEXTINPUT: on_text(e.text); break;
        default: break;
    }
}

// Sleeps on the window's events until the deadline, handling each as it comes.
void wait_until(steady::time_point deadline) {
    for (;;) {
        backend::pump();
        const auto left = deadline - steady::now();
        if (left <= steady::duration::zero()) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (win.window && ms > 0)
            SDL_WaitEventTimeout(nullptr, int(ms));
        else
            std::this_thread::sleep_for(left);
    }
}

// The console read without echo when there is no window: one byte from standard input.
int read_terminal_byte() {
    termios saved{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_iflag &= ~tcflag_t(ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? byte : -1;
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

// The first window size: the picture at the initial scale, smaller steps if the desktop is.
void initial_window_size(int& w, int& h) {
    SDL_Rect usable{};
    int scale = initial_window_scale;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (picture_width * scale > usable.w || picture_height * scale > usable.h))
            --scale;
    }
    w = picture_width * scale;
    h = picture_height * scale;
}

}  // namespace

// --- display ----------------------------------------------------------------------------------

bool display_open(std::string& reason) {
    if (win.window) return true;
    if (const char* path = SDL_getenv(timing_log_variable); path && !timing_log)
        timing_log = std::fopen(path, "w");
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
    choose_video_drivers();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    int w = 0, h = 0;
    initial_window_size(w, h);
    win.window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                  h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (win.window) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (win.renderer) win.screen = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                     SDL_TEXTUREACCESS_STREAMING, screen_width,
                                                     screen_height);
    if (!win.screen || SDL_RenderSetLogicalSize(win.renderer, picture_width, picture_height) != 0) {
        reason = SDL_GetError();
        display_close();
        return false;
    }
    SDL_SetTextureScaleMode(win.screen, SDL_ScaleModeNearest);
    SDL_StartTextInput();
    win.focused = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    win.upscaled_stale = true;
    win.redraw = true;
    present();
    return true;
}

void display_close() {
    if (win.held) SDL_SetRelativeMouseMode(SDL_FALSE);
    destroy_upscaled();
    if (win.screen) SDL_DestroyTexture(win.screen);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    if (win.window) SDL_DestroyWindow(win.window);
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    win = window_state{};
}

// An EGA with an enhanced colour display and 256 KB, the active display.
adapter_report video_adapter() { return {3, 9, 0}; }

// --- clock ------------------------------------------------------------------------------------

int32_t clock_seconds() { return int32_t(std::time(nullptr)); }

calendar_date clock_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// --- pace and presentation --------------------------------------------------------------------

void pace_step() {
    const auto now = steady::now();
    const auto step = microseconds(step_us);
    next_step += step;
    if (now - next_step > step) next_step = now;
    log_timing("step", 0);
    present();
    wait_until(next_step);
}

void hold(int32_t us) {
    log_timing("hold", us);
    present();
    wait_until(steady::now() + microseconds(us));
}

void idle_wait() {
    const auto left = last_present + microseconds(present_interval_us) - steady::now();
    if (left > steady::duration::zero()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (win.window)
            SDL_WaitEventTimeout(nullptr, int(ms));
        else
            std::this_thread::sleep_for(left);
    }
    backend::pump();
}

// --- console ----------------------------------------------------------------------------------

void console_write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int console_read_key() {
    if (!win.window) return read_terminal_byte();
    return console_key_from_keyboard();
}

void trace(std::string_view) {}

[[noreturn]] void exit_program(int status) { throw program_exit{status}; }

// --- hooks of the shared devices ----------------------------------------------------------------

void backend::pump() {
    if (!win.window) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    update_hold();
    if (present_due()) present();
}

void backend::poll_missed() {
    if (present_due()) present();
}

}  // namespace machine
