// What the window and the page do alike, written once over the surface each supplies: the pace
// and the holds, the idle wait, the pause while the player looks away, the pointer's hold and
// release, watching a replay with its keys, and what the title or the line over the picture says.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "machine/present/compose.h"
#include "machine/window/game_clock.h"
#include "machine/window/pointer_hold.h"
#include "machine/window/replay_clock.h"
#include "machine/window/surface.h"

namespace machine::window {

// The viewer's keys while a replay plays: Escape, Space, + and -.
enum class watch_key { stop, pause, faster, slower };

class policy {
public:
    // The game's clock is the one the policy stops while a wave is paused.
    policy(surface& s, game_clock& clock) : surface_(s), clock_(clock) {}
    policy(const policy&) = delete;
    policy& operator=(const policy&) = delete;

    // --- what the backend forwards ---------------------------------------------------------
    // Called once the surface shows: says the status and presents the screen.
    void display_opened();
    void pace_step();
    void hold(int32_t us);
    void idle_wait();
    // Delivers what arrived, holds or releases the pointer, and presents when a present is due.
    void pump();
    void poll_missed();
    // Called once before the game runs when it replays a tape: the viewer's input steers the
    // watching, not the game.
    void watch_replay();
    // A replay's step, hold and idle wait: each presents, then waits until the replay reaches
    // tape_us, the moment of the recording the wait ended at.
    void replay_wait(int64_t tape_us);
    // A replay of a tape still being written has played all it holds: presents, waits a moment
    // for more; false when no more will come.
    bool replay_more();
    // Called after a replay that the viewer did not stop: the last frame stays, and the status says
    // the replay has ended, until the viewer asks to stop.
    void show_replay_end();
    // Called before a replay starts, to watch it from the start of level (from 2 on): the replay
    // runs as fast as the machine goes until then.
    void replay_from_level(int level);
    void replay_level(int level, int64_t tape_us);

    // --- what the surface's event translation asks -----------------------------------------
    // Whether the ship's pointer counts as shown: it may be hidden a moment for drawing.
    bool pointer_in_use();
    bool paused() const { return paused_since_.has_value(); }
    bool watching() const { return watching_; }
    // Whether the viewer asked to stop the replay.
    bool stop_asked() const { return stop_asked_; }
    // Called when the player looked away: a wave waiting on its pace stops its clock at once.
    void looked_away();
    // Called on each of the viewer's keys while a replay plays, with the watching key it is, if
    // any; the replay's time starts with the first.
    void watch_input(std::optional<watch_key> k);

private:
    // When the next present falls due in a wait or a poll: 1/60 s after the last.
    steady::time_point next_present() const;
    bool present_due() const;
    void present();
    void present_at_wait();
    bool picture_stale();
    hold_decision decide();
    void update_hold();
    void update_status(bool always = false);
    void begin_pause();
    steady::duration sit_out_pause();
    steady::duration wait_until(steady::time_point deadline);
    [[noreturn]] void stop();

    surface& surface_;
    game_clock& clock_;
    frame composed_{};
    frame shown_{};
    steady::time_point last_present_{};
    steady::time_point next_step_{};
    hold_memory hold_memory_;
    std::optional<steady::time_point> paused_since_;  // the wave's pause, while it lasts
    bool pacing_ = false;                             // a wave waits on its pace or a hold
    status shown_status_;
    bool watching_ = false;
    bool ended_ = false;  // the replay has ended: the frame shown stays
    bool stop_asked_ = false;
    replay_clock watch_;
    std::optional<uint64_t> last_logged_;  // the hash of the frame last noted in the frame log
};

// The policy over this platform's surface: the window's or the page's, whichever is linked.
policy& the_policy();

}  // namespace machine::window
