// The hall's storage for several halls: one PostgreSQL table whose rows hold each entry with its
// tape (bytea), so that an entry and its tape are one insert, committed together or not at all.
// The tape's id is checked against its bytes and kept unique by the table itself, ranks come from
// the database, and a lost connection is made again at the next request.
#include <libpq-fe.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "hall/level_scores.h"
#include "hall/storage.h"
#include "hall/tape_id.h"

namespace hall {

namespace {

constexpr int most_connections = 8;  // per hall; a post holds one only for its few statements
constexpr const char* connect_timeout_seconds = "5";
const std::string statement_timeout_option = "-c statement_timeout=" + std::to_string(statement_timeout_ms);
// The key of the advisory lock that halls starting together take around their migrations.
constexpr const char* migration_lock = "7369203";

// The schema, one step per version: a database at version n runs the steps from n on at opening.
// The check ties the id to the tape's bytes; the tapes are compressed already, kept as they are.
constexpr std::array migrations = {
    "CREATE TABLE games ("
    " seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " id text NOT NULL UNIQUE,"
    " name text NOT NULL,"
    " score bigint NOT NULL,"
    " level integer NOT NULL,"
    " lives integer NOT NULL,"
    " duration integer NOT NULL,"
    " difficulty integer NOT NULL,"
    " date text NOT NULL,"
    " version text NOT NULL,"
    " posted timestamptz NOT NULL DEFAULT now(),"
    " hidden boolean NOT NULL DEFAULT false,"
    " tape bytea NOT NULL CHECK (encode(sha256(tape), 'hex') = id));"
    "ALTER TABLE games ALTER COLUMN tape SET STORAGE EXTERNAL;"
    "CREATE INDEX games_by_rank ON games (score DESC, seq) WHERE NOT hidden;",
    // Each list's choices lead an index of their own, then the list's order: a page, a rank or a
    // filter is then a range of one of them.
    "CREATE INDEX games_by_duration ON games (duration, score DESC, seq) WHERE NOT hidden;"
    "CREATE INDEX games_by_difficulty ON games (difficulty, score DESC, seq) WHERE NOT hidden;"
    "CREATE INDEX games_by_choices ON games (duration, difficulty, score DESC, seq) WHERE NOT hidden;",
    // The shown games of each score, kept by the table's own trigger: the games above a score are
    // then a sum over the scores above it, however many games there are.
    "CREATE TABLE score_tally (score bigint PRIMARY KEY, games bigint NOT NULL);"
    "INSERT INTO score_tally SELECT score, count(*) FROM games WHERE NOT hidden GROUP BY score;"
    "CREATE FUNCTION tally_games() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    "  IF NOT NEW.hidden THEN"
    "   INSERT INTO score_tally (score, games) VALUES (NEW.score, 1)"
    "    ON CONFLICT (score) DO UPDATE SET games = score_tally.games + 1;"
    "  END IF;"
    " ELSIF NOT OLD.hidden AND NEW.hidden THEN"
    "  UPDATE score_tally SET games = games - 1 WHERE score = OLD.score;"
    " END IF;"
    " RETURN NULL; END $$;"
    "CREATE TRIGGER tally AFTER INSERT OR UPDATE OF hidden ON games FOR EACH ROW EXECUTE FUNCTION tally_games();",
    // The tally by score and block of 1024 posts: the games of an entry's own score posted before
    // it are then the blocks before its own and a count within its block, however many tie.
    "DROP TRIGGER tally ON games; DROP FUNCTION tally_games(); DROP TABLE score_tally;"
    "CREATE TABLE game_tally (score bigint NOT NULL, block bigint NOT NULL, games bigint NOT NULL,"
    " PRIMARY KEY (score, block));"
    "INSERT INTO game_tally SELECT score, seq / 1024, count(*) FROM games WHERE NOT hidden GROUP BY 1, 2;"
    "CREATE FUNCTION tally_games() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    "  IF NOT NEW.hidden THEN"
    "   INSERT INTO game_tally (score, block, games) VALUES (NEW.score, NEW.seq / 1024, 1)"
    "    ON CONFLICT (score, block) DO UPDATE SET games = game_tally.games + 1;"
    "  END IF;"
    " ELSIF NOT OLD.hidden AND NEW.hidden THEN"
    "  UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024;"
    " END IF;"
    " RETURN NULL; END $$;"
    "CREATE TRIGGER tally AFTER INSERT OR UPDATE OF hidden ON games FOR EACH ROW EXECUTE FUNCTION tally_games();",
    // Who posted each game, kept for the retention; the ranges whose posts are refused.
    "ALTER TABLE games ADD COLUMN address text;"
    "CREATE INDEX games_with_address ON games (posted) WHERE address IS NOT NULL;"
    "CREATE TABLE bans (addresses text PRIMARY KEY);"
    // The operator puts a hidden game back and deletes games: the tally follows both.
    "CREATE OR REPLACE FUNCTION tally_games() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND OLD.hidden AND NOT NEW.hidden) THEN"
    "  IF NOT NEW.hidden THEN"
    "   INSERT INTO game_tally (score, block, games) VALUES (NEW.score, NEW.seq / 1024, 1)"
    "    ON CONFLICT (score, block) DO UPDATE SET games = game_tally.games + 1;"
    "  END IF;"
    " ELSIF TG_OP = 'DELETE' THEN"
    "  IF NOT OLD.hidden THEN"
    "   UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024;"
    "  END IF;"
    " ELSIF NOT OLD.hidden AND NEW.hidden THEN"
    "  UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024;"
    " END IF;"
    " RETURN NULL; END $$;"
    "DROP TRIGGER tally ON games;"
    "CREATE TRIGGER tally AFTER INSERT OR DELETE OR UPDATE OF hidden ON games FOR EACH ROW EXECUTE FUNCTION tally_games();",
    // The seal of a game played live.
    "ALTER TABLE games ADD COLUMN live boolean NOT NULL DEFAULT false;",
    // The list of live games alone is a range too, however few they are among the others.
    "CREATE INDEX games_played_live ON games (live, score DESC, seq) WHERE NOT hidden;",
    // Beside it the tally by score alone: games of every score are posted in most blocks, so the
    // games of higher scores are a sum of one row a score, not one a score and a block. It follows
    // what game_tally follows.
    "CREATE TABLE score_tally (score bigint PRIMARY KEY, games bigint NOT NULL);"
    "INSERT INTO score_tally SELECT score, count(*) FROM games WHERE NOT hidden GROUP BY score;"
    "CREATE OR REPLACE FUNCTION tally_games() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND OLD.hidden AND NOT NEW.hidden) THEN"
    "  IF NOT NEW.hidden THEN"
    "   INSERT INTO game_tally (score, block, games) VALUES (NEW.score, NEW.seq / 1024, 1)"
    "    ON CONFLICT (score, block) DO UPDATE SET games = game_tally.games + 1;"
    "   INSERT INTO score_tally (score, games) VALUES (NEW.score, 1)"
    "    ON CONFLICT (score) DO UPDATE SET games = score_tally.games + 1;"
    "  END IF;"
    " ELSIF (TG_OP = 'DELETE' AND NOT OLD.hidden) OR (TG_OP = 'UPDATE' AND NOT OLD.hidden AND NEW.hidden) THEN"
    "  UPDATE game_tally SET games = games - 1 WHERE score = OLD.score AND block = OLD.seq / 1024;"
    "  UPDATE score_tally SET games = games - 1 WHERE score = OLD.score;"
    " END IF;"
    " RETURN NULL; END $$;",
    // The final screen of each game posted since, as the worker drew it.
    "ALTER TABLE games ADD COLUMN screen bytea, ADD COLUMN level_scores text;",
    // Each entry holds its game; entries from before are keyed at start (no game until then).
    // A copy of a game held already keeps its row among the copies, off every list.
    "ALTER TABLE games ADD COLUMN game text UNIQUE;"
    "CREATE TABLE copies (LIKE games INCLUDING STORAGE);"
    "ALTER TABLE copies ALTER COLUMN game SET NOT NULL;",
};

// The posts of one block of the tally, as the schema's fourth version made it.
constexpr int64_t posts_per_block = 1024;

constexpr const char* entry_columns = "id, name, score, level, lives, duration, difficulty, date, version, seq, live";
// The column after them, where a query adds one.
constexpr int entry_column_count = 11;
constexpr const char* copy_columns =
    "seq, id, name, score, level, lives, duration, difficulty, date, version, posted, hidden, tape, address, live";
// The key of the advisory lock that halls keying entries at once take around each: one game is
// keyed by one hall at a time, so that two copies never both claim it.
constexpr const char* keying_lock = "7369204";
// An entry's rank: the shown games above it, those of higher scores (a range of score_tally), those
// of its score in the blocks before its own (a range of game_tally), and those of its score
// earlier in its block (a range of games_by_rank no longer than a block).
const std::string rank_of_g =
    "(SELECT coalesce(sum(games), 0) FROM score_tally t WHERE t.score > g.score)"
    " + (SELECT coalesce(sum(games), 0) FROM game_tally t WHERE t.score = g.score AND t.block < g.seq / " +
    std::to_string(posts_per_block) + ") + (SELECT count(*) FROM games o WHERE NOT o.hidden AND o.score = g.score" +
    " AND o.seq >= g.seq / " + std::to_string(posts_per_block) + " * " + std::to_string(posts_per_block) +
    " AND o.seq < g.seq) + 1";
// An operator's record of each game: entry_columns, its rank among the shown ones (0 when hidden)
// worked out before the filters so that a filtered list keeps the hall's ranks, then who posted it.
constexpr const char* record_query =
    "SELECT id, name, score, level, lives, duration, difficulty, date, version, seq, live, rank, coalesce(address, ''),"
    " extract(epoch FROM posted)::bigint, hidden FROM (SELECT id, name, score, level, lives, duration, difficulty,"
    " date, version, seq, live, address, posted, hidden, CASE WHEN hidden THEN 0 ELSE"
    " row_number() OVER (PARTITION BY hidden ORDER BY score DESC, seq) END AS rank FROM games) g";
// How many rows an export reads at a time.
constexpr int copy_batch = 200;

// The classes of SQLSTATE that say the server is away or refusing work for now, not that the
// request was wrong: connection exceptions, insufficient resources, operator intervention, and a
// statement cancelled by the statement timeout.
bool is_unavailable_state(std::string_view s) {
    return s.starts_with("08") || s.starts_with("53") || s.starts_with("57P") || s == "57014";
}

// A statement's result, cleared however it is left.
class result {
public:
    explicit result(PGresult* r) : r_(r) {}
    ~result() { PQclear(r_); }
    result(result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    result(const result&) = delete;
    result& operator=(const result&) = delete;

    PGresult* get() const { return r_; }
    int rows() const { return PQntuples(r_); }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(r_, row, column), size_t(PQgetlength(r_, row, column)));
    }
    int64_t integer(int row, int column) const { return std::stoll(text(row, column)); }
    entry row(int i) const {
        entry e;
        e.id = text(i, 0);
        e.name = text(i, 1);
        e.score = integer(i, 2);
        e.level = int(integer(i, 3));
        e.lives = int(integer(i, 4));
        e.duration = int(integer(i, 5));
        e.difficulty = int(integer(i, 6));
        e.date = text(i, 7);
        e.version = text(i, 8);
        e.seq = integer(i, 9);
        e.live = text(i, 10) == "t";
        return e;
    }
    // A row of record_query.
    record full_row(int i) const {
        record r{row(i), text(i, entry_column_count + 3) == "t"};
        r.game.rank = integer(i, entry_column_count);
        r.game.address = text(i, entry_column_count + 1);
        r.game.posted = integer(i, entry_column_count + 2);
        return r;
    }

private:
    PGresult* r_;
};

// Raised inside the storage when a connection broke under a statement: the statement is tried
// once more on a fresh connection.
struct connection_lost : storage_unavailable {
    using storage_unavailable::storage_unavailable;
};

// One parameter of a statement: text, or bytes sent as they are.
struct param {
    std::string_view value;
    bool binary = false;
};

std::string last_error(PGconn* c) {
    std::string why = PQerrorMessage(c);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return why;
}

// The result of a statement that worked; else the error, told apart: a broken connection, a server
// away for now, or a failure.
result checked(PGconn* c, result r) {
    const ExecStatusType status = r.get() != nullptr ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    // An error without a SQLSTATE is libpq's own: the connection failed under the statement.
    const char* state = r.get() != nullptr ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(c) == CONNECTION_BAD || state == nullptr)
        throw connection_lost("the database went away: " + last_error(c));
    if (is_unavailable_state(state)) throw storage_unavailable("the database cannot work now: " + last_error(c));
    throw storage_error("the database failed: " + last_error(c));
}

// A statement's parameters as libpq takes them.
struct arguments {
    explicit arguments(const std::vector<param>& params) {
        texts.reserve(params.size());
        for (const param& p : params) {
            if (p.binary) {
                pointers.push_back(p.value.data());
            } else {
                texts.emplace_back(p.value);
                pointers.push_back(texts.back().c_str());
            }
            lengths.push_back(int(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
    }
    int count() const { return int(pointers.size()); }

    std::vector<const char*> pointers;
    std::vector<int> lengths, formats;
    std::vector<std::string> texts;
};

result execute(PGconn* c, const char* sql, const std::vector<param>& params = {}, bool binary_result = false) {
    const arguments v(params);
    return checked(c, result(PQexecParams(c, sql, v.count(), nullptr, v.pointers.data(), v.lengths.data(),
                                          v.formats.data(), binary_result ? 1 : 0)));
}

// A connection of the pool and the statements prepared on it, each parsed and planned once.
struct session {
    PGconn* c = nullptr;
    std::unordered_map<std::string, std::string> prepared;  // a statement's text: its name

    explicit session(PGconn* connection) : c(connection) {}
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session() { PQfinish(c); }
};

// A statement prepared on the session on its first use, then run as it is.
result execute(session& s, const std::string& sql, const std::vector<param>& params = {}, bool binary_result = false) {
    std::string name(1, 's');
    name += std::to_string(s.prepared.size());
    const auto [at, made] = s.prepared.try_emplace(sql, name);
    if (made) {
        try {
            checked(s.c, result(PQprepare(s.c, at->second.c_str(), sql.c_str(), int(params.size()), nullptr)));
        } catch (...) {
            s.prepared.erase(at);
            throw;
        }
    }
    const arguments v(params);
    return checked(s.c, result(PQexecPrepared(s.c, at->second.c_str(), v.count(), v.pointers.data(), v.lengths.data(),
                                              v.formats.data(), binary_result ? 1 : 0)));
}

// Statements without parameters, several in one text.
void run_script(PGconn* c, const char* sql) { checked(c, result(PQexec(c, sql))); }

void ignore_notice(void*, const char*) {}

// The connections a hall holds, opened when a request needs one and none is idle.
class pool {
public:
    explicit pool(std::string url) : url_(std::move(url)) {}
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    std::unique_ptr<session> take() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            free_.wait(lock, [&] { return !idle_.empty() || open_ < most_connections; });
            if (!idle_.empty()) {
                auto s = std::move(idle_.back());
                idle_.pop_back();
                return s;
            }
            ++open_;
        }
        try {
            return std::make_unique<session>(connect());
        } catch (...) {
            drop(nullptr);
            throw;
        }
    }
    void give(std::unique_ptr<session> s) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            idle_.push_back(std::move(s));
        }
        free_.notify_one();
    }
    // A connection that broke: closed, and its place freed.
    void drop(std::unique_ptr<session> s) {
        s.reset();
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            --open_;
        }
        free_.notify_one();
    }
    // Every idle connection closed: after one broke, the others most likely did too.
    void drop_idle() {
        std::vector<std::unique_ptr<session>> old;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            old.swap(idle_);
            open_ -= int(old.size());
        }
        old.clear();
        free_.notify_all();
    }

private:
    // The URL's own connect_timeout and options, when it has them, win over ours: they come later.
    PGconn* connect() const {
        const char* keys[] = {"connect_timeout", "application_name", "options", "dbname", nullptr};
        const char* values[] = {connect_timeout_seconds, "zalke-hall", statement_timeout_option.c_str(),
                                url_.c_str(), nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 1);
        if (c == nullptr) throw storage_unavailable("the database cannot be reached: out of memory");
        if (PQstatus(c) != CONNECTION_OK) {
            const std::string why = last_error(c);
            PQfinish(c);
            throw storage_unavailable("the database cannot be reached: " + why);
        }
        PQsetNoticeProcessor(c, ignore_notice, nullptr);
        return c;
    }

    std::string url_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<session>> idle_;
    int open_ = 0;
};

// A statement's text and its parameters' values, numbered as they are added.
struct query {
    std::string text;
    std::vector<std::string> values;

    // The placeholder of a new parameter.
    std::string parameter(int64_t v) {
        values.push_back(std::to_string(v));
        std::string placeholder(1, '$');
        placeholder += std::to_string(values.size());
        return placeholder;
    }
};

// A page: past an offset, or after a position as two ranges of an index, the rest of the
// position's score and then the lower scores, each read no further than the page.
query page_query(const selection& s) {
    query q;
    std::string from = std::string("SELECT ") + entry_columns + " FROM games WHERE NOT hidden";
    if (s.duration != 0) from += " AND duration = " + q.parameter(s.duration);
    if (s.difficulty != 0) from += " AND difficulty = " + q.parameter(s.difficulty);
    if (s.live) from += " AND live";
    const std::string limit = q.parameter(s.limit);
    if (!s.after) {
        q.text = from + " ORDER BY score DESC, seq LIMIT " + limit + " OFFSET " + q.parameter(s.offset);
        return q;
    }
    const std::string score = q.parameter(s.after->score), seq = q.parameter(s.after->seq);
    q.text = "SELECT * FROM (" + from + " AND score = " + score + " AND seq > " + seq + " ORDER BY seq LIMIT " +
             limit + ") a UNION ALL SELECT * FROM (" + from + " AND score < " + score +
             " ORDER BY score DESC, seq LIMIT " + limit + ") b ORDER BY score DESC, seq LIMIT " + limit;
    return q;
}

class postgres_storage final : public storage {
public:
    explicit postgres_storage(std::string url) : pool_(std::move(url)) {
        with_connection([](session& s) {
            migrate(s.c);
            return 0;
        });
    }

    added add(const entry& e, std::string_view tape) override {
        return with_connection([&](session& c) {
            const std::string score = std::to_string(e.score), level = std::to_string(e.level),
                              lives = std::to_string(e.lives), duration = std::to_string(e.duration),
                              difficulty = std::to_string(e.difficulty), posted = std::to_string(e.posted);
            const result made = execute(c,
                                        "INSERT INTO games (id, name, score, level, lives, duration, difficulty, date,"
                                        " version, tape, posted, address, live, screen, level_scores, game) VALUES ($1, $2,"
                                        " $3, $4, $5, $6, $7, $8, $9, $10, coalesce(to_timestamp(nullif($11::bigint,"
                                        " 0)), now()), nullif($12, ''), $13, nullif($14::bytea, ''::bytea),"
                                        " nullif($15, ''), $16) ON CONFLICT DO NOTHING RETURNING seq",
                                        {{e.id}, {e.name}, {score}, {level}, {lives}, {duration}, {difficulty},
                                         {e.date}, {e.version}, {tape, true}, {posted}, {e.address},
                                         {e.live ? "true" : "false"}, {e.screen, true},
                                         {level_scores_text(e.level_scores)}, {e.game}});
            if (made.rows() == 1) return added::made;
            // Held by its game, or by its tape in an entry not yet keyed.
            const result there = execute(c, "SELECT hidden FROM games WHERE game = $1 OR id = $2 ORDER BY seq LIMIT 1",
                                         {{e.game}, {e.id}});
            return there.rows() == 1 && there.text(0, 0) == "t" ? added::hidden : added::existed;
        });
    }

    // The rank counts the shown games above: those of higher scores, a range of score_tally, those
    // of its score in the blocks before its own, a range of game_tally, and those of its score
    // earlier in its block, a range of games_by_rank no longer than a block.
    std::optional<entry> find(std::string_view id) override {
        static const std::string query =
            std::string("SELECT ") + entry_columns + ", " + rank_of_g +
            ", level_scores FROM games g WHERE id = $1 AND NOT hidden";
        return with_connection([&](session& c) -> std::optional<entry> {
            const result r = execute(c, query, {{id}});
            if (r.rows() == 0) return std::nullopt;
            entry e = r.row(0);
            e.rank = r.integer(0, entry_column_count);
            e.level_scores = level_scores_of(r.text(0, entry_column_count + 1));
            return e;
        });
    }

    std::optional<holding> holder(std::string_view game) override {
        static const std::string query = std::string("SELECT ") + entry_columns + ", " + rank_of_g +
                                         ", hidden, game FROM games g WHERE game = $1";
        return with_connection([&](session& c) -> std::optional<holding> {
            const result r = execute(c, query, {{game}});
            if (r.rows() == 0) return std::nullopt;
            holding h{r.row(0), r.text(0, entry_column_count + 1) == "t"};
            h.first.rank = r.integer(0, entry_column_count);
            h.first.game = r.text(0, entry_column_count + 2);
            return h;
        });
    }

    bool is_hidden(std::string_view id) override {
        return with_connection([&](session& c) {
            return execute(c, "SELECT 1 FROM games WHERE id = $1 AND hidden", {{id}}).rows() == 1;
        });
    }

    std::vector<entry> list(const selection& s) override {
        const query q = page_query(s);
        std::vector<param> params;
        for (const std::string& v : q.values) params.push_back({v});
        return with_connection([&](session& c) {
            const result r = execute(c, q.text, params);
            std::vector<entry> out;
            for (int i = 0; i < r.rows(); ++i) {
                out.push_back(r.row(i));
                out.back().rank = s.offset + i + 1;
            }
            return out;
        });
    }

    std::optional<kept_tape> tape(std::string_view id) override {
        if (!is_tape_id(id)) return std::nullopt;
        return with_connection([&](session& c) -> std::optional<kept_tape> {
            const result r = execute(c, "SELECT tape FROM games WHERE id = $1 AND NOT hidden", {{id}}, true);
            if (r.rows() == 0) return std::nullopt;
            return kept_tape(r.text(0, 0));
        });
    }

    std::optional<std::string> screen(std::string_view id) override {
        if (!is_tape_id(id)) return std::nullopt;
        return with_connection([&](session& c) -> std::optional<std::string> {
            const result r = execute(c, "SELECT screen FROM games WHERE id = $1 AND NOT hidden AND screen IS NOT NULL",
                                     {{id}}, true);
            if (r.rows() == 0) return std::nullopt;
            return r.text(0, 0);
        });
    }

    std::vector<std::string> bans() override {
        return with_connection([&](session& c) { return bans_on(c.c); });
    }

    std::vector<std::string> unkeyed() override {
        return with_connection([&](session& c) {
            const result r = execute(c, "SELECT id FROM games WHERE game IS NULL ORDER BY seq");
            std::vector<std::string> out;
            for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
            return out;
        });
    }

    std::optional<std::string> stored_tape(std::string_view id) override {
        return with_connection([&](session& c) -> std::optional<std::string> {
            const result r = execute(c, "SELECT tape FROM games WHERE id = $1", {{id}}, true);
            if (r.rows() == 0) return std::nullopt;
            return r.text(0, 0);
        });
    }

    void key(std::string_view id, std::string_view game) override {
        with_connection([&](session& c) {
            run_script(c.c, "BEGIN");
            try {
                execute(c, std::string("SELECT pg_advisory_xact_lock(") + keying_lock + ")");
                const result rows = execute(c, "SELECT id, game IS NULL FROM games WHERE id = $1 OR game = $2 ORDER BY seq",
                                            {{id}, {game}});
                bool unkeyed = false;
                for (int i = 0; i < rows.rows(); ++i)
                    if (rows.text(i, 0) == id && rows.text(i, 1) == "t") unkeyed = true;
                if (unkeyed) {
                    // The first posted keeps the game, hidden if either was; a later one is a copy.
                    const std::string first = rows.text(0, 0);
                    execute(c,
                            "UPDATE games SET hidden = (SELECT bool_or(hidden) FROM games WHERE id = $1 OR game = $2)"
                            " WHERE id = $3",
                            {{id}, {game}, {first}});
                    if (rows.rows() == 2) {
                        const std::string copy = rows.text(1, 0);
                        execute(c,
                                std::string("INSERT INTO copies (") + copy_columns + ", game) SELECT " +
                                    copy_columns + ", $2 FROM games WHERE id = $1",
                                {{copy}, {game}});
                        execute(c, "DELETE FROM games WHERE id = $1", {{copy}});
                    }
                    execute(c, "UPDATE games SET game = $1 WHERE id = $2", {{game}, {first}});
                }
                run_script(c.c, "COMMIT");
            } catch (...) {
                PQclear(PQexec(c.c, "ROLLBACK"));
                throw;
            }
            return 0;
        });
    }

    std::vector<std::string> ids_starting(std::string_view prefix, int most) override {
        return with_connection([&](session& c) {
            const result r = execute(c, "SELECT id FROM games WHERE starts_with(id, $1) ORDER BY id LIMIT $2",
                                     {{prefix}, {std::to_string(most)}});
            std::vector<std::string> out;
            for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
            return out;
        });
    }

    std::optional<record> find_record(std::string_view id) override {
        return with_connection([&](session& c) -> std::optional<record> {
            const result r = execute(c, (std::string(record_query) + " WHERE id = $1").c_str(), {{id}});
            if (r.rows() == 0) return std::nullopt;
            return r.full_row(0);
        });
    }

    std::vector<record> records(const record_filter& f) override {
        return with_connection([&](session& c) {
            const result r = execute(c,
                                     (std::string(record_query) +
                                      " WHERE hidden = $1 AND ($2 = '' OR name = $2) AND posted >= to_timestamp($3)"
                                      " ORDER BY score DESC, seq")
                                         .c_str(),
                                     {{f.hidden ? "true" : "false"}, {f.name}, {std::to_string(f.since)}});
            std::vector<record> out;
            for (int i = 0; i < r.rows(); ++i) out.push_back(r.full_row(i));
            return out;
        });
    }

    bool set_hidden(std::string_view id, bool hidden) override {
        return changes("UPDATE games SET hidden = $2 WHERE id = $1 RETURNING 1", {{id}, {hidden ? "true" : "false"}});
    }

    bool rename(std::string_view id, std::string_view name) override {
        return changes("UPDATE games SET name = $2 WHERE id = $1 RETURNING 1", {{id}, {name}});
    }

    bool remove(std::string_view id) override { return changes("DELETE FROM games WHERE id = $1 RETURNING 1", {{id}}); }

    bool ban(std::string_view range) override {
        return changes("INSERT INTO bans (addresses) VALUES ($1) ON CONFLICT DO NOTHING RETURNING 1", {{range}});
    }

    bool unban(std::string_view range) override {
        return changes("DELETE FROM bans WHERE addresses = $1 RETURNING 1", {{range}});
    }

    // A post's time has microseconds: every one within the second of the moment counts.
    void forget_addresses(int64_t before) override {
        with_connection([&](session& c) {
            execute(c,
                    "UPDATE games SET address = NULL, posted = date_trunc('day', posted, 'UTC')"
                    " WHERE address IS NOT NULL AND posted < to_timestamp($1::bigint + 1)",
                    {{std::to_string(before)}});
            return 0;
        });
    }

    // One read-only snapshot, untimed, read through a cursor a batch at a time; never tried twice,
    // since what it gave before a broken connection has been taken already.
    void read_all(const std::function<void(const std::vector<std::string>&)>& take_bans,
                  const std::function<void(const record&, std::string_view)>& take_game) override {
        auto s = pool_.take();
        PGconn* c = s->c;
        try {
            run_script(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = 0");
            take_bans(bans_on(c));
            run_script(c, (std::string("DECLARE every_game NO SCROLL CURSOR FOR SELECT r.*, g.tape FROM (") +
                           record_query + ") r JOIN games g USING (id) ORDER BY g.seq")
                              .c_str());
            const std::string fetch = "FETCH " + std::to_string(copy_batch) + " FROM every_game";
            constexpr int tape_column = entry_column_count + 4;  // after the record's columns
            for (;;) {
                const result r = execute(c, fetch.c_str());
                for (int i = 0; i < r.rows(); ++i) {
                    size_t size = 0;
                    unsigned char* bytes = PQunescapeBytea(
                        reinterpret_cast<const unsigned char*>(PQgetvalue(r.get(), i, tape_column)), &size);
                    if (bytes == nullptr) throw storage_error("a tape cannot be read: out of memory");
                    const std::string tape(reinterpret_cast<const char*>(bytes), size);
                    PQfreemem(bytes);
                    take_game(r.full_row(i), tape);
                }
                if (r.rows() < copy_batch) break;
            }
            run_script(c, "COMMIT");
            pool_.give(std::move(s));
        } catch (...) {
            pool_.drop(std::move(s));
            throw;
        }
    }

private:
    static std::vector<std::string> bans_on(PGconn* c) {
        const result r = execute(c, "SELECT addresses FROM bans ORDER BY addresses");
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
        return out;
    }

    // Runs a statement that returns a row for each row it changed; whether it changed one.
    bool changes(const char* sql, const std::vector<param>& params) {
        return with_connection([&](session& c) { return execute(c, sql, params).rows() > 0; });
    }

    // Runs the work on a connection of the pool. A connection that broke under it (the server
    // restarted) is dropped with the idle ones, and the work is tried once more on a new one: every
    // statement here may run twice, an insert of a tape already there making nothing.
    template <typename Work>
    std::invoke_result_t<Work&, session&> with_connection(Work work) {
        for (int attempt = 0;; ++attempt) {
            auto s = pool_.take();
            try {
                auto out = work(*s);
                pool_.give(std::move(s));
                return out;
            } catch (const connection_lost&) {
                pool_.drop(std::move(s));
                pool_.drop_idle();
                if (attempt > 0) throw;
            } catch (...) {
                if (PQstatus(s->c) == CONNECTION_OK && PQtransactionStatus(s->c) == PQTRANS_IDLE)
                    pool_.give(std::move(s));
                else
                    pool_.drop(std::move(s));
                throw;
            }
        }
    }

    // Several halls may start on one database at once: each takes the advisory lock in its
    // transaction, so that one migrates while the others wait, then find the schema current.
    static void migrate(PGconn* c) {
        run_script(c, "BEGIN");
        try {
            // Waiting for another hall's migration, or building an index over every game, may take
            // longer than a request's statement.
            run_script(c, "SET LOCAL statement_timeout = 0");
            execute(c, (std::string("SELECT pg_advisory_xact_lock(") + migration_lock + ")").c_str());
            execute(c, "CREATE TABLE IF NOT EXISTS hall_schema (version integer NOT NULL)");
            const result v = execute(c, "SELECT version FROM hall_schema");
            if (v.rows() == 0) execute(c, "INSERT INTO hall_schema (version) VALUES (0)");
            const int64_t at = v.rows() == 0 ? 0 : v.integer(0, 0);
            if (at > int64_t(migrations.size()))
                throw storage_error("the database was made by a newer hall (schema " + std::to_string(at) + ")");
            for (size_t i = size_t(at); i < migrations.size(); ++i) run_script(c, migrations[i]);
            execute(c, "UPDATE hall_schema SET version = $1", {{std::to_string(migrations.size())}});
            run_script(c, "COMMIT");
        } catch (...) {
            PQclear(PQexec(c, "ROLLBACK"));
            throw;
        }
    }

    pool pool_;
};

}  // namespace

std::unique_ptr<storage> open_postgres(const std::string& url) { return std::make_unique<postgres_storage>(url); }

}  // namespace hall
