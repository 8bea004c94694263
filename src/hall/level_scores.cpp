/*
 * Turns a list of scores into one comma-separated text and reads such a text back.
 */
#include "hall/level_scores.h"

#include <charconv>

namespace hall {

std::string level_scores_text(const std::vector<int64_t>& scores) {
    std::string out;
    for (const int64_t s : scores) {
        if (!out.empty()) out += ',';
        out += std::to_string(s);
    }
    return out;
}

std::vector<int64_t> level_scores_of(std::string_view text) {
    std::vector<int64_t> out;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        int64_t s = 0;
        const auto [next, ec] = std::from_chars(at, end, s);
        // One unreadable or overflowing number, or a wrong separator, gives up the whole list:
        // "0,12x" yields no scores rather than just the 0.
        if (ec != std::errc() || (next != end && *next != ',')) return {};
        out.push_back(s);
        at = next == end ? end : next + 1;
    }
    return out;
}

}  // namespace hall
