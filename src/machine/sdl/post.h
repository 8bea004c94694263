// zalke --post: sends a recorded tape to a hall of fame and reports what the hall made of it.
#pragma once

#include <cstdint>
#include <memory>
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

// A live game's tape is made whole, and a piece of it can go, every this much of the game's time.
inline constexpr int64_t live_piece_us = 2'000'000;
// Where a live game is recorded when no --record names a tape.
inline constexpr const char* live_default_tape = "live.ztape";

// zalke --live: a game sent to the hall piece by piece as it is played, from a thread of its own,
// so that the game never waits on the network.
class live_sender {
public:
    virtual ~live_sender() = default;
    // The hall's clock at the opening, UTC seconds, which the game's clock starts from.
    virtual int64_t hall_clock() const = 0;
    // Starts sending what the recording at order's tape holds as it grows, every second or so.
    virtual void start() = 0;
    // Called once the recording is closed: sends the rest as the last piece and prints the entry
    // as --post does. The status to exit with, as --post's.
    virtual int finish() = 0;
};

// Opens a live game at order's hall; nothing, with the status to exit with said and set, when it
// cannot be opened (the hall not reached, a build with no HTTP client).
std::unique_ptr<live_sender> open_live(const post_order& order, int& status);

}  // namespace machine
