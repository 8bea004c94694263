// The posts-a-minute table: times per address, the longest-quiet address first to go.
#include "hall/rate_limit.h"

#include <iterator>

namespace hall {

bool rate_limit::held(seen& s, clock::time_point now) const {
    while (!s.times.empty() && now - s.times.front() >= window) s.times.pop_front();
    return int(s.times.size()) >= per_minute_;
}

// Past the table's size the longest-quiet address goes, unless the limit holds it still: a held
// address has posted per_minute times within the window, so that at most all the posts of a
// window divided by per_minute are ever kept past the size. A held address passed over moves
// behind the others, so that the next look starts past it. The newest address, last in the list,
// is never the one to go.
void rate_limit::make_room(clock::time_point now) {
    const auto newest = std::prev(quiet_.end());
    for (size_t looked = seen_.size(); seen_.size() > most_addresses && looked > 1; --looked) {
        const auto it = quiet_.begin();
        const auto found = seen_.find(*it);
        if (held(found->second, now)) {
            quiet_.splice(newest, quiet_, it);
            continue;
        }
        seen_.erase(found);
        quiet_.erase(it);
    }
}

bool rate_limit::allow(const std::string& address, clock::time_point now, int& retry_after) {
    const std::lock_guard<std::mutex> hold(mutex_);
    auto [it, made] = seen_.try_emplace(address);
    seen& s = it->second;
    if (made) {
        s.place = quiet_.insert(quiet_.end(), address);
        make_room(now);
    }
    if (held(s, now)) {
        retry_after = int(std::chrono::ceil<std::chrono::seconds>(window - (now - s.times.front())).count());
        return false;
    }
    s.times.push_back(now);
    quiet_.splice(quiet_.end(), quiet_, s.place);
    return true;
}

size_t rate_limit::size() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return seen_.size();
}

}  // namespace hall
