// How a server is told to stop: SIGINT or SIGTERM, waited for by the main thread alone. The hall's;
// the game's builds have none.
#pragma once

namespace machine::os {

// Blocks the stop signals in this thread and every thread it starts later, so that none of them
// is ended by one, and ignores SIGPIPE, so that a client gone mid-answer costs a failed write, and
// SIGXFSZ, so that a write past the file size limit is a failed write too.
// Called before any thread starts.
void hold_stop_signals();

// Waits until a stop signal arrives; the signal's number.
int wait_for_stop_signal();

}  // namespace machine::os
