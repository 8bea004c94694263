// zalke --post: sends a recorded tape to a hall of fame and reports what the hall made of it.
#pragma once

#include <string>

namespace machine {

// The statuses of a post, beside the window's own: the hall ranked the game (0), refused it, or
// could not take it now (not reached, busy, or an answer that is no hall's).
inline constexpr int status_posted = 0;
inline constexpr int status_post_refused = 6;
inline constexpr int status_post_failed = 7;

// Called by the window's main for --post: posts the tape at path to the hall at url, with the name
// for a game that typed none (empty: none given), and prints the rank and the entry's address.
// The status to exit with; 2 for a tape that cannot be read.
int post_tape(const std::string& url, const std::string& path, const std::string& name);

}  // namespace machine
