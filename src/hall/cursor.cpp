/*
 * Turns a list position and the list's choices into six decimal numbers joined by dots, and back.
 * The writing loop, the limits in read_cursor and the cursor it builds must all keep the same
 * field order.
 */
#include "hall/cursor.h"

#include <array>
#include <limits>

#include "machine/options.h"

namespace hall {

namespace {

constexpr char separator = '.';
constexpr size_t fields = 6;  // score, seq, offset, duration, difficulty, live
constexpr int64_t most_choice = 9;

}  // namespace

std::string cursor_text(const cursor& c) {
    std::string out;
    for (const int64_t v : {c.after.score, c.after.seq, c.offset, int64_t(c.duration), int64_t(c.difficulty), int64_t(c.live)}) {
        if (!out.empty()) out += separator;
        out += std::to_string(v);
    }
    return out;
}

std::optional<cursor> read_cursor(std::string_view text) {
    std::array<int64_t, fields> v{};
    constexpr std::array<int64_t, fields> most = {std::numeric_limits<int64_t>::max(),
                                                  std::numeric_limits<int64_t>::max(),
                                                  std::numeric_limits<int64_t>::max(), most_choice, most_choice, 1};
    for (size_t i = 0; i < fields; ++i) {
        // The last field takes all the remaining text; an earlier one must end at a separator, so
        // too few fields give nothing.
        const size_t end = i + 1 < fields ? text.find(separator) : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto n = options::whole_number<int64_t>(text.substr(0, end), 0, most[i]);
        if (!n) return std::nullopt;
        v[i] = *n;
        // Skips the separator too, except at the end of the text, where one more would pass the
        // end.
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return cursor{{v[0], v[1]}, v[2], int(v[3]), int(v[4]), v[5] != 0};
}

}  // namespace hall
