// zalke --post: sends a recorded tape to a hall of fame and reports what the hall made of it.
#pragma once

#include <string>

namespace machine {

// The statuses of a post, beside the window's own: the hall ranked the game (0), refused it, could
// not take it now (not reached, busy, or an answer that is no hall's: the same post may pass
// later), or is one this client will never post to as asked (a certificate it does not trust, an
// address that is no hall's: only a change of the command line or the hall helps).
inline constexpr int status_posted = 0;
inline constexpr int status_post_refused = 6;
inline constexpr int status_post_failed = 7;
inline constexpr int status_post_untrusted = 8;

struct post_order {
    std::string url;          // the hall's address
    std::string tape;         // the recorded game's file
    std::string name;         // the name for a game that typed none; empty: none given
    std::string authorities;  // a file of the certificate authorities the hall's certificate is
                              // checked against; empty: the environment's, else the system's
};

// Called by the window's main for --post: posts the tape to the hall, and prints the rank and the
// entry's address. The status to exit with; 2 for a tape or authorities' file that cannot be read.
int post_tape(const post_order& order);

}  // namespace machine
