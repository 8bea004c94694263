// The window's and the page's policy: when to present, how to wait, when a wave pauses, when the
// pointer is held, how a replay is paced, and what the status says.
#include "machine/window/policy.h"

#include <algorithm>
#include <vector>

#include "machine/answers.h"
#include "machine/machine.h"
#include "machine/pace.h"
#include "machine/devices/pc.h"
#include "machine/present/changes.h"

namespace machine::window {

namespace {

using std::chrono::microseconds;

constexpr const char* held_text = "Ctrl+F10 releases the mouse";
constexpr const char* paused_text = "Paused \u2014 click to go on";
constexpr const char* replay_ended_text = "The replay has ended \u2014 Escape closes";
// A replay's wait for a moment far ahead sleeps in pieces of at most this, so no count overflows.
constexpr microseconds longest_replay_sleep{1'000'000};
// How long a live game's replay waits at its tape's end before it looks again.
constexpr microseconds live_tape_wait{100'000};

constexpr steady::time_point never = steady::time_point::max();

// FNV-1a over the frame's pixels, for the frame log.
uint64_t frame_hash(const frame& f) {
    constexpr uint64_t offset_basis = 0xcbf29ce484222325ull;
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t h = offset_basis;
    for (const uint8_t p : f) h = (h ^ p) * prime;
    return h;
}

}  // namespace

std::string line_text(const status& s) {
    if (s.replay_ended) return replay_ended_text;
    if (s.watching) return s.watching_text;
    if (s.paused) return paused_text;
    return {};
}

std::string title_text(const status& s) {
    const std::string line = line_text(s);
    if (!line.empty()) return std::string(game_title) + " - " + line;
    if (s.held) return std::string(game_title) + " - " + held_text;
    return game_title;
}

// --- presenting -------------------------------------------------------------------------------

steady::time_point policy::next_present() const {
    return last_present_ + microseconds(present_interval_us);
}

bool policy::present_due() const { return surface_.now() >= next_present(); }

// Shows the screen as the player sees it, sending only what changed since the last present.
void policy::present() {
    last_present_ = surface_.now();
    if (!surface_.open()) return;
    if (!ended_) compose_frame(pc(), composed_);
    const bool whole = surface_.needs_whole();
    const std::vector<area> changed = whole ? std::vector<area>{} : changed_rects(shown_, composed_);
    if (!whole && changed.empty()) return;
    const bool changed_any = whole ? composed_ != shown_ : true;
    if (!surface_.send(composed_, changed, changed_any)) return;
    shown_ = composed_;
}

// The present of a wait of the game, noted in the frame log: the frames a replay shows there are
// the same wherever and at whatever speed it plays.
void policy::present_at_wait() {
    present();
    if (!surface_.frames_logged() || !surface_.open() || ended_) return;
    const uint64_t h = frame_hash(composed_);
    if (last_logged_ == h) return;
    last_logged_ = h;
    surface_.log_frame(h);
}

// Whether the surface shows something other than the screen as the player should see it.
bool policy::picture_stale() {
    if (surface_.needs_whole()) return true;
    if (ended_) return false;
    compose_frame(pc(), composed_);
    return composed_ != shown_;
}

void policy::display_opened() {
    update_status(true);
    present();
}

// --- the pointer and the status ---------------------------------------------------------------

hold_decision policy::decide() {
    const hold_decision d = decide_hold(
        hold_memory_, {surface_.may_hold(), false, pc().mouse.pointer_visible(), surface_.now()});
    hold_memory_ = d.memory;
    return d;
}

bool policy::pointer_in_use() { return decide().in_use; }

void policy::update_hold() {
    const bool hold = decide().hold;
    if (hold != surface_.held()) surface_.hold_pointer(hold);
    update_status();
}

void policy::update_status(bool always) {
    status s;
    s.held = surface_.held();
    s.paused = paused();
    s.watching = watching_;
    s.replay_ended = ended_;
    if (watching_) s.watching_text = watch_.watching_text();
    if (!always && s == shown_status_) return;
    shown_status_ = s;
    surface_.show_status(s);
}

void policy::pump() {
    surface_.poll();
    if (!watching_) update_hold();
    if (present_due()) present();
    surface_.keep_responsive();
    if (stop_asked_) stop();
}

void policy::poll_missed() {
    if (present_due()) present();
}

// --- pace, holds and the pause ----------------------------------------------------------------

void policy::begin_pause() {
    if (paused_since_) return;
    paused_since_ = surface_.now();
    clock_.pause(*paused_since_);
    update_status();
}

void policy::looked_away() {
    if (pacing_ && pointer_in_use()) begin_pause();
}

// Sits out a pause of the wave: no step runs and the game's clock stands until the player is
// back and has taken the mouse with a click, which does not reach the game. Gives how long it
// lasted.
steady::duration policy::sit_out_pause() {
    begin_pause();
    surface_.pause_began();
    surface_.note("pause", 0);
    while (wave_paused(true, pointer_in_use(), surface_.attending())) {
        steady::time_point due = surface_.pause_deadline();
        if (picture_stale()) due = std::min(due, next_present());
        surface_.wait_for_input(due);
        pump();
    }
    const steady::time_point now = surface_.now();
    const steady::duration lasted = now - *paused_since_;
    clock_.resume(now);
    paused_since_.reset();
    update_status();
    surface_.note("resume",
                  int(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
    return lasted;
}

// Marks a wave's wait while it lasts, however it ends.
class pacing_wait {
public:
    explicit pacing_wait(bool& pacing) : pacing_(pacing) { pacing_ = true; }
    ~pacing_wait() { pacing_ = false; }
    pacing_wait(const pacing_wait&) = delete;
    pacing_wait& operator=(const pacing_wait&) = delete;

private:
    bool& pacing_;
};

// Waits until the deadline, the events arriving meanwhile; a pause on the way moves the deadline
// on by its length, which it gives.
steady::duration policy::wait_until(steady::time_point deadline) {
    const pacing_wait pacing(pacing_);
    steady::duration paused{};
    for (;;) {
        pump();
        if (surface_.open() &&
            (paused_since_ || wave_paused(false, pointer_in_use(), surface_.attending()))) {
            const steady::duration lasted = sit_out_pause();
            paused += lasted;
            deadline += lasted;
            continue;
        }
        if (deadline - surface_.now() <= steady::duration::zero()) return paused;
        surface_.sleep_until(deadline);
    }
}

void policy::pace_step() {
    next_step_ = next_step_deadline(next_step_, surface_.now(), microseconds(step_us));
    surface_.note("step", 0);
    present_at_wait();
    next_step_ += wait_until(next_step_);
    // The next step is drawn from now and presented when it ends; a poll within it must not
    // present it half drawn, nor spend the time its deadline needs.
    last_present_ = surface_.now();
}

void policy::hold(int32_t us) {
    surface_.note("hold", us);
    present_at_wait();
    wait_until(surface_.now() + microseconds(us));
}

// Nothing is due while the surface shows the screen and the hold stays as it is: the wait then
// sleeps until the next event, however long that takes.
void policy::idle_wait() {
    steady::time_point due = surface_.idle_deadline();
    if (surface_.open() && picture_stale())
        due = std::min(due, next_present());
    if (surface_.held() && !pc().mouse.pointer_visible())
        due = std::min(due, hold_memory_.hidden_since + hidden_release_delay);
    surface_.wait_for_input(due);
    pump();
}

// --- watching a replay ------------------------------------------------------------------------

void policy::watch_replay() {
    watching_ = true;
    if (surface_.tape_grows()) watch_.follow_live();
    update_status();
}

void policy::watch_input(std::optional<watch_key> k) {
    const steady::time_point now = surface_.now();
    watch_.start_once(now);
    if (!k) return;
    switch (*k) {
        case watch_key::stop: stop_asked_ = true; break;
        case watch_key::pause: watch_.toggle_pause(now); break;
        case watch_key::faster: watch_.faster(now); break;
        case watch_key::slower: watch_.slower(now); break;
    }
    update_status();
}

void policy::stop() {
    stop_watching();
    exit_program(1);
}

// Each waiting screen of a replay is presented: it may be gone before a present falls due. Then
// the wait lasts until the replay reaches the moment the recording noted, at the chosen speed.
void policy::replay_wait(int64_t tape_us) {
    // Running ahead, the screen is presented only as often as a present falls due.
    if (watch_.running_ahead() && !watch_.paused()) {
        pump();
        return;
    }
    present_at_wait();
    // The replay's clock starts at the tape's beginning with the first wait.
    watch_.start_once(surface_.now());
    for (;;) {
        pump();
        const steady::time_point now = surface_.now();
        if (watch_.follow(machine::replay_held_us(), now)) update_status();
        steady::time_point due = never;
        if (!watch_.paused()) {
            const microseconds left = watch_.left_until(tape_us, now);
            if (left <= microseconds::zero()) {
                watch_.forgive_lag(tape_us, now);
                return;
            }
            due = now + std::min(left, longest_replay_sleep);
        }
        if (picture_stale()) due = std::min(due, next_present());
        surface_.wait_for_input(due);
    }
}

void policy::replay_from_level(int level) {
    watch_.run_ahead_to(level);
    update_status();
}

void policy::replay_level(int level, int64_t tape_us) {
    const bool was_ahead = watch_.running_ahead();
    watch_.level_started(level, tape_us, surface_.now());
    if (was_ahead != watch_.running_ahead()) update_status();
}

bool policy::replay_more() {
    if (!surface_.tape_grows()) return false;
    present_at_wait();
    surface_.wait_for_input(surface_.now() + live_tape_wait);
    pump();
    return true;
}

void policy::show_replay_end() {
    if (!surface_.open() || !watching_ || stop_asked_) return;
    // The game has put the display back to text by now: the surface keeps what it showed last.
    ended_ = true;
    composed_ = shown_;
    update_status();
    present();
    while (!stop_asked_) {
        surface_.wait_for_input(picture_stale() ? next_present() : never);
        surface_.poll();
        if (picture_stale()) present();
    }
}

}  // namespace machine::window
