// The policy the window and the page share, over a surface of the test's own on a virtual clock:
// what it presents, how long it sleeps and waits, when it holds and releases the pointer, when a
// wave pauses, how a replay is paced, and what the title says.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/devices/pc.h"
#include "machine/machine.h"
#include "machine/pace.h"
#include "machine/window/game_clock.h"
#include "machine/window/policy.h"
#include "machine/window/surface.h"

namespace {

using machine::window::steady;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using log_lines = std::vector<std::string>;

// Test time is counted from here: the events given to at() and the end times the tests expect are
// offsets from t0, and the game clock of a rig starts at 0 at this moment.
const steady::time_point t0 = steady::time_point{} + std::chrono::hours(1);

// The log is compared as whole lines, so these must equal what title_text builds, byte for byte.
// title_plain is also the title a new surface takes as already showing.
constexpr const char* title_plain = "ORB of ZALKE";
constexpr const char* title_held = "ORB of ZALKE - Ctrl+F10 releases the mouse";
constexpr const char* title_paused = "ORB of ZALKE - Paused \u2014 click to go on";
constexpr const char* title_ended = "ORB of ZALKE - The replay has ended \u2014 Escape closes";
const std::string keys_text = " - Space pauses, +/- speed, Esc stops";

// Thrown by a wait that nothing would ever end: the test gave no event to end it.
struct nothing_wakes {};

// A surface on a virtual clock that records what the policy asks of it. Its events come at set
// moments: at a poll, as the window's do, or from callbacks during the sleeps, as the page's do.
class virtual_surface final : public machine::window::surface {
public:
    // The only clock there is: tests move it by hand and the waits below jump it forward, so no
    // real time is spent and each deadline comes out exact to the microsecond.
    steady::time_point t = t0;
    log_lines log;
    bool focused = true;
    bool released = false;  // the player let the mouse go, as the window keeps it
    bool whole = true;      // the next present must send the whole picture
    // False is the window's way: a wait stops at the next event and the following poll runs it.
    // True is the page's way: poll() runs nothing and the callbacks run inside the sleep.
    bool events_in_sleeps = false;
    steady::duration late{};  // how much later than asked a sleep ends away from the page, as a hidden page's timers
    bool logs_frames = false;
    steady::time_point idle = steady::time_point::max();  // the platform's own end of an idle wait
    machine::frame last_sent{};

    // The time is an offset from t0, not from the current moment. Each callback runs once. When
    // several fall due in one delivery they run in the order added, whatever their times, so add
    // them in time order.
    void at(milliseconds when, std::function<void()> what) {
        events_.push_back({t0 + when, std::move(what)});
    }

    steady::time_point now() const override { return t; }
    bool open() const override { return true; }
    void poll() override {
        if (!events_in_sleeps) deliver_until(t);
    }
    void sleep_until(steady::time_point deadline) override {
        // The time asked for is logged before it passes, so an entry shows what the policy wanted
        // even when an event cuts the sleep short.
        log.push_back("sleep " + us(deadline - t));
        pass_until(deadline);
    }
    void wait_for_input(steady::time_point deadline) override {
        // A deadline of max() means no end but an event, and is logged as a bare "wait" without a
        // number.
        log.push_back(deadline == steady::time_point::max() ? "wait" : "wait " + us(deadline - t));
        pass_until(deadline, true);
    }
    steady::time_point idle_deadline() const override { return idle; }
    bool needs_whole() const override { return whole; }
    bool send(const machine::frame& f, const std::vector<machine::area>& changed, bool) override {
        // An empty list of areas stands for the whole picture, otherwise the number of changed
        // areas is logged. Clearing whole afterwards lets the next present send only changes
        // again.
        log.push_back(changed.empty() ? "present whole" : "present " + std::to_string(changed.size()));
        whole = false;
        // A copy is kept so that a test can look at a pixel of what was really sent, which may
        // differ from what video memory holds by then.
        last_sent = f;
        return true;
    }
    // The title as the window shows it: set again only when it changes.
    void show_status(const machine::window::status& s) override {
        const std::string title = machine::window::title_text(s);
        if (title == title_) return;
        title_ = title;
        log.push_back("title " + title);
    }
    bool may_hold() const override { return focused && !released; }
    bool attending() const override { return focused && !released; }
    bool held() const override { return held_; }
    void hold_pointer(bool hold) override {
        held_ = hold;
        log.push_back(hold ? "hold" : "release");
    }
    void pause_began() override {
        // A pause lets the mouse go, so attending() stays false even when the focus is back, until
        // a test's event clears released as the player's click would.
        released = true;
        log.push_back("pause began");
    }
    void note(const char* event, int detail) override {
        std::string line = "note ";
        line += event;
        // A detail of 0 is left out, which is why a pause is logged as "note pause" while a resume
        // carries its length.
        if (detail) {
            line += ' ';
            line += std::to_string(detail);
        }
        log.push_back(line);
    }
    bool frames_logged() const override { return logs_frames; }
    // Equal frames give equal lines, which is all the tests compare; three digits of the hash keep
    // the log short.
    void log_frame(uint64_t hash) override { log.push_back("frame " + std::to_string(hash % 1000)); }

private:
    struct timed {
        steady::time_point when;
        std::function<void()> what;
    };

    static std::string us(steady::duration d) {
        // A deadline already past is logged as 0 rather than as a negative time.
        return std::to_string(std::max<int64_t>(0, std::chrono::duration_cast<microseconds>(d).count()));
    }

    void deliver_until(steady::time_point until) {
        for (size_t i = 0; i < events_.size();) {
            if (events_[i].when > until) {
                ++i;
                continue;
            }
            // Copied and erased before it runs, because the callback may add events of its own and
            // move the vector's storage. The search then starts again from the front for the same
            // reason.
            const timed e = events_[i];
            events_.erase(events_.begin() + ptrdiff_t(i));
            // The callback sees the clock at its own moment, not at the end of the sleep it runs
            // in; max keeps the clock from going back when the event is already overdue.
            t = std::max(t, e.when);
            e.what();
            i = 0;
        }
    }

    steady::time_point next_event() const {
        steady::time_point next = steady::time_point::max();
        for (const timed& e : events_) next = std::min(next, e.when);
        return next;
    }

    // The window's waits end at its next event; the page's sleeps run the callbacks on the way
    // and end when asked (or late), and its waits for input end at the first.
    void pass_until(steady::time_point deadline, bool input_ends = false) {
        const steady::time_point next = next_event();
        // With neither a deadline nor an event left the wait could not end, so the test fails by
        // an exception instead of hanging.
        if (deadline == steady::time_point::max() && next == steady::time_point::max())
            throw nothing_wakes{};
        if (!events_in_sleeps) {
            // Time stops at the earlier of the two and the event itself is not run here. A sleep
            // from 5 ms to 16.667 ms with an event at 10 ms returns at 10 ms, and the policy has
            // to poll and then sleep the rest.
            t = std::max(t, std::min(deadline, next));
            return;
        }
        if (input_ends && next < deadline) {
            deliver_until(next);
            return;
        }
        deliver_until(deadline);
        // attending() is asked after the callbacks have run, so a look away during the sleep
        // already makes its end late. With late at one second, a sleep due at 16.667 ms ends at
        // 1016.667 ms.
        t = std::max(t, deadline + (attending() ? steady::duration{} : late));
    }

    std::vector<timed> events_;
    bool held_ = false;
    // Starts as the plain title, so a policy that shows it first logs nothing.
    std::string title_ = title_plain;
};

// The policy over the surface, its display open with the screen shown and the log cleared.
struct rig {
    // The order of these members matters: the policy works on the surface and the clock, so both
    // are built before it and outlive it.
    virtual_surface surface;
    machine::window::game_clock clock{0, t0};
    machine::window::policy policy{surface, clock};

    rig() {
        // The machine's state is shared by all tests in the process. It is reset before the
        // display opens, so that no picture or pointer left by an earlier test counts as already
        // shown.
        machine::pc() = machine::pc_state{};
        policy.display_opened();
        surface.log.clear();
    }

    // One byte of video memory is enough to make a change, and last_sent[1000] is the same byte.
    // Drawing the colour already there changes nothing, so tests pick a new one when they want a
    // present.
    static void draw(uint8_t colour) { machine::pc().vram[1000] = colour; }
    static void show_pointer(bool shown) { machine::pc().mouse.visibility = shown ? 0 : -1; }
    void pass(microseconds d) { surface.t += d; }

    // The lines of the log that begin with one of the prefixes.
    log_lines only(std::initializer_list<const char*> prefixes) const {
        // Order is kept, and a line that matches several prefixes is taken once.
        log_lines out;
        for (const std::string& line : surface.log)
            for (const char* p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }
    int64_t running_ms() const {
        // Cut down to whole milliseconds: a clock at 16.667 ms reads 16.
        return std::chrono::duration_cast<milliseconds>(clock.running(surface.t)).count();
    }
};

TEST(WindowPolicy, StepsKeepThePaceCatchUpALittleAndStartAgainAfterAStall) {
    struct row {
        int work_us;   // what the game spent since the last step
        int sleep_us;  // the step's sleep, 0 for none
        const char* what;
    };
    const row rows[] = {
        {0, 0, "the first step starts the pace from now"},
        {5000, 11667, "the rest of the step is slept"},
        {20000, 0, "a step late by less than a step catches up on the next"},
        {5000, 8334, "the pace is kept from the planned deadline, not from now"},
        {40000, 0, "more than a step behind: the pace starts again from now"},
        {0, 16667, "and a whole step after it"},
    };
    // With steps of 16667 us the clock runs so: the second step sleeps from 5000 to 16667. The
    // third comes at 36667, 3333 past its deadline of 33334, and does not sleep. The fourth comes
    // at 41667 and sleeps 8334 to 50001. The fifth comes at 90001, 23333 past 66668 and so more
    // than a step late, which drops the old plan.
    rig p;
    for (const row& r : rows) {
        p.pass(microseconds(r.work_us));
        p.surface.log.clear();
        p.policy.pace_step();
        const log_lines want = r.sleep_us ? log_lines{"note step", "sleep " + std::to_string(r.sleep_us)}
                                          : log_lines{"note step"};
        EXPECT_EQ(p.only({"note", "sleep"}), want) << r.what;
    }
}

TEST(WindowPolicy, AStepPresentsWhatWasDrawnAndPollsInItDoNotPresentItHalfDrawn) {
    rig p;
    // Starts the pace with nothing drawn yet, hence the first "note step" in the expected log
    // without a present after it.
    p.policy.pace_step();
    for (int i = 0; i < 3; ++i) {
        rig::draw(uint8_t(1 + i));
        p.pass(microseconds(2000));
        // The polls 2 ms and 12 ms after the drawing find a changed picture but must not send it:
        // while the game is pacing, only the step knows that the drawing is complete.
        p.policy.pump();
        p.pass(microseconds(10000));
        p.policy.pump();
        p.policy.pace_step();
    }
    EXPECT_EQ(p.only({"present", "note"}),
              (log_lines{"note step", "note step", "present 1", "note step", "present 1", "note step",
                         "present 1"}));
    EXPECT_EQ(p.surface.last_sent[1000], 3);
}

TEST(WindowPolicy, PollsPresentAtMostEverySixtiethOfASecondAndOnlyWhatChanged) {
    struct row {
        int at_us;
        bool presents;
    };
    const row rows[] = {{5000, false}, {10000, false}, {16667, true}, {20000, false}, {33334, true}};
    rig p;
    for (const row& r : rows) {
        // The colours come out as 6, 11, 3, 6 and 5, each different from the one before, so every
        // row has a change to send and only the time decides. The poll at 20000 is 3333 us after
        // the last present and sends nothing; the one at 33334 is 16667 after it and sends.
        rig::draw(uint8_t(r.at_us % 15 + 1));
        p.surface.t = t0 + microseconds(r.at_us);
        p.surface.log.clear();
        p.policy.pump();
        EXPECT_EQ(p.only({"present"}), r.presents ? log_lines{"present 1"} : log_lines{}) << r.at_us;
    }
    p.surface.whole = true;  // the window was exposed: all of it goes, though nothing changed
    p.surface.t = t0 + microseconds(50001);
    p.surface.log.clear();
    p.policy.pump();
    EXPECT_EQ(p.only({"present"}), log_lines{"present whole"});
}

TEST(WindowPolicy, AHoldPresentsThenSleepsItsTimeFromNow) {
    rig p;
    p.policy.pace_step();
    p.pass(microseconds(3000));
    rig::draw(4);
    p.surface.log.clear();
    // Unlike a step, a hold does not subtract the 3 ms already spent. It also presents at once,
    // although less than a sixtieth of a second has passed since the display opened.
    p.policy.hold(machine::explosion_hold_us);
    EXPECT_EQ(p.surface.log, (log_lines{"note hold " + std::to_string(machine::explosion_hold_us),
                                      "present 1", "sleep " + std::to_string(machine::explosion_hold_us)}));
}

TEST(WindowPolicy, AnIdleWaitSleepsUntilWhatIsDue) {
    struct row {
        const char* what;
        std::function<void(rig&)> before;
        log_lines want;
    };
    const row rows[] = {
        {"nothing due: until the next event", [](rig&) {}, {"wait"}},
        {"a picture not yet shown: until the present falls due, then presented",
         [](rig& p) {
             p.pass(microseconds(5000));
             rig::draw(2);
         },
         {"wait 11667", "present 1"}},
        {"a moment of the platform's own: until then",
         [](rig& p) { p.surface.idle = t0 + milliseconds(250); }, {"wait 250000"}},
    };
    for (const row& r : rows) {
        rig p;
        r.before(p);
        // An event that does nothing but end the wait; without it the row with nothing due would
        // throw nothing_wakes.
        p.surface.at(milliseconds(900), [] {});
        // In the second row the display was shown at t0, so the next present falls due at 16667 us
        // and the wait from 5000 asks for 11667.
        p.policy.idle_wait();
        EXPECT_EQ(p.only({"wait", "present"}), r.want) << r.what;
    }
}

TEST(WindowPolicy, ThePointerIsHeldWhileTheShipShowsAndLetGoAHalfSecondAfterItHides) {
    struct row {
        int at_ms;
        std::function<void(rig&)> what;
        log_lines want;  // the grabs and titles the pump asks for
        const char* why;
    };
    const row rows[] = {
        {0, [](rig&) {}, {}, "a hidden pointer is not held"},
        {10, [](rig&) { rig::show_pointer(true); }, {"hold", std::string("title ") + title_held},
         "the ship shows in the focused window: held, and the title says how to let it go"},
        {20, [](rig&) {}, {}, "held once, not again at every pump"},
        {100, [](rig&) { rig::show_pointer(false); }, {}, "a hide for drawing keeps the hold"},
        {599, [](rig&) {}, {}, "up to half a second"},
        {600, [](rig&) {}, {"release", std::string("title ") + title_plain}, "then it is let go"},
        {700, [](rig&) { rig::show_pointer(true); }, {"hold", std::string("title ") + title_held},
         "the ship back: held again"},
        {800, [](rig& p) { p.surface.released = true; }, {"release", std::string("title ") + title_plain},
         "the player let it go"},
        {900, [](rig& p) { p.surface.released = false; p.surface.focused = false; }, {},
         "no hold without the focus"},
    };
    rig p;
    for (const row& r : rows) {
        p.surface.t = t0 + milliseconds(r.at_ms);
        r.what(p);
        // Cleared after the row's change and before the pump, so the log holds only what this pump
        // asked for. The hide at 100 ms is still held at 599 and let go at 600.
        p.surface.log.clear();
        p.policy.pump();
        EXPECT_EQ(p.only({"hold", "release", "title"}), r.want) << r.at_ms << " ms: " << r.why;
    }
}

TEST(WindowPolicy, AnIdleWaitWithThePointerJustHiddenEndsWhenItsHoldDoes) {
    rig p;
    rig::show_pointer(true);
    p.policy.pump();
    p.pass(milliseconds(100));
    rig::show_pointer(false);
    p.policy.pump();
    p.pass(milliseconds(100));
    p.surface.log.clear();
    p.policy.idle_wait();
    // The pointer was hidden at 100 ms and may be held until 600, so from 200 the wait asks for
    // 400000 us. No event is set: the deadline alone ends the wait, and the release follows within
    // the same call.
    EXPECT_EQ(p.only({"wait", "hold", "release"}), (log_lines{"wait 400000", "release"}));
}

// The window's way: the focus goes during a step's sleep, comes back, and a click takes the mouse.
TEST(WindowPolicy, AWaveLookedAwayFromPausesWithItsClockUntilThePlayerClicksBack) {
    rig p;
    rig::show_pointer(true);
    p.policy.pump();
    p.policy.pace_step();
    p.pass(milliseconds(5));
    // Stays -1 if the callback at 3000 ms never runs, so the check below cannot pass by accident.
    int64_t clock_in_pause = -1;
    p.surface.at(milliseconds(10), [&] {
        p.surface.focused = false;
        p.surface.released = true;
    });
    // The focus alone does not end the pause, because the mouse is still released. This event
    // gives the first "wait" its end, and the click at 4000 ms gives the second.
    p.surface.at(milliseconds(3000), [&] {
        p.surface.focused = true;
        clock_in_pause = p.running_ms();
    });
    p.surface.at(milliseconds(4000), [&] { p.surface.released = false; });
    p.surface.log.clear();
    p.policy.pace_step();
    // The sleep due at 16.667 ms is cut at 10 ms, leaving 6667 us of the step. The pause lasts
    // from 10 to 4000 ms, hence 3990, and the remaining 6667 us are slept after it, so the step
    // ends at 4006.667 ms with the game's clock at 16.667.
    EXPECT_EQ(p.surface.log,
              (log_lines{"note step", "sleep 11667", "release", std::string("title ") + title_plain,
                         std::string("title ") + title_paused, "pause began", "note pause", "wait", "wait",
                         "hold", std::string("title ") + title_held, "note resume 3990", "sleep 6667"}));
    EXPECT_EQ(clock_in_pause, 10) << "the game's clock stood through the pause";
    EXPECT_EQ(p.surface.t, t0 + microseconds(4'006'667)) << "the step had the rest of its time after it";
    EXPECT_EQ(p.running_ms(), 16);
    EXPECT_FALSE(p.policy.paused());
}

TEST(WindowPolicy, NoPauseWithoutTheShipsPointerOrOutsideAWavesWait) {
    struct row {
        const char* what;
        bool pointer;
        bool pacing;  // the look away comes in a step's sleep, else in an idle wait
    };
    const row rows[] = {{"the ship's pointer not in use", false, true},
                        {"a waiting screen", true, false}};
    for (const row& r : rows) {
        rig p;
        rig::show_pointer(r.pointer);
        p.policy.pump();
        p.policy.pace_step();
        p.pass(milliseconds(5));
        p.surface.at(milliseconds(10), [&] { p.surface.focused = false; });
        // A later event, so that an idle wait that goes on after the look away still has something
        // to end it.
        p.surface.at(milliseconds(900), [] {});
        p.surface.log.clear();
        if (r.pacing)
            p.policy.pace_step();
        else
            p.policy.idle_wait();
        // The second prefix is the start of title_paused, so neither the pause's note nor its
        // title may appear.
        EXPECT_EQ(p.only({"note pause", "title ORB of ZALKE - Paused"}), log_lines{}) << r.what;
        EXPECT_FALSE(p.policy.paused()) << r.what;
    }
}

// The page's way: its callbacks run during the sleep, and a hidden page's timer ends it a second
// late; the pause counts from the moment the player looked away.
TEST(WindowPolicy, APausedPageStopsTheClockWhenThePlayerLooksAwayNotWhenTheSleepEnds) {
    rig p;
    p.surface.events_in_sleeps = true;
    p.surface.late = std::chrono::seconds(1);
    rig::show_pointer(true);
    p.policy.pump();
    p.policy.pace_step();
    p.pass(milliseconds(5));
    p.surface.at(milliseconds(10), [&] {
        p.surface.focused = false;
        // The policy gets no turn until the late sleep ends at 1016.667 ms, so the callback itself
        // has to report the look away. That dates the pause from 10 ms, and the return at 3000
        // gives 2990.
        p.policy.looked_away();
    });
    p.surface.at(milliseconds(3000), [&] {  // back, with the click that takes the mouse
        p.surface.focused = true;
        p.surface.released = false;
    });
    p.surface.log.clear();
    p.policy.pace_step();
    EXPECT_EQ(p.only({"note", "title"}),
              (log_lines{"note step", std::string("title ") + title_paused, "note pause",
                         std::string("title ") + title_held, "note resume 2990"}));
    EXPECT_EQ(p.running_ms(), 16) << "the hidden page's late second was not the game's";
}

TEST(WindowPolicy, AReplayWaitsForItsMomentsAtTheViewersSpeed) {
    rig p;
    const auto key = [&p](int at_ms, std::optional<machine::window::watch_key> k) {
        // The key is captured by value because the callback runs long after this call has
        // returned; the rig is captured by reference and outlives its events.
        p.surface.at(milliseconds(at_ms), [&p, k] { p.policy.watch_input(k); });
    };
    p.policy.watch_replay();
    // In a played wave a shown pointer would be held; here it proves that watching a replay takes
    // no hold.
    rig::show_pointer(true);
    key(1500, machine::window::watch_key::faster);
    key(2200, machine::window::watch_key::pause);
    key(5000, machine::window::watch_key::pause);
    key(5100, std::nullopt);
    key(5200, machine::window::watch_key::slower);
    key(5300, machine::window::watch_key::slower);
    key(5400, machine::window::watch_key::slower);
    // The argument is a moment on the replay's own clock, in microseconds. No single wait is
    // longer than a second. The speed doubles at 1.5 s with one second of replay left, so 500000
    // us of real time remain and the wait ends at 2.0 s.
    p.policy.replay_wait(2'500'000);
    // From 2.5 s to 4.0 s at 2x takes 750000 us. The pause at 2.2 s catches the replay at 2.9, so
    // 550000 remain when it goes on at 5.0. The slower keys then find it at 3.3, 3.4 and 3.45; the
    // last 0.55 s at a quarter speed take 2.2 s, in waits of 1, 1 and 0.2, and end at 7.6 s.
    p.policy.replay_wait(4'000'000);
    const std::string title = "title ORB of ZALKE - replay ";
    EXPECT_EQ(p.only({"wait", "title", "hold"}),
              (log_lines{title + "1x" + keys_text, "wait 1000000", "wait 1000000", title + "2x" + keys_text,
                         "wait 500000", "wait 750000", title + "2x (paused)" + keys_text, "wait",
                         title + "2x" + keys_text, "wait 550000", "wait 450000", title + "1x" + keys_text,
                         "wait 700000", title + "1/2x" + keys_text, "wait 1000000",
                         title + "1/4x" + keys_text, "wait 1000000", "wait 1000000", "wait 200000"}))
        << "no hold while watching, and a key that is none of the viewer's changes nothing";
    EXPECT_EQ(p.surface.t, t0 + milliseconds(7600));
}

TEST(WindowPolicy, EscapeStopsAReplayInItsWait) {
    rig p;
    p.policy.watch_replay();
    p.surface.at(milliseconds(300), [&] { p.policy.watch_input(machine::window::watch_key::stop); });
    try {
        // Stopping does not return to the caller: it leaves by program_exit, so the line after
        // this one is reached only if the key was ignored.
        p.policy.replay_wait(10'000'000);
        ADD_FAILURE() << "the replay went on";
    } catch (const machine::program_exit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_TRUE(p.policy.stop_asked());
    EXPECT_EQ(p.surface.t, t0 + milliseconds(300));
}

TEST(WindowPolicy, AtAReplaysEndItsLastFrameStaysUntilTheViewerStops) {
    rig p;
    p.policy.watch_replay();
    rig::draw(5);
    // Moment 0 is already reached, so this takes no time, but the picture drawn before it becomes
    // the replay's last frame. The drawing after it must not show.
    p.policy.replay_wait(0);
    rig::draw(0);  // the game put the display back to text
    p.surface.at(milliseconds(200), [&] { p.surface.whole = true; });  // exposed
    p.surface.at(milliseconds(400), [&] { p.policy.watch_input(machine::window::watch_key::stop); });
    p.surface.log.clear();
    // Here the stop key makes the call return normally, where replay_wait throws. The exposure at
    // 200 ms ends the first wait and sends the kept frame whole; the key at 400 ms ends the
    // second.
    p.policy.show_replay_end();
    EXPECT_EQ(p.surface.log, (log_lines{std::string("title ") + title_ended, "wait", "present whole", "wait"}));
    EXPECT_EQ(p.surface.last_sent[1000], 5) << "the replay's last frame, not what the game left";
}

TEST(WindowPolicy, TheStatusSaysTheReplaysEndItsSpeedThePauseOrTheHold) {
    struct row {
        machine::window::status s;
        const char* line;
        const char* title;
    };
    // The rows also fix which text wins when several flags are set: the replay's end before its
    // speed, the speed before the pause, the pause before the hold. The hold is told in the title
    // only and leaves the line empty.
    const row rows[] = {
        {{}, "", title_plain},
        {{true, false, false, false, ""}, "", title_held},
        {{true, true, false, false, ""}, "Paused \u2014 click to go on", title_paused},
        {{false, true, true, false, "replay 2x"}, "replay 2x", "ORB of ZALKE - replay 2x"},
        {{false, false, true, true, "replay 2x"}, "The replay has ended \u2014 Escape closes", title_ended},
    };
    for (const row& r : rows) {
        EXPECT_EQ(machine::window::line_text(r.s), r.line) << r.title;
        EXPECT_EQ(machine::window::title_text(r.s), r.title);
    }
}

// The frames of the game's waits are the same wherever and at whatever speed a replay plays.
TEST(WindowPolicy, TheFrameLogNotesTheFramesOfTheWaitsARepeatedOneOnce) {
    rig p;
    p.surface.logs_frames = true;
    p.policy.pace_step();
    // Same picture as in the step before, so no second frame line.
    p.policy.pace_step();
    rig::draw(3);
    // A hold is one of the game's waits too, so its frame is logged like a step's.
    p.policy.hold(machine::shot_hold_us);
    rig::draw(4);
    p.pass(milliseconds(20));
    p.policy.pump();  // a poll's present is no wait's
    rig::draw(3);
    // The picture is back to colour 3, the last one logged, so no frame line is added, though it
    // is presented because the poll had sent colour 4.
    p.policy.pace_step();
    rig::draw(0);
    p.policy.pace_step();
    const log_lines frames = p.only({"frame"});
    ASSERT_EQ(frames.size(), 3u) << "the first frame, the drawn one, the first again";
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_EQ(frames[0], frames[2]);
    // The hold, the poll and the last two steps each present once; the first two steps had nothing
    // changed to send.
    EXPECT_EQ(p.only({"present"}).size(), 4u);
}

}  // namespace
