// The rules a name on the hall of fame keeps: the game's own table's, as its screen shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hall {

inline constexpr size_t longest_name = 10;

// The name as the hall keeps it (the spaces around it dropped), or nothing when it breaks the
// rules: 1 to 10 characters, each printable ASCII, which the table screen's font draws as typed.
std::optional<std::string> valid_name(std::string_view name);

}  // namespace hall
