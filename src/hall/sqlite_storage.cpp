// The hall's storage on one machine: a SQLite database in WAL mode and the tapes as files named by
// their ids, each made durable (the file and its directory synced) before its entry is committed.
// One connection writes, behind a lock; reads take connections of their own from a pool, which WAL
// lets run beside the writer and each other.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <sstream>

#include "hall/level_scores.h"
#include "hall/storage.h"
#include "hall/tape_id.h"
#include "machine/os/server_files.h"

namespace hall {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr const char* database_name = "hall.sqlite";
constexpr const char* tapes_dir = "tapes";
constexpr const char* tape_suffix = ".ztape";
// Halls starting together on one database wait this long for the one that migrates, which may
// be building an index over every game.
constexpr int migration_wait_ms = 600'000;
constexpr int most_readers = 16;  // per hall: a read holds one only for its statement
// The virtual machine's instructions between two looks at the clock: a few microseconds' work.
constexpr int progress_steps = 1000;

// The schema, one step per version: a database at version n runs the steps from n on at opening.
// The indexes hold shown games only, each led by what its lists choose, then the list's order:
// a page, a rank or a filter is then a range of one of them.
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
    "CREATE INDEX games_by_duration ON games (duration, score DESC, seq) WHERE hidden = 0;"
    "CREATE INDEX games_by_difficulty ON games (difficulty, score DESC, seq) WHERE hidden = 0;"
    "CREATE INDEX games_by_choices ON games (duration, difficulty, score DESC, seq) WHERE hidden = 0;",
    // The shown games of each score, kept by the table's own triggers: the games above a score are
    // then a sum over the scores above it, however many games there are.
    "CREATE TABLE score_tally (score INTEGER PRIMARY KEY, games INTEGER NOT NULL);"
    "INSERT INTO score_tally SELECT score, COUNT(*) FROM games WHERE hidden = 0 GROUP BY score;"
    "CREATE TRIGGER tally_shown AFTER INSERT ON games WHEN NEW.hidden = 0 BEGIN"
    " INSERT INTO score_tally (score, games) VALUES (NEW.score, 1)"
    "  ON CONFLICT (score) DO UPDATE SET games = games + 1; END;"
    "CREATE TRIGGER tally_hidden AFTER UPDATE OF hidden ON games WHEN OLD.hidden = 0 AND NEW.hidden <> 0 BEGIN"
    " UPDATE score_tally SET games = games - 1 WHERE score = OLD.score; END;",
    // The tally by score and block of 1024 posts: the games of an entry's own score posted before
    // it are then the blocks before its own and a count within its block, however many tie.
    "DROP TRIGGER tally_shown; DROP TRIGGER tally_hidden; DROP TABLE score_tally;"
    "CREATE TABLE game_tally (score INTEGER NOT NULL, block INTEGER NOT NULL, games INTEGER NOT NULL,"
    " PRIMARY KEY (score, block)) WITHOUT ROWID;"
    "INSERT INTO game_tally SELECT score, seq / 1024, COUNT(*) FROM games WHERE hidden = 0 GROUP BY 1, 2;"
    "CREATE TRIGGER tally_shown AFTER INSERT ON games WHEN NEW.hidden = 0 BEGIN"
    " INSERT INTO game_tally (score, block, games) VALUES (NEW.score, NEW.seq / 1024, 1)"
    "  ON CONFLICT (score, block) DO UPDATE SET games = games + 1; END;"
    "CREATE TRIGGER tally_hidden AFTER UPDATE OF hidden ON games WHEN OLD.hidden = 0 AND NEW.hidden <> 0 BEGIN"
    " UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024; END;",
    // Who posted each game, kept for the retention; the ranges whose posts are refused.
    "ALTER TABLE games ADD COLUMN address TEXT;"
    "CREATE INDEX games_with_address ON games (posted) WHERE address IS NOT NULL;"
    "CREATE TABLE bans (addresses TEXT PRIMARY KEY);"
    // The operator puts a hidden game back and deletes games: the tally follows both.
    "CREATE TRIGGER tally_shown_again AFTER UPDATE OF hidden ON games WHEN OLD.hidden <> 0 AND NEW.hidden = 0 BEGIN"
    " INSERT INTO game_tally (score, block, games) VALUES (NEW.score, NEW.seq / 1024, 1)"
    "  ON CONFLICT (score, block) DO UPDATE SET games = games + 1; END;"
    "CREATE TRIGGER tally_deleted AFTER DELETE ON games WHEN OLD.hidden = 0 BEGIN"
    " UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024; END;",
    // The seal of a game played live.
    "ALTER TABLE games ADD COLUMN live INTEGER NOT NULL DEFAULT 0;",
    // The list of live games alone is a range too, however few they are among the others.
    "CREATE INDEX games_played_live ON games (live, score DESC, seq) WHERE hidden = 0;",
    // Beside it the tally by score alone: games of every score are posted in most blocks, so the
    // games of higher scores are a sum of one row a score, not one a score and a block. It follows
    // what game_tally follows.
    "CREATE TABLE score_tally (score INTEGER PRIMARY KEY, games INTEGER NOT NULL);"
    "INSERT INTO score_tally SELECT score, COUNT(*) FROM games WHERE hidden = 0 GROUP BY score;"
    "CREATE TRIGGER score_tally_shown AFTER INSERT ON games WHEN NEW.hidden = 0 BEGIN"
    " INSERT INTO score_tally (score, games) VALUES (NEW.score, 1)"
    "  ON CONFLICT (score) DO UPDATE SET games = games + 1; END;"
    "CREATE TRIGGER score_tally_hidden AFTER UPDATE OF hidden ON games WHEN OLD.hidden = 0 AND NEW.hidden <> 0"
    " BEGIN UPDATE score_tally SET games = games - 1 WHERE score = OLD.score; END;"
    "CREATE TRIGGER score_tally_shown_again AFTER UPDATE OF hidden ON games WHEN OLD.hidden <> 0 AND NEW.hidden = 0"
    " BEGIN INSERT INTO score_tally (score, games) VALUES (NEW.score, 1)"
    "  ON CONFLICT (score) DO UPDATE SET games = games + 1; END;"
    "CREATE TRIGGER score_tally_deleted AFTER DELETE ON games WHEN OLD.hidden = 0 BEGIN"
    " UPDATE score_tally SET games = games - 1 WHERE score = OLD.score; END;",
    // The final screen of each game posted since, as the worker drew it.
    "ALTER TABLE games ADD COLUMN screen BLOB; ALTER TABLE games ADD COLUMN level_scores TEXT;",
    // Each entry holds its game; entries from before are keyed at start (no game until then).
    // A copy of a game held already keeps its row among the copies, off every list.
    "ALTER TABLE games ADD COLUMN game TEXT;"
    "CREATE UNIQUE INDEX games_by_game ON games (game);"
    "CREATE TABLE copies ("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " game TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " score INTEGER NOT NULL,"
    " level INTEGER NOT NULL,"
    " lives INTEGER NOT NULL,"
    " duration INTEGER NOT NULL,"
    " difficulty INTEGER NOT NULL,"
    " date TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " posted INTEGER NOT NULL,"
    " hidden INTEGER NOT NULL,"
    " address TEXT,"
    " live INTEGER NOT NULL);",
};

// The posts of one block of the tally, as the schema's fourth version made it.
constexpr int64_t posts_per_block = 1024;

constexpr const char* entry_columns = "id, name, score, level, lives, duration, difficulty, date, version, seq, live";
// The column after them, where a query adds one.
constexpr int entry_column_count = 11;
// An entry's rank: the shown games above it, those of higher scores (a range of score_tally), those
// of its score in the blocks before its own (a range of game_tally), and those of its score
// earlier in its block (a range of games_by_rank no longer than a block).
const std::string rank_of_g =
    "(SELECT COALESCE(SUM(games), 0) FROM score_tally t WHERE t.score > g.score)"
    " + (SELECT COALESCE(SUM(games), 0) FROM game_tally t WHERE t.score = g.score AND t.block < g.seq / " +
    std::to_string(posts_per_block) + ") + (SELECT COUNT(*) FROM games o WHERE o.hidden = 0 AND o.score = g.score" +
    " AND o.seq >= g.seq / " + std::to_string(posts_per_block) + " * " + std::to_string(posts_per_block) +
    " AND o.seq < g.seq) + 1";
constexpr int64_t seconds_a_day = 86'400;

// An operator's record of each game: entry_columns, its rank among the shown ones (0 when hidden)
// worked out before the filters so that a filtered list keeps the hall's ranks, then who posted it.
constexpr const char* record_query =
    "SELECT id, name, score, level, lives, duration, difficulty, date, version, seq, live, rank, address, posted, hidden"
    " FROM (SELECT *, CASE WHEN hidden = 0 THEN ROW_NUMBER() OVER (PARTITION BY hidden ORDER BY score DESC, seq)"
    " ELSE 0 END AS rank FROM games)";

// A connection, its statements prepared once each, and the deadline they keep: past it, the
// progress handler interrupts the statement, and a lock is waited for no longer than the same
// timeout.
struct connection {
    sqlite3* db = nullptr;
    steady::time_point deadline = steady::time_point::max();
    std::unordered_map<std::string, sqlite3_stmt*> prepared;

    connection() = default;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    ~connection() {
        for (const auto& [_, s] : prepared) sqlite3_finalize(s);
        sqlite3_close(db);
    }
};

int past_deadline(void* c) { return steady::now() > static_cast<connection*>(c)->deadline ? 1 : 0; }

std::unique_ptr<connection> open_connection(const std::string& path, int flags) {
    // The library's count of its memory takes a lock that every connection's allocations share,
    // which readers on many cores would wait for. It must be set before the library starts,
    // and is refused, harmlessly, once it has.
    static const int memory_status_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(memory_status_off);
    auto c = std::make_unique<connection>();
    if (sqlite3_open_v2(path.c_str(), &c->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        throw storage_error(path + " cannot be opened: " + (c->db ? sqlite3_errmsg(c->db) : "out of memory"));
    sqlite3_busy_timeout(c->db, statement_timeout_ms);
    sqlite3_progress_handler(c->db, progress_steps, past_deadline, c.get());
    return c;
}

// The statements of one request run against the clock from here to the end of the scope.
class timed {
public:
    explicit timed(connection& c) : c_(c) { c_.deadline = steady::now() + std::chrono::milliseconds(statement_timeout_ms); }
    ~timed() { c_.deadline = steady::time_point::max(); }
    timed(const timed&) = delete;
    timed& operator=(const timed&) = delete;

private:
    connection& c_;
};

// A failure of the database: for now when it ran out of time or could not have its lock, else
// for good.
[[noreturn]] void fail(sqlite3* db, int rc, const char* what) {
    const std::string why = std::string(what) + ": " + sqlite3_errmsg(db);
    if (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) throw storage_unavailable(why);
    throw storage_error(why);
}

// One statement of a connection's, prepared on its first use and reset for the next at the end
// of the scope.
class statement {
public:
    statement(connection& c, const std::string& sql) : db_(c.db) {
        auto& kept = c.prepared[sql];
        if (kept == nullptr) {
            const int rc = sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
            if (rc != SQLITE_OK) {
                c.prepared.erase(sql);
                fail(c.db, rc, "the database cannot run a query");
            }
        }
        s_ = kept;
    }
    ~statement() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    statement& bind(int i, std::string_view v) {
        sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Bytes as a blob, or NULL for none.
    statement& blob(int i, std::string_view v) {
        if (v.empty())
            sqlite3_bind_null(s_, i);
        else
            sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A named parameter, where the statement has it.
    statement& bind(const char* name, int64_t v) {
        if (const int i = sqlite3_bind_parameter_index(s_, name); i > 0) sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    // The next row; false at the end.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, rc, "the database failed");
    }
    int64_t integer(int i) const { return sqlite3_column_int64(s_, i); }
    std::string text(int i) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return t ? std::string(t, size_t(sqlite3_column_bytes(s_, i))) : std::string();
    }
    std::string bytes(int i) const {
        const auto* b = static_cast<const char*>(sqlite3_column_blob(s_, i));
        return b ? std::string(b, size_t(sqlite3_column_bytes(s_, i))) : std::string();
    }
    // A row of entry_columns.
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
        e.seq = integer(9);
        e.live = integer(10) != 0;
        return e;
    }
    // A row of record_query.
    record full_row() const {
        record r{row(), integer(entry_column_count + 3) != 0};
        r.game.rank = integer(entry_column_count);
        r.game.address = text(entry_column_count + 1);
        r.game.posted = integer(entry_column_count + 2);
        return r;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

void run(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        if (rc == SQLITE_INTERRUPT || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            throw storage_unavailable("the database failed: " + why);
        throw storage_error("the database failed: " + why);
    }
}

std::string read_tape_file(const fs::path& path, std::string_view id) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw storage_error("the tape of " + std::string(id) + " is missing");
    std::stringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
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

// The read connections, opened when a read needs one and none is idle.
class readers {
public:
    explicit readers(std::string path) : path_(std::move(path)) {}

    // A connection for the scope of one read, its statements timed.
    class lease {
    public:
        lease(readers& r, std::unique_ptr<connection> c) : r_(r), c_(std::move(c)), clock_(*c_) {}
        ~lease() { r_.give(std::move(c_)); }
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        connection& get() const { return *c_; }

    private:
        readers& r_;
        std::unique_ptr<connection> c_;
        timed clock_;
    };

    lease take() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            free_.wait(lock, [&] { return !idle_.empty() || open_ < most_readers; });
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return lease(*this, std::move(c));
            }
            ++open_;
        }
        try {
            return lease(*this, open_connection(path_, SQLITE_OPEN_READONLY));
        } catch (...) {
            give(nullptr);
            throw;
        }
    }

private:
    // A connection back to the pool; none when one could not be opened, its place freed.
    void give(std::unique_ptr<connection> c) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (c)
                idle_.push_back(std::move(c));
            else
                --open_;
        }
        free_.notify_one();
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<connection>> idle_;
    int open_ = 0;
};

// The text that chooses a list's games, its choices as named parameters.
std::string chosen(const selection& s) {
    std::string where = "hidden = 0";
    if (s.duration != 0) where += " AND duration = :duration";
    if (s.difficulty != 0) where += " AND difficulty = :difficulty";
    if (s.live) where += " AND live = 1";
    return where;
}

// A page: past an offset, or after a position as two ranges of an index, the rest of the
// position's score and then the lower scores, each read no further than the page.
std::string page_query(const selection& s) {
    const std::string from = std::string("SELECT ") + entry_columns + " FROM games WHERE " + chosen(s);
    if (!s.after) return from + " ORDER BY score DESC, seq LIMIT :limit OFFSET :offset";
    return "SELECT * FROM (" + from + " AND score = :score AND seq > :seq ORDER BY seq LIMIT :limit)" +
           " UNION ALL SELECT * FROM (" + from + " AND score < :score ORDER BY score DESC, seq LIMIT :limit)" +
           " ORDER BY score DESC, seq LIMIT :limit";
}

class sqlite_storage final : public storage {
public:
    explicit sqlite_storage(const std::string& dir)
        : tapes_(fs::path(dir) / tapes_dir),
          path_((fs::path(dir) / database_name).string()),
          writer_(open_writer()),
          readers_(path_) {}

    added add(const entry& e, std::string_view tape) override {
        {
            const std::lock_guard<std::mutex> hold(write_mutex_);
            const timed clock(*writer_);
            if (const auto there = already(e)) return *there;
        }
        // The tape first: an entry is never without its tape, while a tape left by a crash
        // before its entry is simply stored again by the next post of it.
        store_tape(tape_path(e.id), tape);
        const std::lock_guard<std::mutex> hold(write_mutex_);
        const timed clock(*writer_);
        statement insert(*writer_,
                         "INSERT INTO games (id, name, score, level, lives, duration, difficulty, date, version,"
                         " live, posted, address, screen, level_scores, game) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?,"
                         " ?12, COALESCE(NULLIF(?10, 0), CAST(strftime('%s','now') AS INTEGER)), NULLIF(?11, ''), ?13,"
                         " NULLIF(?14, ''), ?15)"
                         " ON CONFLICT DO NOTHING");
        insert.bind(1, e.id).bind(2, e.name).bind(3, e.score).bind(4, e.level).bind(5, e.lives);
        insert.bind(6, e.duration).bind(7, e.difficulty).bind(8, e.date).bind(9, e.version);
        insert.bind(10, e.posted).bind(11, e.address).bind(12, int64_t(e.live)).blob(13, e.screen);
        insert.bind(14, level_scores_text(e.level_scores)).bind(15, e.game);
        insert.step();
        if (sqlite3_changes(writer_->db) > 0) return added::made;
        return already(e).value_or(added::existed);
    }

    // The rank counts the shown games above: those of higher scores, a range of score_tally, those
    // of its score in the blocks before its own, a range of game_tally, and those of its score
    // earlier in its block, a range of games_by_rank no longer than a block.
    std::optional<entry> find(std::string_view id) override {
        static const std::string query =
            std::string("SELECT ") + entry_columns + ", " + rank_of_g +
            ", level_scores FROM games g WHERE id = ? AND hidden = 0";
        const auto c = readers_.take();
        statement q(c.get(), query);
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        entry e = q.row();
        e.rank = q.integer(entry_column_count);
        e.level_scores = level_scores_of(q.text(entry_column_count + 1));
        return e;
    }

    std::optional<holding> holder(std::string_view game) override {
        static const std::string query = std::string("SELECT ") + entry_columns + ", " + rank_of_g +
                                         ", hidden, game FROM games g WHERE game = ?";
        const auto c = readers_.take();
        statement q(c.get(), query);
        q.bind(1, game);
        if (!q.step()) return std::nullopt;
        holding h{q.row(), q.integer(entry_column_count + 1) != 0};
        h.first.rank = q.integer(entry_column_count);
        h.first.game = q.text(entry_column_count + 2);
        return h;
    }

    bool is_hidden(std::string_view id) override {
        const auto c = readers_.take();
        statement q(c.get(), "SELECT hidden FROM games WHERE id = ?");
        q.bind(1, id);
        return q.step() && q.integer(0) != 0;
    }

    std::vector<entry> list(const selection& s) override {
        const auto c = readers_.take();
        statement q(c.get(), page_query(s));
        q.bind(":duration", s.duration).bind(":difficulty", s.difficulty).bind(":limit", s.limit);
        q.bind(":offset", s.offset);
        if (s.after) q.bind(":score", s.after->score).bind(":seq", s.after->seq);
        std::vector<entry> out;
        while (q.step()) {
            out.push_back(q.row());
            out.back().rank = s.offset + int64_t(out.size());
        }
        return out;
    }

    std::optional<kept_tape> tape(std::string_view id) override {
        if (!is_tape_id(id)) return std::nullopt;
        {
            const auto c = readers_.take();
            statement q(c.get(), "SELECT 1 FROM games WHERE id = ? AND hidden = 0");
            q.bind(1, id);
            if (!q.step()) return std::nullopt;
        }
        const auto file = machine::os::open_to_send(tape_path(id).string());
        if (!file) throw storage_error("the tape of " + std::string(id) + " is missing");
        return *file;
    }

    std::optional<std::string> screen(std::string_view id) override {
        const auto c = readers_.take();
        statement q(c.get(), "SELECT screen FROM games WHERE id = ? AND hidden = 0 AND screen IS NOT NULL");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        return q.bytes(0);
    }

    std::vector<std::string> bans() override {
        const auto c = readers_.take();
        return bans_on(c.get());
    }

    std::vector<std::string> unkeyed() override {
        const auto c = readers_.take();
        statement q(c.get(), "SELECT id FROM games WHERE game IS NULL ORDER BY seq");
        std::vector<std::string> out;
        while (q.step()) out.push_back(q.text(0));
        return out;
    }

    std::optional<std::string> stored_tape(std::string_view id) override {
        if (!is_tape_id(id)) return std::nullopt;
        {
            const auto c = readers_.take();
            statement q(c.get(), "SELECT 1 FROM games WHERE id = ?");
            q.bind(1, id);
            if (!q.step()) return std::nullopt;
        }
        std::ifstream in(tape_path(id), std::ios::binary);
        if (!in) throw storage_error("the tape of " + std::string(id) + " is missing");
        std::stringstream bytes;
        bytes << in.rdbuf();
        return std::move(bytes).str();
    }

    void key(std::string_view id, std::string_view game) override {
        const std::lock_guard<std::mutex> hold(write_mutex_);
        const timed clock(*writer_);
        run(writer_->db, "BEGIN IMMEDIATE");
        try {
            key_locked(id, game);
            run(writer_->db, "COMMIT");
        } catch (...) {
            sqlite3_exec(writer_->db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<std::string> ids_starting(std::string_view prefix, int most) override {
        const auto c = readers_.take();
        // Ids are lowercase hex, and 'g' follows 'f': the range is the prefix's, on the unique index.
        statement q(c.get(), "SELECT id FROM games WHERE id >= ?1 AND id < ?1 || 'g' ORDER BY id LIMIT ?2");
        q.bind(1, prefix).bind(2, most);
        std::vector<std::string> out;
        while (q.step()) out.push_back(q.text(0));
        return out;
    }

    std::optional<record> find_record(std::string_view id) override {
        const auto c = readers_.take();
        statement q(c.get(), std::string(record_query) + " WHERE id = ?");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        return q.full_row();
    }

    std::vector<record> records(const record_filter& f) override {
        const auto c = readers_.take();
        statement q(c.get(), std::string(record_query) +
                                " WHERE hidden = ?1 AND (?2 = '' OR name = ?2) AND posted >= ?3 ORDER BY score DESC, seq");
        q.bind(1, f.hidden ? 1 : 0).bind(2, f.name).bind(3, f.since);
        std::vector<record> out;
        while (q.step()) out.push_back(q.full_row());
        return out;
    }

    bool set_hidden(std::string_view id, bool hidden) override {
        return change("UPDATE games SET hidden = ?2 WHERE id = ?1", id, int64_t(hidden ? 1 : 0));
    }

    bool rename(std::string_view id, std::string_view name) override {
        return change("UPDATE games SET name = ?2 WHERE id = ?1", id, name);
    }

    bool remove(std::string_view id) override {
        if (!change("DELETE FROM games WHERE id = ?1", id)) return false;
        std::error_code ec;
        fs::remove(tape_path(id), ec);
        if (ec) throw storage_error("the tape of " + std::string(id) + " cannot be removed: " + ec.message());
        return true;
    }

    bool ban(std::string_view range) override {
        return change("INSERT INTO bans (addresses) VALUES (?1) ON CONFLICT DO NOTHING", range);
    }

    bool unban(std::string_view range) override { return change("DELETE FROM bans WHERE addresses = ?1", range); }

    void forget_addresses(int64_t before) override {
        const std::lock_guard<std::mutex> hold(write_mutex_);
        const timed clock(*writer_);
        statement q(*writer_,
                    "UPDATE games SET address = NULL, posted = posted - posted % ?2"
                    " WHERE address IS NOT NULL AND posted <= ?1");
        q.bind(1, before).bind(2, seconds_a_day);
        q.step();
    }

    // On a connection of its own, untimed: a copy of every game takes as long as it takes, in one
    // read transaction that the writer does not wait for.
    void read_all(const std::function<void(const std::vector<std::string>&)>& take_bans,
                  const std::function<void(const record&, std::string_view)>& take_game) override {
        const auto c = open_connection(path_, SQLITE_OPEN_READONLY);
        run(c->db, "BEGIN");
        take_bans(bans_on(*c));
        statement q(*c, std::string(record_query) + " ORDER BY seq");
        while (q.step()) {
            const record r = q.full_row();
            take_game(r, read_tape_file(tape_path(r.game.id), r.game.id));
        }
    }

private:
    fs::path tape_path(std::string_view id) const { return tapes_ / (std::string(id) + tape_suffix); }

    // What a post of e finds there already, on the writer: its game, or its tape in an entry not
    // yet keyed.
    std::optional<added> already(const entry& e) {
        statement q(*writer_, "SELECT hidden FROM games WHERE game = ?1 OR id = ?2 ORDER BY seq LIMIT 1");
        q.bind(1, e.game).bind(2, e.id);
        if (!q.step()) return std::nullopt;
        return q.integer(0) != 0 ? added::hidden : added::existed;
    }

    void key_locked(std::string_view id, std::string_view game) {
        struct row {
            std::string id;
            int64_t seq = 0, hidden = 0;
        };
        const auto one = [&](const char* sql, std::string_view value) -> std::optional<row> {
            statement q(*writer_, sql);
            q.bind(1, value);
            if (!q.step()) return std::nullopt;
            return row{q.text(0), q.integer(1), q.integer(2)};
        };
        const auto me = one("SELECT id, seq, hidden FROM games WHERE id = ? AND game IS NULL", id);
        if (!me) return;
        const auto other = one("SELECT id, seq, hidden FROM games WHERE game = ?", game);
        const bool other_first = other && other->seq < me->seq;
        if (other) {
            const row& copy = other_first ? *me : *other;
            {
                statement move(*writer_,
                               "INSERT INTO copies (seq, id, game, name, score, level, lives, duration, difficulty,"
                               " date, version, posted, hidden, address, live) SELECT seq, id, ?1, name, score,"
                               " level, lives, duration, difficulty, date, version, posted, hidden, address, live"
                               " FROM games WHERE id = ?2");
                move.bind(1, game).bind(2, copy.id);
                move.step();
            }
            statement gone(*writer_, "DELETE FROM games WHERE id = ?");
            gone.bind(1, copy.id);
            gone.step();
        }
        const row& first = other_first ? *other : *me;
        statement set(*writer_, "UPDATE games SET game = ?1, hidden = ?2 WHERE id = ?3");
        set.bind(1, game).bind(2, int64_t(me->hidden != 0 || (other && other->hidden != 0))).bind(3, first.id);
        set.step();
    }

    static std::vector<std::string> bans_on(connection& c) {
        statement q(c, "SELECT addresses FROM bans ORDER BY addresses");
        std::vector<std::string> out;
        while (q.step()) out.push_back(q.text(0));
        return out;
    }

    // Runs a statement on the one row that ?1 names, with ?2 when given; whether it changed one.
    template <typename... Value>
    bool change(const char* sql, std::string_view key, Value... value) {
        const std::lock_guard<std::mutex> hold(write_mutex_);
        const timed clock(*writer_);
        statement q(*writer_, sql);
        q.bind(1, key);
        (q.bind(2, value), ...);
        q.step();
        return sqlite3_changes(writer_->db) > 0;
    }

    std::unique_ptr<connection> open_writer() {
        std::error_code ec;
        fs::create_directories(tapes_, ec);
        if (ec) throw storage_error(tapes_.string() + " cannot be made: " + ec.message());
        remove_unfinished_tapes();
        auto c = open_connection(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        try {
            run(c->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
        } catch (const storage_error& e) {
            throw storage_error(path_ + ": " + e.what());
        }
        check_whole(*c);
        sqlite3_busy_timeout(c->db, migration_wait_ms);
        migrate(*c);
        sqlite3_busy_timeout(c->db, statement_timeout_ms);
        return c;
    }

    // A damaged database is refused at opening, not found out by every request after.
    void check_whole(connection& c) const {
        statement check(c, "PRAGMA quick_check");
        const std::string first = check.step() ? check.text(0) : "no answer to its check";
        if (first != "ok")
            throw storage_error(path_ + " is damaged, by its quick check: " + first.substr(0, first.find('\n')));
    }

    // A tape whose writing a crash cut off was never renamed into place: its file goes.
    void remove_unfinished_tapes() {
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(tapes_, ec))
            if (f.path().filename().string().starts_with(".")) fs::remove(f.path(), ec);
    }

    // Several halls may start on one database at once: the first to take the write lock migrates.
    static void migrate(connection& c) {
        sqlite3* db = c.db;
        run(db, "BEGIN IMMEDIATE");
        try {
            // Read and reset before the steps run: a statement still open would lock a table they drop.
            const int64_t at = [&] {
                statement v(c, "PRAGMA user_version");
                v.step();
                return v.integer(0);
            }();
            if (at > int64_t(migrations.size()))
                throw storage_error("the database was made by a newer hall (schema " + std::to_string(at) + ")");
            for (size_t i = size_t(at); i < migrations.size(); ++i) run(db, migrations[i]);
            run(db, ("PRAGMA user_version = " + std::to_string(migrations.size())).c_str());
            run(db, "COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    fs::path tapes_;
    std::string path_;
    std::unique_ptr<connection> writer_;
    std::mutex write_mutex_;
    readers readers_;
};

}  // namespace

std::unique_ptr<storage> open_sqlite(const std::string& dir) { return std::make_unique<sqlite_storage>(dir); }

int64_t backup_sqlite(const std::string& dir, const std::string& to) {
    const fs::path from_db = fs::path(dir) / database_name, to_db = fs::path(to) / database_name;
    std::error_code ec;
    if (!fs::exists(from_db, ec)) throw storage_error("no hall in " + dir + " (no " + database_name + ")");
    if (fs::exists(to_db, ec)) throw storage_error(to + " holds a hall already");
    fs::create_directories(fs::path(to) / tapes_dir, ec);
    if (ec) throw storage_error(to + " cannot be made: " + ec.message());
    // Untimed connections: the copy takes as long as the database's size asks.
    const auto source = open_connection(from_db.string(), SQLITE_OPEN_READONLY);
    const auto copy = open_connection(to_db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // One step for the whole database: it reads under one snapshot, whatever the halls write meanwhile.
    sqlite3_backup* b = sqlite3_backup_init(copy->db, "main", source->db, "main");
    if (b == nullptr) throw storage_error(std::string("the backup cannot start: ") + sqlite3_errmsg(copy->db));
    const int stepped = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (stepped != SQLITE_DONE) throw storage_error(std::string("the backup failed: ") + sqlite3_errstr(stepped));
    run(copy->db, "PRAGMA journal_mode=WAL");
    // Every entry of the copy had its tape stored before it was committed.
    statement ids(*copy, "SELECT id FROM games");
    int64_t games = 0;
    for (; ids.step(); ++games) {
        const std::string id = ids.text(0);
        const std::string name = id + tape_suffix;
        store_tape(fs::path(to) / tapes_dir / name, read_tape_file(fs::path(dir) / tapes_dir / name, id));
    }
    return games;
}

}  // namespace hall
