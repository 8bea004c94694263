// The rules a name on the hall of fame keeps.
#include "hall/names.h"

#include <algorithm>

namespace hall {

std::optional<std::string> valid_name(std::string_view name) {
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.size() > longest_name) return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), [](char ch) { return ch >= ' ' && ch <= '~'; }))
        return std::nullopt;
    return std::string(name);
}

}  // namespace hall
