// A whole game for the benchmarks: the ship waits under each second's enemy and fires at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/game_state.h"
#include "machine/headless/headless.h"

namespace bench {

// A wave draws its enemy from the clock's second, so the ship can stand under every enemy of a
// second before it appears; the left button is pressed this often, so that each wave's first
// step shoots, and keys and right clicks answer every screen that waits.
constexpr int64_t press_every_ms = 40;
constexpr int64_t answer_every_ms = 250;
constexpr int64_t game_ms = 40 * 60 * 1000;
constexpr int16_t ship_min = 24, ship_max = 614;

// The centre x of an enemy whose wave starts in the second that the clock reads as `seconds`.
inline int16_t enemy_x_of(int64_t seconds, int16_t spawn_range) {
    random_reseed(uint16_t(uint64_t(seconds)));
    random_draw();  // the colour
    return int16_t(random_draw() % spawn_range + 32);
}

// A whole game in which the ship waits under each second's enemy and fires at once.
inline std::string aimed_game(int duration_key) {
    std::string s = "100 key Space\n200 key " + std::to_string(duration_key) + "\n300 key 1\n";
    const int64_t epoch = headless::script{}.start_epoch;
    constexpr int16_t spawn_range = 590;
    for (int64_t t = 400; t < game_ms; t += press_every_ms) {
        if (t % 1000 == 0) {
            const int16_t x = std::clamp(enemy_x_of(epoch + t / 1000, spawn_range), ship_min, ship_max);
            s += std::to_string(t) + " move " + std::to_string(x) + "\n";
        }
        if (t % answer_every_ms == 0) {
            const bool enter = (t / answer_every_ms) % 2 == 1;
            s += std::to_string(t) + (enter ? " key Enter\n" : " key Space\n");
            s += std::to_string(t) + " press right\n";
        }
        s += std::to_string(t + 1) + " press left\n";
    }
    return s;
}

}  // namespace bench
