// Live games: a tape sent piece by piece as it is played, from a start the hall gave, and the
// seal of a game that kept to real time. The games are held in this hall's memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hall/posting.h"

namespace hall {

struct live_limits {
    int quiet_seconds = 60;          // a game whose pieces stop this long is ended as abandoned
    int games = 100;                 // open at once on the hall
    int games_per_address = 2;       // open at once from one address (an IPv6 client by its /64)
    size_t bytes_per_address = size_t(2) << 20;  // held for one address's open games
    int watchers = 2000;             // streams of live games held open at once on the hall
    int watchers_per_address = 4;    // and from one address: a few pages, never a crowd
};

// A live game in progress as the list shows it.
struct live_summary {
    std::string id;
    std::optional<std::string> name;  // given at the opening, when it was
    int64_t seconds = 0;              // real time since the opening
    uint64_t bytes = 0;               // the tape's bytes held so far
};

// What a watcher is sent from its offset: the bytes held past it and, once the game is over, how
// it ended.
struct live_view {
    std::string bytes;
    uint64_t offset = 0;  // where bytes start
    uint64_t held = 0;    // all the hall holds
    // "open" while pieces may come (and while the last is verified), else "ended" or "abandoned"
    std::string state;
    nlohmann::json result;  // an ended game's answer: its entry, or why there is none
};

// How far a game's own time may run ahead of the real time since its opening (the client's clock
// and the hall's tick apart), and how far behind it a piece may arrive.
// The most a live game holds: it is sent by the window or the page, whose longest game's tape is
// a quarter of it (docs/hall.md); a post's cap is larger for the builds that write stored blocks.
inline constexpr size_t largest_live_tape = size_t(1) << 20;
inline constexpr int64_t live_ahead_slack_us = 1'000'000;
inline constexpr int64_t live_behind_us = 10'000'000;
// Where the game's time stood against the hall's clock at the opening, as first allowed: the
// opening's fraction of a second, the answer's way to the client and the recording's start.
inline constexpr int64_t live_clock_earliest_us = -1'000'000;
inline constexpr int64_t live_clock_latest_us = 3'000'000;
// How far past the last time note a clock may be read: the game reads it within a wave's step
// or hold, whose note comes at its end.
inline constexpr int64_t live_clock_between_notes_us = 250'000;
// How long an ended game's answer is kept for a client that sends its last piece again.
inline constexpr int live_forget_seconds = 600;

// Follows a tape as its pieces arrive: inflates its stream, adds up its time notes and checks
// its clock readings against the real time since the opening. The seal holds while nothing broke.
class pace_reader {
public:
    pace_reader(int64_t hall_clock);
    ~pace_reader();
    pace_reader(const pace_reader&) = delete;
    pace_reader& operator=(const pace_reader&) = delete;

    // The piece's bytes, arrived elapsed_us after the opening.
    void piece(std::string_view bytes, int64_t elapsed_us);
    bool sealed() const { return broken_.empty(); }
    const std::string& broken() const { return broken_; }  // why the seal was lost
    int64_t game_us() const { return game_us_; }

private:
    void lose(std::string why);
    void records(int64_t elapsed_us);

    int64_t hall_clock_;
    std::string head_;   // the header lines until they are all in
    int lines_ = 0;
    void* zstream_ = nullptr;
    bool stream_ended_ = false;
    std::string body_;   // inflated, from the first record not yet read
    size_t inflated_ = 0;
    int64_t game_us_ = 0;
    // The offsets of the clock's time from the game's that every reading so far allows: each
    // reading, a whole second, pins it to a second's range.
    int64_t clock_lo_us_ = live_clock_earliest_us, clock_hi_us_ = live_clock_latest_us;
    std::string broken_;
};

struct live_opened {
    unsigned status = 0;  // 201, or 429 / 503 past a bound
    nlohmann::json body;
    int retry_after = 0;
};

// What a piece is answered: at once (status set), or, for the last piece, a post to make.
struct live_piece {
    unsigned status = 0;
    nlohmann::json body;
    std::shared_ptr<std::string> tape;  // the whole tape to post, on the last piece
    bool sealed = false;
    std::string unsealed;  // why not, for the log
    std::string id;
};

class live_games {
public:
    using steady = std::chrono::steady_clock;
    explicit live_games(live_limits l) : limits_(l) {}

    // clock: the hall's UTC seconds, from which the game's clock will start.
    live_opened open(const std::string& group, int64_t clock, std::optional<std::string> name,
                     steady::time_point now);
    live_piece put(const std::string& id, std::string_view token, uint64_t offset, std::string_view bytes, bool end,
                   steady::time_point now);
    // The last piece's post answered: kept for a client that sends it again.
    void ended(const std::string& id, const answer& a);
    // Ends the games quiet past the bound, and forgets ended ones; the ids of those it abandoned.
    std::vector<std::string> sweep(steady::time_point now);
    // The games open now, the oldest first.
    std::vector<live_summary> list(steady::time_point now);
    // At most most bytes of the game's tape from offset; nothing for a game the hall does not hold.
    std::optional<live_view> view(const std::string& id, uint64_t offset, size_t most);

private:
    enum class phase { open, verifying, ended, abandoned };
    struct game {
        std::string token, group;
        std::optional<std::string> name;
        steady::time_point opened, last;
        std::string bytes;
        std::unique_ptr<pace_reader> pace;
        phase state = phase::open;
        std::optional<answer> result;
    };
    size_t held_by(const std::string& group) const;
    int open_by(const std::string& group) const;

    live_limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, game> games_;
};

// Tokens compared in the same time whatever their first difference.
bool same_token(std::string_view a, std::string_view b);

}  // namespace hall
