// A hall's portable copy, which export writes and import reads: a POSIX tar (ustar) archive, so
// that tar(1) lists and unpacks it, holding tapes/ID.ztape for every game, then hall.json: the
// bans and every entry in post order (docs/hall.md gives its fields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hall/storage.h"

namespace hall {

inline constexpr int archive_version = 1;

struct archive {
    std::vector<std::string> bans;
    std::vector<record> games;  // in post order
    std::vector<std::string> tapes;  // each game's, in the same order
};

// The archive's bytes: every game the storage holds, with its tape, and the bans, as one moment saw
// them. Throws storage_error.
std::string write_archive(storage& s, int64_t& games);

// The archive in bytes read back; throws std::runtime_error, with the reason, for bytes that are
// not one (a damaged or cut-off file, a member missing, a tape whose bytes are not its id's).
archive read_archive(std::string_view bytes);

}  // namespace hall
