// zalke-sim --verify: replays a tape as a hall of fame's worker and reports the game as one JSON line.
#pragma once

#include <string>

namespace verify {

// The statuses of a verification: the game is one a hall may rank, it is not (a game that never
// reached its final score, a foreign version, a slowed pace), or the tape cannot be replayed.
inline constexpr int status_verified = 0;
inline constexpr int status_refused = 6;

// The least pace a checked level may keep: the machine's time for its wave steps and holds over
// the level's time on the game's clock. Measured real games keep 0.96 to 1.0 of it (the window
// idle and with 100 busy processes on 15 cores, the page, Windows under Wine, the simulator);
// a client whose steps take a quarter longer keeps 0.75 to 0.86 (docs/hall.md).
inline constexpr double least_pace = 0.9;
// A level cut short (the game ended in it) is checked only when it lasted at least this long:
// below it a wave's length and the clock's whole seconds outweigh the pace.
inline constexpr double least_checked_seconds = 10.0;

// Called by zalke-sim's main on a powered-on, configured machine: replays the tape at path and
// writes the outcome on standard output as one JSON line; the game's own console output is
// dropped; the last screen shown is written to snap_end as a PNG when it names a file. The status
// zalke-sim exits with.
int run(const std::string& path, const std::string& snap_end);

}  // namespace verify
