// How a server is told to stop, or to open its log again: SIGINT or SIGTERM, and SIGHUP, waited
// for by the main thread alone. The hall's; the game's builds have none.
#pragma once

namespace machine::os {

enum class server_signal { stop, reopen_log };

// Blocks the server's signals in this thread and every thread it starts later, so that none of
// them is ended by one, and ignores SIGPIPE, so that a client gone mid-answer costs a failed write.
// Called before any thread starts.
void hold_server_signals();

// Waits until one of the server's signals arrives.
server_signal wait_for_server_signal();

}  // namespace machine::os
