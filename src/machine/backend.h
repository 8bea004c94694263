// What each backend (sdl/, web/, headless/) supplies under the machine's services.
//
// The services of machine.h that depend on where the game runs forward to these; the emulated
// devices of devices/pc.h are shared. One backend is linked into each program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace machine::backend {

// --- display ----------------------------------------------------------------------------------

// Called by display_open when the graphics library opens: brings up the screen, or gives the
// platform's reason why not.
bool display_open(std::string& reason);
// Called by display_close when the graphics library closes, and at the program's end.
void display_close();
// Called by video_adapter for the layer's mode test: the adapter this machine has.
adapter_report adapter();

// --- input ------------------------------------------------------------------------------------

// Called by every device query that reads input: delivers what arrived (window events, or
// scripted events now due) into the devices, and presents when a present is due.
void pump();
// Called when a poll of the keyboard or the buttons found nothing.
void poll_missed();

// --- clock ------------------------------------------------------------------------------------

// Called by clock_seconds: the current moment as seconds since 1970.
int64_t clock_seconds();
// Called by clock_date: today's date as the player's calendar has it.
calendar_date clock_date();
// Called by a recording at each step, hold and idle wait: microseconds since the program started,
// on the clock the backend paces by.
int64_t elapsed_us();

// --- pace -------------------------------------------------------------------------------------

// Called by pace_step at the end of each wave step: presents, then waits for the next deadline.
void pace_step();
// Called by hold while a flash is on screen: presents, then waits that long.
void hold(int32_t microseconds);
// Called by idle_wait between the polls of a waiting screen: sleeps until something is due.
void idle_wait();

// --- replay ---------------------------------------------------------------------------------

// Called once before the game runs when the program replays a tape: the viewer's input steers
// the watching, not the game.
void watch_replay();
// Called in place of pace_step, hold and idle_wait while a replay plays: what the wait shows, then
// a wait until the replay reaches tape_us, the moment of the recording the wait ended at.
void replay_step(int64_t tape_us);
void replay_hold(int32_t microseconds, int64_t tape_us);
void replay_idle(int64_t tape_us);
// Called as each level of a replay starts, at tape_us of the recording.
void replay_level(int level, int64_t tape_us);
// Called by a replay of a tape still being written once it has played all the tape holds: what
// the wait shows, then a short wait for more; false when no more will come.
bool replay_more(int64_t tape_us);

// --- console and trace ------------------------------------------------------------------------

// Called by console_write: shows the text at once.
void console_write(std::string_view text);
// Called by console_read_key: one key without echo, -1 at the end of input.
int console_read_key();
// Called by trace for each game event; only the simulator keeps them.
void trace(std::string_view event_and_fields);

// --- power ------------------------------------------------------------------------------------

// Called by power_on after the shared devices are reset: the backend's own state at start.
void power_on();

}  // namespace machine::backend
