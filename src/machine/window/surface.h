// What a window or a page supplies under the policy they share (policy.h): its events into the
// devices, its two ways to wait, the changed rectangles of the picture, what it says of its state,
// and the held pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/present/area.h"
#include "machine/present/compose.h"

namespace machine::window {

using steady = std::chrono::steady_clock;

// The game's name, which a window's title begins with.
inline constexpr const char* game_title = "ORB of ZALKE";

// What the window or the page says of its state, in its title or on a line over the picture.
struct status {
    bool held = false;          // the mouse is held for the game
    bool paused = false;        // a wave waits for the player to come back
    bool watching = false;      // a replay plays
    bool replay_ended = false;  // the replayed game has ended; its last frame stays
    std::string watching_text;  // the replay's speed and keys, while watching
    bool operator==(const status&) const = default;
};

// What the line over the picture says: the replay's end, its speed, or the pause; empty for none.
std::string line_text(const status& s);
// The title: the game's name, and the line's text or that the mouse is held.
std::string title_text(const status& s);

class surface {
public:
    virtual ~surface() = default;

    // The moment now, on the clock the policy's waits and presents are timed by.
    virtual steady::time_point now() const { return steady::now(); }
    // Whether the screen shows: the window is open, or the page's canvas.
    virtual bool open() const = 0;
    // Delivers what arrived into the devices, and into the policy's calls for the viewer's keys.
    virtual void poll() = 0;
    // Called at the end of every pump: a platform that hears events only while it sleeps gives
    // them a turn when the game has run too long without one.
    virtual void keep_responsive() {}
    // Passes the time until the deadline, events arriving meanwhile: a wave's pace and holds.
    virtual void sleep_until(steady::time_point deadline) = 0;
    // Sleeps until the next event or the deadline, steady::time_point::max() for none.
    virtual void wait_for_input(steady::time_point deadline) = 0;
    // A moment of the platform's own that ends an idle wait, or a wave's pause; max() for none.
    virtual steady::time_point idle_deadline() const { return steady::time_point::max(); }
    virtual steady::time_point pause_deadline() const { return steady::time_point::max(); }
    // Whether the tape a replay plays is still being written, a live game's: more will come.
    virtual bool tape_grows() const { return false; }

    // Whether the next present sends the whole picture: none was drawn, or it was lost.
    virtual bool needs_whole() const = 0;
    // Sends the frame's changed screen rectangles, all of it when changed is empty; changed_any
    // says whether the frame differs from the last one sent. False when nothing could be sent.
    virtual bool send(const frame& f, const std::vector<area>& changed, bool changed_any) = 0;
    // Shows the status in the title or on the line over the picture, as the platform does.
    virtual void show_status(const status& s) = 0;

    // The player's attention: whether the mouse may be held (the focus is here and the player did
    // not let it go), and whether the player is at the game at all.
    virtual bool may_hold() const = 0;
    virtual bool attending() const = 0;
    // Whether the pointer is held for the game, and holding or releasing it.
    virtual bool held() const = 0;
    virtual void hold_pointer(bool hold) = 0;
    // Called as a wave's pause begins: the mouse goes back to the player.
    virtual void pause_began() = 0;

    // Notes for measuring: each step, hold, pause and resume; and, when frames_logged, a hash of
    // the frame each wait of the game presents, a repeated frame noted once.
    virtual void note(const char* /*event*/, int /*detail*/) {}
    virtual bool frames_logged() const { return false; }
    virtual void log_frame(uint64_t /*hash*/) {}
};

}  // namespace machine::window
