// Entries kept from before entries held their games, keyed at start by replaying their tapes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hall/storage.h"
#include "hall/verifier.h"

namespace hall {

// An entry that kept no game: its tape does not verify on this hall (a foreign version, say).
struct unkeyed_entry {
    std::string id, reason;
};

// Replays the tape of every unkeyed entry, at most replays at once, and keys each entry with its
// game; gives those that could not be keyed. They stay as they were and are tried at each start.
std::vector<unkeyed_entry> key_entries(storage& s, replayer& r, int replays);

}  // namespace hall
