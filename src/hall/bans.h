// The address ranges an operator bans from posting: an address alone, or a CIDR prefix of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hall {

// A range as the hall keeps it, "192.0.2.0/24", "2001:db8::/32" (an address alone is its own
// range, "192.0.2.7/32"), its bits past the prefix cleared; nothing for text that names none.
std::optional<std::string> ban_range(std::string_view text);

// Whether the address lies in one of the ranges; an address that cannot be read lies in none.
bool is_banned(const std::string& address, const std::vector<std::string>& ranges);

}  // namespace hall
