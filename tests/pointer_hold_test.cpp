// The window's and the browser's decisions to hold the mouse and to pause a wave, and the pace's
// step deadlines.
#include <gtest/gtest.h>

#include <vector>

#include "machine/window/pointer_hold.h"

namespace {

using machine::window::steady;
using std::chrono::milliseconds;

struct moment {
    int at_ms;
    bool focused, released, visible;
    bool in_use, hold;  // expected
};

// Each table is one sequence of calls, the memory carried from one to the next.
void run(const char* name, const std::vector<moment>& sequence) {
    const steady::time_point t0 = steady::time_point{} + std::chrono::hours(1);
    machine::window::hold_memory memory;
    for (const moment& m : sequence) {
        const auto d = machine::window::decide_hold(
            memory, {m.focused, m.released, m.visible, t0 + milliseconds(m.at_ms)});
        memory = d.memory;
        EXPECT_EQ(d.in_use, m.in_use) << name << " at " << m.at_ms << " ms";
        EXPECT_EQ(d.hold, m.hold) << name << " at " << m.at_ms << " ms";
    }
}

TEST(PointerHold, FollowsTheShipsPointerFocusAndRelease) {
    run("a hidden pointer at start is not in use", {{0, true, false, false, false, false}});
    run("held while the ship shows in the focused window",
        {{0, true, false, true, true, true}, {100, true, false, true, true, true}});
    run("focus lost while held lets the mouse go, and it comes back with the focus",
        {{0, true, false, true, true, true},
         {10, false, false, true, true, false},
         {20, true, false, true, true, true}});
    run("a release by the player stands while the ship shows",
        {{0, true, false, true, true, true}, {10, true, true, true, true, false}});
    run("a brief hide for drawing keeps the hold; a long one ends it",
        {{0, true, false, true, true, true},
         {100, true, false, false, true, true},
         {599, true, false, false, true, true},
         {600, true, false, false, false, false}});
    run("the delay runs from the moment the pointer hid, not from the last call",
        {{0, true, false, true, true, true},
         {1000, true, false, false, true, true},
         {1400, true, false, false, true, true},
         {1500, true, false, false, false, false},
         {1600, true, false, true, true, true}});
}

TEST(PointerHold, AWavePausesWhileThePlayerLooksAwayUntilTheyAreBack) {
    struct row {
        bool was_paused, in_use, attending;
        bool paused;  // expected
        const char* what;
    };
    const row rows[] = {
        {false, true, true, false, "the player at the game plays on"},
        {false, true, false, true, "looking away while the ship shows pauses"},
        {false, false, false, false, "no pause without the ship's pointer in use"},
        {true, true, false, true, "the pause lasts while the player is away"},
        {true, false, false, true, "a pointer hidden when the pause began keeps it"},
        {true, true, true, false, "the player back ends it"},
        {true, false, true, false, "the player back ends it with the pointer hidden too"},
    };
    for (const row& r : rows)
        EXPECT_EQ(machine::window::wave_paused(r.was_paused, r.in_use, r.attending), r.paused) << r.what;
}

TEST(PointerHold, StepDeadlinesKeepThePaceAndDoNotHurryAfterAStall) {
    const steady::time_point t0 = steady::time_point{} + std::chrono::hours(1);
    const auto step = milliseconds(16);
    // On time: the next deadline is one step after the last, whatever now is within it.
    EXPECT_EQ(machine::window::next_step_deadline(t0, t0 + milliseconds(5), step), t0 + step);
    // Late by up to a step: still the planned deadline, so the pace catches up without drift.
    EXPECT_EQ(machine::window::next_step_deadline(t0, t0 + milliseconds(32), step), t0 + step);
    // More than a whole step behind: start again from now.
    EXPECT_EQ(machine::window::next_step_deadline(t0, t0 + milliseconds(33), step),
              t0 + milliseconds(33));
}

}  // namespace
