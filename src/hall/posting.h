// Posting a game: the rules from a posted body to an entry on the hall, apart from HTTP.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hall/storage.h"
#include "hall/verifier.h"

namespace hall {

inline constexpr int retry_after_seconds = 5;
inline constexpr size_t largest_tape = size_t(4) << 20;

// What a post is answered: an HTTP status and its JSON body.
struct answer {
    unsigned status = 0;
    nlohmann::json body;
    int retry_after = 0;  // seconds, when the poster may try again later; 0 for none
    std::string fault;    // the hall's own fault behind the answer, for its log; empty for none
};

// The hall's own fault as answered: 503 for a database away, else 500, both with Retry-After.
answer hall_fault(const std::exception& e);

using wall_clock = std::function<std::chrono::system_clock::time_point()>;

// An entry's fields as its replay found them, for a post and an import alike: all but the tape's
// id, the name, the poster and the seal.
void take_replay(entry& e, const outcome& found);

// Why a game's date cannot be an entry's, or nothing when it can: a real calendar date,
// YYYY-MM-DD, from the first the machine's clock can give up to a day past now (a poster's
// clock may run a time zone ahead).
std::optional<std::string> date_refusal(const std::string& date, std::chrono::system_clock::time_point now);

class posting {
public:
    posting(storage& s, replayer& r, wall_clock now = std::chrono::system_clock::now)
        : store_(s), replay_(r), now_(std::move(now)) {}

    // Posts body as a game from address, name the one the poster gave (if any); reply gets the
    // answer once, on this thread or on the replayer's. A live game that kept its seal is sealed.
    void post(std::string body, const std::string& address, std::optional<std::string> name,
              std::function<void(answer)> reply, bool sealed = false);

private:
    std::optional<answer> before_replay(const std::string& body, const std::string& id,
                                        const std::optional<std::string>& name, const std::string& address);
    answer after_replay(const outcome& found, const std::string& body, const std::string& id,
                        const std::optional<std::string>& name, const std::string& address,
                        bool sealed);
    // The answer to a post of a game already held: its first entry, unless taken off or claimed
    // under another name.
    answer held(const holding& h, const std::optional<std::string>& name);

    storage& store_;
    replayer& replay_;
    wall_clock now_;
};

}  // namespace hall
