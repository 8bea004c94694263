// Shared helpers of the tests: a powered-on machine in mode 16, pixel access and script runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/pc.h"
#include "play/play_state.h"
#include "shell/game_state.h"

namespace test {

// Every variable, the layer and the machine at program start, the display in mode 16.
inline void power_on(const headless::script& s = {}) {
    headless::configure(s);
    reset_game_state();
    reset_play_state();
    gx_power_on();
    graphlib::power_on();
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
