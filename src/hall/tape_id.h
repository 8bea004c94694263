// A tape's id on the hall: the SHA-256 of its bytes, in lowercase hex.
#pragma once

#include <string>
#include <string_view>

namespace hall {

inline constexpr size_t id_length = 64;

std::string tape_id(std::string_view bytes);
// Whether text has the form of an id, so that it can name a file.
bool is_tape_id(std::string_view text);

}  // namespace hall
