// Where a hall keeps its entries and their tapes: one small interface, SQLite behind it for a hall
// on one machine, PostgreSQL for several halls on one table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "machine/os/server_files.h"

namespace hall {

// One game on the hall, every field but the name from its replay.
struct entry {
    std::string id;  // the SHA-256 of the tape
    int64_t rank = 0;  // 1 for the best; in a list, among the games it lists
    std::string name;
    int64_t score = 0;
    int level = 0, lives = 0;
    int duration = 0, difficulty = 0;  // the player's choices, 1 to 9
    std::string date;     // the game's start, YYYY-MM-DD (UTC)
    std::string version;  // the program that recorded the tape
    int64_t seq = 0;      // the order of posting, which ranks games of equal scores
};

// Where an entry stands in the order of a list: best score first, then the earliest posted.
struct position {
    int64_t score = 0, seq = 0;
};

// Which games a list holds: best first, at most limit, a choice of 0 taking all. The page starts
// right after the entry at `after` when there is one, else past the first offset games; offset
// games stand ahead of the page either way, and the ranks count from there.
struct selection {
    int64_t limit = 50, offset = 0;
    int duration = 0, difficulty = 0;
    std::optional<position> after;
};

// A kept tape as it is sent: its bytes, or its own file opened for sending.
using kept_tape = std::variant<std::string, machine::os::file_to_send>;

// What adding a game did: made it, or found the tape already there (shown, or hidden by the hall).
enum class added { made, existed, hidden };

// Raised by a storage that cannot do its work (a full disk, a damaged database).
struct storage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raised by a storage whose database cannot be reached for now (a server restarting or gone) or
// did not answer within the statement timeout: the request may be made again later, and the
// storage reconnects by itself.
struct storage_unavailable : storage_error {
    using storage_error::storage_error;
};

class storage {
public:
    virtual ~storage() = default;

    // Called by a post once its tape has been verified: keeps the tape and the entry, both durable
    // before it returns. A tape already kept stays as it is, and so does its entry.
    virtual added add(const entry& e, std::string_view tape) = 0;
    // The entry of a tape with its rank among all shown games, if it is shown.
    virtual std::optional<entry> find(std::string_view id) = 0;
    // Whether the tape is kept and its entry hidden.
    virtual bool is_hidden(std::string_view id) = 0;
    virtual std::vector<entry> list(const selection& s) = 0;
    // The tape if its entry is shown, found by its id alone.
    virtual std::optional<kept_tape> tape(std::string_view id) = 0;
    // Called by the command line: takes the entry off the lists, keeping its tape. False when no
    // entry has that id.
    virtual bool hide(std::string_view id) = 0;
};

// How long one statement may run, or wait for a lock, before the storage gives up on it as
// unavailable for now: past this a database is taken to be stalled, not busy.
inline constexpr int statement_timeout_ms = 5'000;

// The hall's SQLite database and tape directory under dir, created or migrated on opening.
std::unique_ptr<storage> open_sqlite(const std::string& dir);

// The PostgreSQL database a libpq connection string or postgresql:// URL names, its schema created
// or migrated on opening.
std::unique_ptr<storage> open_postgres(const std::string& url);

}  // namespace hall
