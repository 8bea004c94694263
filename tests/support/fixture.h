// Shared helpers of the tests: a powered-on machine in mode 16, pixel access and script runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/game_state.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/devices/pc.h"
#include "play/play_state.h"
#include "shell/spine.h"

namespace test {

// Every variable, the layer and the machine at program start, the display in mode 16.
inline void power_on(const headless::script& s = {}) {
    headless::configure(s);
    power_on_program();
}

inline void power_on_mode16(const headless::script& s = {}) {
    power_on(s);
    gx_setmode(16);
}

inline uint8_t pixel(int x, int y) {
    return machine::display_memory()[y * machine::screen_width + x];
}

// The pixels of a rectangle that differ from colour c.
inline int count_not(int x1, int x2, int y1, int y2, uint8_t c) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) n += pixel(x, y) != c;
    return n;
}

// A snapshot command at a moment of the virtual clock.
inline headless::event snap_at(int64_t ms, const std::string& file) {
    headless::event e;
    e.what = headless::event::kind::snap;
    e.time_ms = ms;
    e.file = file;
    return e;
}

// A snapshot read back; a file that cannot be read gives a screen of no colour at all.
inline std::vector<uint8_t> snapshot(const std::string& file) {
    std::vector<uint8_t> px;
    EXPECT_TRUE(headless::read_snapshot(file, px)) << file;
    if (px.empty()) px.assign(size_t(machine::screen_width) * machine::screen_height, 0xFF);
    return px;
}

inline uint8_t at(const std::vector<uint8_t>& px, int x, int y) {
    return px[size_t(y) * machine::screen_width + size_t(x)];
}

// How many pixels of the display memory have colour c.
inline int count_of(uint8_t c) {
    const uint8_t* m = machine::display_memory();
    int n = 0;
    for (int i = 0; i < machine::screen_width * machine::screen_height; ++i) n += m[i] == c;
    return n;
}

// Parses a script that the test knows to be well formed.
inline headless::script script_of(const std::string& text) {
    headless::parse_error error;
    auto s = headless::parse_script(text, error);
    EXPECT_TRUE(s.has_value()) << "line " << error.line << ": " << error.message;
    return s.value_or(headless::script{});
}

struct run_result {
    int status;
    std::vector<std::string> trace;
    std::string console;
};

// Runs the whole program in this process on a script.
run_result run_game(const std::string& text);

// The trace lines that begin with the event name, e.g. "level".
std::vector<std::string> events(const std::vector<std::string>& trace, const std::string& name);

// The value of one field of a trace line ("lives=10" gives 10 for "lives").
long field(const std::string& line, const std::string& key);

}  // namespace test
