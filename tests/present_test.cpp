// Presenting only what changed: the rectangles found between frames, the pictures drawn from them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/present/changes.h"
#include "machine/present/compose.h"
#include "machine/present/scale.h"

namespace {

using machine::area;
using machine::frame;

bool inside(const area& a, int x, int y) {
    return x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
}

// Every pixel that differs lies in a rectangle.
void expect_rects_cover(const frame& before, const frame& after, const std::vector<area>& rects) {
    for (int y = 0; y < machine::screen_height; ++y)
        for (int x = 0; x < machine::screen_width; ++x) {
            if (before[size_t(y) * machine::screen_width + x] ==
                after[size_t(y) * machine::screen_width + x])
                continue;
            bool covered = false;
            for (const area& r : rects) covered = covered || inside(r, x, y);
            ASSERT_TRUE(covered) << x << "," << y;
        }
}

TEST(ChangedRects, FindWhatChangedInFewTightRectangles) {
    struct row {
        const char* what;
        std::vector<std::pair<int, int>> changed;  // x, y
        std::vector<area> want;                     // empty: only the bounds below are checked
        size_t most;                                // the most rectangles allowed
        int most_pixels;                            // the most pixels they may hold together
    };
    std::vector<std::pair<int, int>> circle, checkers;
    for (int i = 0; i < 2000; ++i) {
        const double a = 6.283185307 * i / 2000;
        circle.push_back({320 + int(100 * std::cos(a)), 175 + int(100 * std::sin(a))});
    }
    for (int y = 0; y < machine::screen_height; y += machine::change_tile_height)
        for (int x = (y / machine::change_tile_height % 2) * machine::change_tile_width;
             x < machine::screen_width; x += 2 * machine::change_tile_width)
            checkers.push_back({x, y});
    const int whole = machine::screen_width * machine::screen_height;
    const row rows[] = {
        {"nothing", {}, {}, 0, 0},
        {"one pixel", {{5, 7}}, {{5, 7, 1, 1}}, 1, 1},
        {"the screen's corners", {{0, 0}, {639, 349}}, {{0, 0, 1, 1}, {639, 349, 1, 1}}, 2, 2},
        {"two pixels of one tile", {{3, 100}, {20, 103}}, {{3, 100, 18, 4}}, 1, 72},
        {"a ring's outline", circle, {}, size_t(machine::max_change_rects), 201 * 201 / 2},
        {"too many tiles apart: bands", checkers, {}, size_t(machine::max_bands), whole},
    };
    for (const row& r : rows) {
        frame before{}, after{};
        for (const auto& [x, y] : r.changed) after[size_t(y) * machine::screen_width + x] = 9;
        const std::vector<area> rects = machine::changed_rects(before, after);
        SCOPED_TRACE(r.what);
        expect_rects_cover(before, after, rects);
        EXPECT_LE(rects.size(), r.most);
        int pixels = 0;
        for (const area& a : rects) pixels += a.w * a.h;
        EXPECT_LE(pixels, r.most_pixels);
        if (r.want.empty()) continue;
        ASSERT_EQ(rects.size(), r.want.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].x, r.want[i].x);
            EXPECT_EQ(rects[i].y, r.want[i].y);
            EXPECT_EQ(rects[i].w, r.want[i].w);
            EXPECT_EQ(rects[i].h, r.want[i].h);
        }
    }
}

// Whether each present is compared with the full rescale. The sanitizers' build leaves that out:
// the pictures' equality is the native builds' to check, and what the sanitizers watch (the
// rectangles drawn into the window's picture) is drawn all the same, without the full rescale
// that under them takes most of a minute.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool compared_with_full = false;
#else
constexpr bool compared_with_full = true;
#endif

// A window's picture kept up to date from the changed rectangles alone, beside the full rescale.
struct patched_window {
    machine::picture_scaler scaler;
    frame shown{};
    std::vector<uint32_t> surface, full;
    int presents = 0, partial = 0;

    patched_window(int w, int h) {
        scaler.resize(w, h);
        surface.assign(size_t(w) * size_t(h), 0);
        full = surface;
        scaler.scale(shown, surface.data(), w);
    }

    // Presents the frame as the window does; false when the picture differs from the full one.
    bool present(const frame& f) {
        const int w = scaler.width();
        const std::vector<area> rects = machine::changed_rects(shown, f);
        if (rects.empty()) return true;
        for (const area& r : rects) scaler.scale_rect(f, r, surface.data(), w);
        shown = f;
        ++presents;
        partial += rects.front().w * rects.front().h < machine::screen_width * machine::screen_height;
        if (!compared_with_full) return true;
        scaler.scale(f, full.data(), w);
        return surface == full;
    }
};

std::vector<patched_window>* windows = nullptr;
int mismatches = 0;

void present_to_windows() {
    frame f;
    machine::compose_frame(machine::pc(), f);
    for (patched_window& w : *windows) mismatches += !w.present(f);
}

// A game from the title through shots, hits, the beam, a bonus screen and the second level to
// the final screen, name entry and the table: the pointer, the ship, rings, flashes and text all
// change the screen.
std::string whole_game() {
    std::string s = "100 key Space\n200 key 1\n300 key 1\n400 press right\n500 press right\n";
    for (int t = 600, i = 0; t < 30'000; t += 250, ++i) {
        if (t == 21'600) s += "21500 press right\n";  // the bonus screen after the first level
        s += std::to_string(t) + " move " + std::to_string((i * 97) % 640) + "\n";
        s += std::to_string(t + 120) + " press left\n";
    }
    // Escape ends the game at the end of its wave; then the final screen, name entry, the table.
    return s + "30500 key Esc\n32000 key x\n33000 key Z\n33500 key Enter\n";
}

TEST(ChangedRects, AWholeGameDrawnFromRectanglesIsTheFullRescaleAtEveryPresent) {
    std::vector<patched_window> both;
    both.emplace_back(1280, 960);
    both.emplace_back(1000, 733);
    windows = &both;
    mismatches = 0;
    headless::observe_presents(present_to_windows);
    const test::run_result r = test::run_game(whole_game());
    headless::observe_presents(nullptr);
    windows = nullptr;
    EXPECT_EQ(r.status, 1) << "the game ends after the name is entered";
    EXPECT_EQ(test::events(r.trace, "level").size(), 2u) << "the game reached its second level";
    EXPECT_FALSE(test::events(r.trace, "hit").empty());
    EXPECT_FALSE(test::events(r.trace, "final").empty());
    EXPECT_FALSE(test::events(r.trace, "rank").empty());
    if (compared_with_full) {
        EXPECT_EQ(mismatches, 0);
    }
    for (const patched_window& w : both) {
        EXPECT_GT(w.presents, 1000);
        EXPECT_GT(w.partial, w.presents / 2) << "most presents send part of the picture";
    }
}

}  // namespace
