// The calls from the browser machine into the page's script (zalkePage, in page.js).
#include "machine/web/web_page.h"

#include <emscripten.h>

#include <array>
#include <cstdio>

namespace {

// Only numbers and addresses cross into the script here, so a yes or no travels as 1 or 0 and is
// turned back into a bool by the wrappers below.
EM_JS(int, zalke_open_screen, (), { return zalkePage.openScreen() ? 1 : 0; });
EM_JS(void, zalke_draw_screen, (const uint32_t* rgba, const int* rects, int count),
      { zalkePage.drawScreen(rgba, rects, count); });
// Suspends the program until the script's promise settles, so the browser can run its callbacks
// meanwhile; the program's state must bear such a callback running in the middle of the call.
EM_ASYNC_JS(void, zalke_wait_for_input, (int ms), { await zalkePage.nextInput(ms); });
EM_JS(void, zalke_input_arrived, (), { zalkePage.inputArrived(); });
// The length goes along because a string_view need not end in a zero byte; decoding stops at the
// length, or at an earlier zero.
EM_JS(void, zalke_write_console, (const char* text, size_t length),
      { zalkePage.writeConsole(UTF8ToString(text, length)); });
EM_JS(int, zalke_saves_settled, (), { return zalkePage.savesSettled() ? 1 : 0; });
EM_JS(int, zalke_has_focus, (), { return document.hasFocus() ? 1 : 0; });
EM_JS(void, zalke_offer_text_input, (), { zalkeTouch.offerText(); });
EM_JS(int, zalke_hidden, (), { return document.hidden ? 1 : 0; });
EM_JS(void, zalke_show_paused, (int paused), { zalkePage.showPaused(paused !== 0); });
EM_JS(int, zalke_frames_logged, (), { return Array.isArray(window.zalkeFrameLog) ? 1 : 0; });
// Pushes without looking for the array, so call it only when frames_logged() is true.
EM_JS(void, zalke_log_frame, (const char* hex), { window.zalkeFrameLog.push(UTF8ToString(hex)); });
EM_JS(double, zalke_live_clock, (), { return zalkeLive.clock(); });
EM_JS(void, zalke_live_started, (const char* tape_path), { zalkeLive.started(UTF8ToString(tape_path)); });
EM_JS(void, zalke_show_end, (const char* tape_path, int named),
      { zalkePage.showEnd(UTF8ToString(tape_path), named !== 0); });

}  // namespace

namespace machine::web_page {

bool open_screen() { return zalke_open_screen() != 0; }

// The pixels and rectangles are passed as addresses, not copied on this side; rects must hold four
// ints for each of count.
void draw_screen(const uint32_t* rgba, const int* rects, int count) {
    zalke_draw_screen(rgba, rects, count);
}

void wait_for_input(int ms) { zalke_wait_for_input(ms); }

void input_arrived() { zalke_input_arrived(); }

void write_console(std::string_view text) { zalke_write_console(text.data(), text.size()); }

bool saves_settled() { return zalke_saves_settled() != 0; }

bool has_focus() { return zalke_has_focus() != 0; }

void offer_text_input() { zalke_offer_text_input(); }

bool hidden() { return zalke_hidden() != 0; }

void show_paused(bool paused) { zalke_show_paused(paused ? 1 : 0); }

// Asked once: the test sets the log before the program starts.
bool frames_logged() {
    static const bool logged = zalke_frames_logged() != 0;
    return logged;
}

void log_frame(uint64_t hash) {
    // Sixteen digits for 64 bits, plus the closing zero.
    std::array<char, 17> hex{};
    // Padded to a fixed width: a hash of 0x2a is logged as 000000000000002a.
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
    zalke_log_frame(hex.data());
}

std::optional<int64_t> live_clock() {
    const double clock = zalke_live_clock();
    // A negative number stands for no live game; zero is still a clock.
    if (clock < 0) return std::nullopt;
    // Drops any fraction: 12.9 becomes 12.
    return int64_t(clock);
}

void live_started(const char* tape_path) { zalke_live_started(tape_path); }

void show_end(const char* tape_path, bool named) { zalke_show_end(tape_path, named ? 1 : 0); }

}  // namespace machine::web_page
