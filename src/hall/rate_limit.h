// Posts a minute from one address: a bounded table that forgets the longest-quiet addresses first,
// and never one it is holding back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hall {

class rate_limit {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{60};
    static constexpr size_t most_addresses = 10'000;

    explicit rate_limit(int per_minute) : per_minute_(per_minute) {}

    // Whether one more post may come from the address at now; if not, the seconds until one may.
    bool allow(const std::string& address, clock::time_point now, int& retry_after);

    size_t size() const;

private:
    struct seen {
        std::deque<clock::time_point> times;  // its posts in the last window, oldest first
        std::list<std::string>::iterator place;  // in quiet_
    };
    // Drops the times past the window; whether the address is held back still.
    bool held(seen& s, clock::time_point now) const;
    void make_room(clock::time_point now);

    int per_minute_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, seen> seen_;
    std::list<std::string> quiet_;  // the addresses, the longest quiet first
};

}  // namespace hall
