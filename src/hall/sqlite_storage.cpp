// The hall's storage on one machine: a SQLite database in WAL mode and the tapes as files named by
// their ids, each made durable (the file and its directory synced) before its entry is committed.
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "hall/storage.h"
#include "hall/tape_id.h"
#include "machine/os/server_files.h"

namespace hall {

namespace {

namespace fs = std::filesystem;

// Keeps each game as a row of one table and its tape as a file beside the database, the two linked
// only by the id. Adding a game writes the file first and the row second; reading a tape goes
// through the row first, so a hidden or unknown id yields nothing. One connection serves the
// public calls, and a mutex is held from preparing a statement until its result has been read.
// Rank is not stored: queries compute it from the score and, between equal scores, from seq, so
// the earlier game stands higher. Failures of SQLite or of the files surface as storage_error.
constexpr const char* database_name = "hall.sqlite";
constexpr const char* tapes_dir = "tapes";
constexpr const char* tape_suffix = ".ztape";
// How long a statement waits for a lock held by another connection before it fails, here ten
// seconds.
constexpr int busy_timeout_ms = 10'000;

// The schema, one step per version: a database at version n runs the steps from n on at opening.
constexpr std::array migrations = {
    "CREATE TABLE games ("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " score INTEGER NOT NULL,"
    " level INTEGER NOT NULL,"
    " lives INTEGER NOT NULL,"
    " duration INTEGER NOT NULL,"
    " difficulty INTEGER NOT NULL,"
    " date TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " posted INTEGER NOT NULL,"
    " hidden INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX games_by_rank ON games (hidden, score DESC, seq);",
};


// Owns one prepared statement for the length of a scope. Parameters count from 1 and columns from
// 0, as in SQLite itself. A statement declared after the lock guard is finalized before the mutex
// is released.
class statement {
public:
    statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw storage_error(std::string("the database cannot run a query: ") + sqlite3_errmsg(db));
    }
    ~statement() { sqlite3_finalize(s_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    statement& bind(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text need not outlive
        // this call. The length is passed because a string_view need not end in a null byte.
        sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // The next row; false at the end.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Anything but a row or the end throws, including a lock still held when the busy timeout
        // runs out.
        throw storage_error(std::string("the database failed: ") + sqlite3_errmsg(db_));
    }
    int64_t integer(int i) const { return sqlite3_column_int64(s_, i); }
    std::string text(int i) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form
        // just returned. A NULL column becomes an empty string.
        return t ? std::string(t, size_t(sqlite3_column_bytes(s_, i))) : std::string();
    }
    // Reads columns by position, so a query that uses it must select these ten in this order, with
    // the rank last; find and list both do.
    entry row() const {
        entry e;
        e.id = text(0);
        e.name = text(1);
        e.score = integer(2);
        e.level = int(integer(3));
        e.lives = int(integer(4));
        e.duration = int(integer(5));
        e.difficulty = int(integer(6));
        e.date = text(7);
        e.version = text(8);
        e.rank = integer(9);
        return e;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

void run(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed, since SQLite allocated it and the exception
        // needs it afterwards.
        const std::string why = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw storage_error("the database failed: " + why);
    }
}

// Stores a tape at path durably (see write_durably), or says where and why it could not.
void store_tape(const fs::path& path, std::string_view bytes) {
    const auto failure = machine::os::write_durably(path.string(), bytes);
    if (!failure) return;
    using step = machine::os::durable_failure::step;
    // The last two failures concern the directory that holds the tape, so their messages name it.
    const std::string dir = path.parent_path().string();
    switch (failure->at) {
        case step::write: throw storage_error("a tape cannot be written: " + failure->reason);
        case step::sync: throw storage_error("a tape cannot be synced: " + failure->reason);
        case step::rename: throw storage_error("a tape cannot be stored: " + failure->reason);
        case step::open_directory: throw storage_error(dir + " cannot be opened: " + failure->reason);
        case step::sync_directory: throw storage_error(dir + " cannot be synced: " + failure->reason);
    }
}

class sqlite_storage final : public storage {
public:
    explicit sqlite_storage(const std::string& dir) : dir_(dir), tapes_(fs::path(dir) / tapes_dir) {
        std::error_code ec;
        fs::create_directories(tapes_, ec);
        if (ec) throw storage_error(tapes_.string() + " cannot be made: " + ec.message());
        remove_unfinished_tapes();
        const std::string path = (fs::path(dir) / database_name).string();
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and it must still be
            // closed; it is null only when there was no memory for one.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw storage_error(path + " cannot be opened: " + why);
        }
        sqlite3_busy_timeout(db_, busy_timeout_ms);
        try {
            run(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
            migrate();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the
            // connection is closed here.
            sqlite3_close(db_);
            throw;
        }
    }
    ~sqlite_storage() override { sqlite3_close(db_); }

    added add(const entry& e, std::string_view tape) override {
        // is_hidden takes the mutex itself, so it has to be called before the guard below:
        // std::mutex cannot be locked twice by one thread. The tape is also stored outside the
        // lock, so its syncing does not hold up other queries.
        if (is_hidden(e.id)) return added::hidden;
        // The tape first: an entry is never without its tape, while a tape left by a crash
        // before its entry is simply stored again by the next post of it.
        store_tape(tape_path(e.id), tape);
        const std::lock_guard<std::mutex> hold(mutex_);
        statement insert(db_,
                         "INSERT INTO games (id, name, score, level, lives, duration, difficulty, date, version,"
                         " posted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, strftime('%s','now'))"
                         " ON CONFLICT (id) DO NOTHING");
        insert.bind(1, e.id).bind(2, e.name).bind(3, e.score).bind(4, e.level).bind(5, e.lives);
        insert.bind(6, e.duration).bind(7, e.difficulty).bind(8, e.date).bind(9, e.version);
        insert.step();
        // A conflict on id inserts nothing and leaves a count of 0, which means the game was there
        // already. The count belongs to the connection, so it must be read before the mutex is
        // released.
        return sqlite3_changes(db_) > 0 ? added::made : added::existed;
    }

    std::optional<entry> find(std::string_view id) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        // The rank is one more than the number of shown games that stand higher. With scores 500,
        // 300 and 300, the later 300 has two above it and gets rank 3.
        statement q(db_,
                    "SELECT id, name, score, level, lives, duration, difficulty, date, version,"
                    " (SELECT COUNT(*) + 1 FROM games o WHERE o.hidden = 0 AND"
                    "  (o.score > g.score OR (o.score = g.score AND o.seq < g.seq)))"
                    " FROM games g WHERE id = ? AND hidden = 0");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        return q.row();
    }

    bool is_hidden(std::string_view id) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        statement q(db_, "SELECT hidden FROM games WHERE id = ?");
        q.bind(1, id);
        return q.step() && q.integer(0) != 0;
    }

    std::vector<entry> list(const selection& s) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Rows are numbered after the filters but before the limit and offset, so a page at offset
        // 50 starts with rank 51 among the games that match. The numbered parameters let one bound
        // value serve both the test for 0 and the comparison.
        statement q(db_,
                    "SELECT id, name, score, level, lives, duration, difficulty, date, version,"
                    " ROW_NUMBER() OVER (ORDER BY score DESC, seq) FROM games"
                    " WHERE hidden = 0 AND (?1 = 0 OR duration = ?1) AND (?2 = 0 OR difficulty = ?2)"
                    " ORDER BY score DESC, seq LIMIT ?3 OFFSET ?4");
        q.bind(1, s.duration).bind(2, s.difficulty).bind(3, s.limit).bind(4, s.offset);
        std::vector<entry> out;
        while (q.step()) out.push_back(q.row());
        return out;
    }

    std::optional<std::string> tape(std::string_view id) override {
        // The form is checked first because the id becomes part of a path: text with slashes or
        // dots never reaches the file system. find locks and unlocks the mutex itself, so the file
        // is read without it.
        if (!is_tape_id(id) || !find(id)) return std::nullopt;
        std::ifstream in(tape_path(id), std::ios::binary);
        if (!in) throw storage_error("the tape of " + std::string(id) + " is missing");
        std::stringstream bytes;
        bytes << in.rdbuf();
        return std::move(bytes).str();
    }

    bool hide(std::string_view id) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        statement q(db_, "UPDATE games SET hidden = 1 WHERE id = ?");
        q.bind(1, id);
        q.step();
        // SQLite counts the rows an UPDATE matches even when the value stays the same, so hiding a
        // game twice gives true both times.
        return sqlite3_changes(db_) > 0 || is_hidden_locked(id);
    }

private:
    // For callers that already hold mutex_, where is_hidden would lock it a second time.
    bool is_hidden_locked(std::string_view id) {
        statement q(db_, "SELECT hidden FROM games WHERE id = ?");
        q.bind(1, id);
        return q.step() && q.integer(0) != 0;
    }

    fs::path tape_path(std::string_view id) const { return tapes_ / (std::string(id) + tape_suffix); }

    // A tape whose writing a crash cut off was never renamed into place: its file goes.
    void remove_unfinished_tapes() {
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(tapes_, ec))
            if (f.path().filename().string().starts_with(".")) fs::remove(f.path(), ec);
    }

    // Several halls may start on one database at once: the first to take the write lock migrates.
    void migrate() {
        // The write lock is taken before the version is read, so a second hall waits here, then
        // reads the version the first one committed and runs no step again.
        run(db_, "BEGIN IMMEDIATE");
        try {
            statement v(db_, "PRAGMA user_version");
            v.step();
            const int64_t at = v.integer(0);
            if (at > int64_t(migrations.size()))
                throw storage_error("the database was made by a newer hall (schema " + std::to_string(at) + ")");
            // A new database reports version 0 and runs every step; one at version 1, with one
            // step in the list, runs none. Steps and version number commit together, so a failure
            // leaves both as they were.
            for (size_t i = size_t(at); i < migrations.size(); ++i) run(db_, migrations[i]);
            run(db_, ("PRAGMA user_version = " + std::to_string(migrations.size())).c_str());
            run(db_, "COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::string dir_;
    fs::path tapes_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<storage> open_sqlite(const std::string& dir) { return std::make_unique<sqlite_storage>(dir); }

}  // namespace hall
