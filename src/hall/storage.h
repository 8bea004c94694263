// Where a hall keeps its entries and their tapes: one small interface, SQLite behind it for a hall
// on one machine, PostgreSQL for several halls on one table.
#pragma once

#include <cstdint>
#include <functional>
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
    std::string id;    // the SHA-256 of the tape: the address of its bytes
    std::string game;  // the digest of the game the tape plays (zalke-sim --verify's "game")
    int64_t rank = 0;  // 1 for the best; in a list, among the games it lists
    std::string name;
    int64_t score = 0;
    int level = 0, lives = 0;
    int duration = 0, difficulty = 0;  // the player's choices, 1 to 9
    std::string date;     // the game's start, YYYY-MM-DD (UTC)
    std::string version;  // the program that recorded the tape
    int64_t seq = 0;      // the order of posting, which ranks games of equal scores
    // Who posted it and when, for the operator alone: the address is empty once the retention
    // has erased it; the time, seconds since 1970 (UTC), 0 for "now" when adding.
    std::string address;
    int64_t posted = 0;
    bool live = false;  // sealed as played live: from the hall's start, at the pace of real time
    std::string screen;  // when adding, the final screen as a PNG; empty for none
    // The score as each level's play ended, as its replay found it; given by find, empty for a
    // game posted before the hall kept them.
    std::vector<int64_t> level_scores;
};

// An entry as the operator sees it: shown (ranked) or hidden (rank 0).
struct record {
    entry game;
    bool hidden = false;
};

// Which records the operator lists, best first: the shown ones or the hidden ones, by name (exact)
// and posted at or after since (seconds since 1970; 0 for any time).
struct record_filter {
    bool hidden = false;
    std::string name;
    int64_t since = 0;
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
    bool live = false;  // the sealed games only
    std::optional<position> after;
};

// A kept tape as it is sent: its bytes, or its own file opened for sending.
using kept_tape = std::variant<std::string, machine::os::file_to_send>;

// What adding a game did: made it, or found the game already there (shown, or hidden by the hall).
enum class added { made, existed, hidden };

// The entry that holds a game, shown or hidden; its rank only when shown.
struct holding {
    entry first;
    bool hidden = false;
};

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

    // Called by a post once its tape has been verified: keeps the tape and the entry with its
    // address and time, both durable before it returns. A game already held, in this form or
    // another, stays as it is, and so does its entry.
    virtual added add(const entry& e, std::string_view tape) = 0;
    // The entry that holds the game, if any.
    virtual std::optional<holding> holder(std::string_view game) = 0;
    // The entry of a tape with its rank among all shown games, if it is shown.
    virtual std::optional<entry> find(std::string_view id) = 0;
    // Whether the tape is kept and its entry hidden.
    virtual bool is_hidden(std::string_view id) = 0;
    virtual std::vector<entry> list(const selection& s) = 0;
    // The tape if its entry is shown, found by its id alone.
    virtual std::optional<kept_tape> tape(std::string_view id) = 0;
    // The final screen's PNG if its entry is shown and has one: entries posted before the hall kept
    // pictures have none.
    virtual std::optional<std::string> screen(std::string_view id) = 0;
    // The address ranges whose posts are refused, as ban_range writes them (src/hall/bans.h).
    virtual std::vector<std::string> bans() = 0;

    // Entries kept from before entries held their games, by id: the hall replays their tapes at
    // start and keys each with its game.
    virtual std::vector<std::string> unkeyed() = 0;
    // The tape's bytes, shown or hidden; nothing when no entry has that id.
    virtual std::optional<std::string> stored_tape(std::string_view id) = 0;
    // Gives an unkeyed entry its game. When another entry holds the game too, the one posted
    // first keeps it, hidden if either was; the other is a copy, moved off the entries to the
    // table of copies with its tape still kept.
    virtual void key(std::string_view id, std::string_view game) = 0;

    // --- the operator's, from the command line ------------------------------------------------

    // The ids that start with prefix (lowercase hex), at most most of them.
    virtual std::vector<std::string> ids_starting(std::string_view prefix, int most) = 0;
    virtual std::optional<record> find_record(std::string_view id) = 0;
    virtual std::vector<record> records(const record_filter& f) = 0;
    // Takes the entry off the lists (or puts it back), keeping its tape; a hidden tape posted
    // again is refused. False when no entry has that id.
    virtual bool set_hidden(std::string_view id, bool hidden) = 0;
    // The name must keep the rules of valid_name. False when no entry has that id.
    virtual bool rename(std::string_view id, std::string_view name) = 0;
    // The entry and its tape gone, as if never posted. False when no entry has that id.
    virtual bool remove(std::string_view id) = 0;
    // False when the range was banned already, or (unban) was not.
    virtual bool ban(std::string_view range) = 0;
    virtual bool unban(std::string_view range) = 0;

    // Called by the running hall: the addresses of the posts made by the moment (seconds since
    // 1970) erased, and their times cut to the day, so that a post's day alone is kept.
    virtual void forget_addresses(int64_t before) = 0;

    // Every entry in post order with its tape, and the bans, as one moment of the storage saw them:
    // the bans first, then each game.
    virtual void read_all(const std::function<void(const std::vector<std::string>&)>& take_bans,
                          const std::function<void(const record&, std::string_view)>& take_game) = 0;
};

// How long one statement may run, or wait for a lock, before the storage gives up on it as
// unavailable for now: past this a database is taken to be stalled, not busy.
inline constexpr int statement_timeout_ms = 5'000;

// The hall's SQLite database and tape directory under dir, created or migrated on opening.
std::unique_ptr<storage> open_sqlite(const std::string& dir);

// A consistent copy of the SQLite hall under dir into to, a directory that must not hold one,
// taken while halls may be serving it: the database by SQLite's online backup, then the tapes its
// entries name (each stored before its entry was committed). The copy is a hall's dir of its own.
// Returns the number of games copied.
int64_t backup_sqlite(const std::string& dir, const std::string& to);

// The PostgreSQL database a libpq connection string or postgresql:// URL names, its schema created
// or migrated on opening.
std::unique_ptr<storage> open_postgres(const std::string& url);

}  // namespace hall
