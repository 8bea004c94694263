// A post's rules in-process: a storage in memory and a replayer that answers what each test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hall/bans.h"
#include "hall/posting.h"
#include "hall/tape_id.h"

namespace {

using hall::answer;
using hall::entry;
using hall::outcome;

class memory_storage : public hall::storage {
public:
    // When set, every call throws it, as a full disk or a database away does.
    std::function<void()> fault;

    hall::added add(const entry& e, std::string_view tape) override {
        fail();
        if (const auto h = holder(e.game)) return h->hidden ? hall::added::hidden : hall::added::existed;
        const auto known = rows_.find(e.id);
        if (known != rows_.end()) return known->second.hidden ? hall::added::hidden : hall::added::existed;
        rows_[e.id] = {e, std::string(tape), false, next_++};
        return hall::added::made;
    }
    std::optional<hall::holding> holder(std::string_view game) override {
        fail();
        for (const auto& [id, row] : rows_)
            if (row.e.game == game) {
                if (row.hidden) return hall::holding{row.e, true};
                return hall::holding{*find(id), false};
            }
        return std::nullopt;
    }
    std::optional<entry> find(std::string_view id) override {
        fail();
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end() || row->second.hidden) return std::nullopt;
        entry e = row->second.e;
        e.rank = 1;
        for (const auto& [_, other] : rows_)
            if (!other.hidden && (other.e.score > e.score || (other.e.score == e.score && other.seq < row->second.seq)))
                ++e.rank;
        return e;
    }
    bool is_hidden(std::string_view id) override {
        fail();
        const auto row = rows_.find(std::string(id));
        return row != rows_.end() && row->second.hidden;
    }
    std::vector<entry> list(const hall::selection&) override { return {}; }
    std::optional<hall::kept_tape> tape(std::string_view id) override {
        fail();
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end() || row->second.hidden) return std::nullopt;
        return row->second.tape;
    }
    std::optional<std::string> screen(std::string_view id) override {
        fail();
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end() || row->second.hidden || row->second.e.screen.empty()) return std::nullopt;
        return row->second.e.screen;
    }
    std::vector<std::string> bans() override {
        fail();
        return {bans_.begin(), bans_.end()};
    }
    std::vector<std::string> ids_starting(std::string_view prefix, int most) override {
        std::vector<std::string> out;
        for (const auto& [id, _] : rows_)
            if (id.starts_with(prefix) && int(out.size()) < most) out.push_back(id);
        return out;
    }
    std::optional<hall::record> find_record(std::string_view id) override {
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end()) return std::nullopt;
        return hall::record{row->second.e, row->second.hidden};
    }
    std::vector<hall::record> records(const hall::record_filter&) override { return {}; }
    bool set_hidden(std::string_view id, bool hidden) override {
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end()) return false;
        row->second.hidden = hidden;
        return true;
    }
    bool rename(std::string_view id, std::string_view name) override {
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end()) return false;
        row->second.e.name = name;
        return true;
    }
    bool remove(std::string_view id) override { return rows_.erase(std::string(id)) > 0; }
    bool ban(std::string_view range) override { return bans_.insert(std::string(range)).second; }
    bool unban(std::string_view range) override { return bans_.erase(std::string(range)) > 0; }
    void forget_addresses(int64_t) override {}
    void read_all(const std::function<void(const std::vector<std::string>&)>&,
                  const std::function<void(const hall::record&, std::string_view)>&) override {}
    std::vector<std::string> unkeyed() override {
        std::vector<std::string> out;
        for (const auto& [id, row] : rows_)
            if (row.e.game.empty()) out.push_back(id);
        return out;
    }
    std::optional<std::string> stored_tape(std::string_view id) override {
        const auto row = rows_.find(std::string(id));
        if (row == rows_.end()) return std::nullopt;
        return row->second.tape;
    }
    void key(std::string_view id, std::string_view game) override {
        const auto row = rows_.find(std::string(id));
        if (row != rows_.end() && row->second.e.game.empty()) row->second.e.game = game;
    }
    size_t size() const { return rows_.size(); }

private:
    struct kept {
        entry e;
        std::string tape;
        bool hidden;
        int seq;
    };
    void fail() const {
        if (fault) fault();
    }
    std::map<std::string, kept> rows_;
    std::set<std::string> bans_;
    int next_ = 0;
};

// Answers each replay with found, at once, or keeps it for the test to finish when deferred; full
// refuses every replay.
class stub_replayer : public hall::replayer {
public:
    outcome found;
    bool full = false, deferred = false;
    std::vector<std::string> tapes, addresses;
    std::vector<std::function<void(const outcome&)>> waiting;

    bool replay(std::shared_ptr<const std::string> tape, const std::string& address,
                std::function<void(const outcome&)> done) override {
        if (full) return false;
        tapes.push_back(*tape);
        addresses.push_back(address);
        if (deferred)
            waiting.push_back(std::move(done));
        else
            done(found);
        return true;
    }
    void stop() override {}
};

// A game's digest stands for what it was asked and answered: one score, one game here.
outcome verified_game(int64_t score, std::optional<std::string> typed = std::nullopt) {
    outcome o;
    o.verified = true;
    o.game = hall::tape_id("game " + std::to_string(score));
    o.score = score;
    o.level = 7;
    o.lives = 2;
    o.duration = 3;
    o.difficulty = 5;
    o.date = "1992-03-14";
    o.version = "1.0.0";
    o.typed_name = std::move(typed);
    return o;
}

const std::string a_tape = "ZALKETAPE 1\nsome game", another_tape = "ZALKETAPE 1\nanother game";

class posting_test : public testing::Test {
protected:
    memory_storage store;
    stub_replayer replays;
    // The post's moment: the first minute of 2027, UTC.
    std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2027) / 1 / 1);
    hall::posting posts{store, replays, [this] { return now; }};

    answer post(const std::string& body, std::optional<std::string> name = "POSTER",
                const std::string& address = "192.0.2.7") {
        std::optional<answer> reply;
        posts.post(body, address, std::move(name), [&](answer a) {
            EXPECT_FALSE(reply) << "answered twice";
            reply = std::move(a);
        });
        EXPECT_TRUE(reply) << "not answered";
        return reply.value_or(answer{});
    }
};

TEST_F(posting_test, stores_what_the_replay_found_and_finds_it_again) {
    replays.found = verified_game(12'340);
    const answer made = post(a_tape, "  ACE  ", "198.51.100.3");
    ASSERT_EQ(made.status, 201u) << made.body;
    EXPECT_EQ(made.body["id"], hall::tape_id(a_tape));
    EXPECT_EQ(made.body["name"], "ACE");
    EXPECT_EQ(made.body["score"], 12'340);
    EXPECT_EQ(made.body["level"], 7);
    EXPECT_EQ(made.body["date"], "1992-03-14");
    EXPECT_EQ(made.body["rank"], 1);
    EXPECT_EQ(made.body["tape"], "/tapes/" + hall::tape_id(a_tape) + ".ztape");
    EXPECT_EQ(replays.addresses, std::vector<std::string>{"198.51.100.3"});
    const auto kept = store.tape(hall::tape_id(a_tape));
    ASSERT_TRUE(kept && std::holds_alternative<std::string>(*kept));
    EXPECT_EQ(std::get<std::string>(*kept), a_tape);

    // The same bytes again under the same name, or none, are found, not replayed.
    for (const std::optional<std::string>& name : {std::optional<std::string>("ACE"), std::optional<std::string>()}) {
        const answer again = post(a_tape, name);
        EXPECT_EQ(again.status, 200u);
        EXPECT_EQ(again.body["name"], "ACE");
    }
    EXPECT_EQ(replays.tapes.size(), 1u);

    replays.found = verified_game(99'999);
    const answer better = post(another_tape);
    EXPECT_EQ(better.status, 201u);
    EXPECT_EQ(better.body["rank"], 1);
    EXPECT_EQ(post(a_tape, "ACE").body["rank"], 2);
}

TEST_F(posting_test, refusals_store_nothing) {
    struct refusal_case {
        const char* what;
        std::string body;
        outcome found;
        std::optional<std::string> name;
        unsigned status;
        bool replayed;
        std::string error;
    };
    outcome refused;
    refused.reason = "the game was slowed";
    const refusal_case cases[] = {
        {"no tape", "GIF89a", verified_game(10), "ACE", 422, false, "the body is not a tape of this game"},
        {"refused by its replay", a_tape, refused, "ACE", 422, true, "the game was slowed"},
        {"no name at all", a_tape, verified_game(10), std::nullopt, 422, true,
         "the game typed no name: give one, 1 to 10 printable characters"},
        {"a name too long", a_tape, verified_game(10), "ELEVENCHARS", 422, true,
         "a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)"},
        {"a name of spaces", a_tape, verified_game(10), "   ", 422, true,
         "a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)"},
        {"a control character", a_tape, verified_game(10), "A\x1b[2J", 422, true,
         "a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        replays.tapes.clear();
        replays.found = c.found;
        const answer a = post(c.body, c.name);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body["error"], c.error);
        EXPECT_EQ(a.retry_after, 0);
        EXPECT_EQ(replays.tapes.size(), c.replayed ? 1u : 0u);
        EXPECT_EQ(store.size(), 0u);
    }
    replays.found = verified_game(10);
    EXPECT_EQ(post(a_tape, std::nullopt).body["name_needed"], true);
}

TEST_F(posting_test, the_name_typed_in_the_game_wins_when_it_keeps_the_rules) {
    struct name_case {
        std::optional<std::string> typed, given;
        std::string kept;
    };
    const name_case cases[] = {
        {"ZED", "POSTER", "ZED"},
        {"ZED", std::nullopt, "ZED"},
        {"BAD\x7f", "POSTER", "POSTER"},
        {std::nullopt, "POSTER", "POSTER"},
    };
    int64_t score = 100;
    for (const name_case& c : cases) {
        replays.found = verified_game(score, c.typed);
        const answer a = post("ZALKETAPE 1\n" + std::to_string(score++), c.given);
        EXPECT_EQ(a.status, 201u) << a.body;
        EXPECT_EQ(a.body["name"], c.kept);
    }
}

TEST_F(posting_test, a_hidden_game_is_gone_however_it_is_posted) {
    replays.found = verified_game(500);
    ASSERT_EQ(post(a_tape).status, 201u);
    ASSERT_TRUE(store.set_hidden(hall::tape_id(a_tape), true));
    const answer a = post(a_tape);
    EXPECT_EQ(a.status, 410u);
    EXPECT_EQ(replays.tapes.size(), 1u);
}

TEST_F(posting_test, a_banned_address_is_refused_before_its_replay) {
    struct ban_case {
        const char* banned;
        const char* poster;
        unsigned status;
    };
    const ban_case cases[] = {
        {"192.0.2.7", "192.0.2.7", 403},
        {"192.0.2.0/24", "192.0.2.200", 403},
        {"192.0.2.0/24", "192.0.3.1", 201},
        {"192.0.2.0/24", "::ffff:192.0.2.9", 403},  // an IPv4 peer on a dual-stack socket
        {"2001:db8::/32", "2001:db8:ffff::5", 403},
        {"2001:db8::/32", "2001:db9::5", 201},
        {"198.51.100.0/24", "not an address", 201},
    };
    int64_t score = 1;
    for (const ban_case& c : cases) {
        SCOPED_TRACE(std::string(c.banned) + " and a post from " + c.poster);
        const auto range = hall::ban_range(c.banned);
        ASSERT_TRUE(range);
        store.ban(*range);
        replays.tapes.clear();
        replays.found = verified_game(score);
        const std::string tape = "ZALKETAPE 1\n" + std::to_string(score++);
        const answer a = post(tape, "ACE", c.poster);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(replays.tapes.size(), c.status == 201 ? 1u : 0u);
        if (c.status == 201) {
            EXPECT_EQ(store.find_record(hall::tape_id(tape))->game.address, c.poster);
        }
        store.unban(*range);
    }
}

TEST(ban_range, keeps_a_range_by_its_prefix_alone) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"192.0.2.7", "192.0.2.7/32"},
        {"192.0.2.77/24", "192.0.2.0/24"},
        {"192.0.2.77/0", "0.0.0.0/0"},
        {"2001:db8:ff::1/32", "2001:db8::/32"},
        {"2001:db8::1", "2001:db8::1/128"},
        {"::ffff:192.0.2.1", "192.0.2.1/32"},
        {"192.0.2.0/33", std::nullopt},
        {"192.0.2.0/", std::nullopt},
        {"192.0.2.0/-1", std::nullopt},
        {"192.0.2", std::nullopt},
        {"example.org", std::nullopt},
    };
    for (const auto& [text, kept] : cases) EXPECT_EQ(hall::ban_range(text), kept) << text;
}

TEST_F(posting_test, one_game_is_one_entry_in_any_form_under_its_first_name) {
    replays.found = verified_game(700);
    const answer first = post(a_tape, "ALICE");
    ASSERT_EQ(first.status, 201u);
    struct form_case {
        const char* what;
        std::string body;
        std::optional<std::string> typed, given;
        unsigned status;
        std::string name_or_error;
    };
    const form_case cases[] = {
        {"another form, the same name", another_tape, std::nullopt, "ALICE", 200, "ALICE"},
        {"another form, no name", another_tape, std::nullopt, std::nullopt, 200, "ALICE"},
        {"another form, another name", another_tape, std::nullopt, "MALLO", 409,
         "this game is already on the hall as ALICE"},
        {"another form, another name typed", another_tape, "MALLO", "ALICE", 409,
         "this game is already on the hall as ALICE"},
        {"the same bytes, another name", a_tape, std::nullopt, "MALLO", 409, "this game is already on the hall as ALICE"},
        {"the same bytes, the first name typed", a_tape, "ALICE", "MALLO", 200, "ALICE"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.what);
        replays.found = verified_game(700, c.typed);
        const answer a = post(c.body, c.given);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.status == 200) {
            EXPECT_EQ(a.body["id"], first.body["id"]);
            EXPECT_EQ(a.body["name"], c.name_or_error);
        } else {
            EXPECT_EQ(a.body["error"], c.name_or_error);
        }
        EXPECT_EQ(store.size(), 1u);
    }
    ASSERT_TRUE(store.set_hidden(hall::tape_id(a_tape), true));
    replays.found = verified_game(700);
    EXPECT_EQ(post(another_tape, "ALICE").status, 410u);
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(posting_test, the_games_date_is_a_real_one_up_to_a_day_ahead) {
    struct date_case {
        const char* date;
        bool taken;
    };
    const date_case cases[] = {
        {"1980-01-01", true},  {"1979-12-31", false}, {"2027-01-02", true},  {"2027-01-03", false},
        {"2024-02-29", true},  {"2026-02-29", false}, {"2026-13-01", false}, {"2026-04-31", false},
        {"0000-00-00", false}, {"2099-12-31", false}, {"2026-1-01", false},  {"2026-01-01x", false},
        {"", false},
    };
    int64_t score = 1;
    for (const date_case& c : cases) {
        SCOPED_TRACE(c.date);
        replays.found = verified_game(score++);
        replays.found.date = c.date;
        const answer a = post("ZALKETAPE 1\n" + std::to_string(score));
        EXPECT_EQ(a.status, c.taken ? 201u : 422u) << a.body;
        if (!c.taken) {
            EXPECT_NE(a.body["error"].get<std::string>().find(c.date), std::string::npos);
        }
    }
}

TEST_F(posting_test, a_full_queue_is_busy_not_a_refusal) {
    replays.full = true;
    const answer a = post(a_tape);
    EXPECT_EQ(a.status, 503u);
    EXPECT_GT(a.retry_after, 0);
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(posting_test, the_storages_faults_are_the_halls_never_the_tapes) {
    struct fault_case {
        const char* what;
        std::function<void()> fault;
        unsigned status;
        bool retry;
    };
    const fault_case cases[] = {
        {"a database away", [] { throw hall::storage_unavailable("the database cannot be reached: gone"); }, 503, true},
        {"a full disk", [] { throw hall::storage_error("the tape cannot be written: No space left on device"); }, 500,
         true},
    };
    replays.found = verified_game(10);
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        store.fault = c.fault;
        const answer a = post(a_tape);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.retry_after > 0, c.retry);
        EXPECT_FALSE(a.fault.empty());
        EXPECT_TRUE(a.body.contains("error"));
    }
}

TEST_F(posting_test, a_worker_that_failed_is_the_halls_fault) {
    replays.found.fault = "no worker process could be made";
    replays.found.reason = "the hall could not replay the tape";
    const answer a = post(a_tape);
    EXPECT_EQ(a.status, 503u);
    EXPECT_GT(a.retry_after, 0);
    EXPECT_EQ(a.fault, "no worker process could be made");
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(posting_test, a_fault_after_the_replay_is_answered_from_the_replayer) {
    replays.found = verified_game(10);
    replays.deferred = true;
    std::optional<answer> reply;
    posts.post(a_tape, "192.0.2.7", "ACE", [&](answer a) { reply = std::move(a); });
    EXPECT_FALSE(reply) << "answered before its replay";
    ASSERT_EQ(replays.waiting.size(), 1u);
    store.fault = [] { throw hall::storage_error("the database is damaged"); };
    replays.waiting[0](replays.found);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500u);
    EXPECT_EQ(reply->fault, "the database is damaged");
}

}  // namespace
