// An entry as the API gives it, and where its tape is served.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "hall/storage.h"

namespace hall {

inline constexpr std::string_view tape_prefix = "/tapes/", tape_suffix = ".ztape";
// An entry's final screen is served at games_prefix ID screen_suffix.
inline constexpr std::string_view games_prefix = "/api/games/", screen_suffix = "/screen.png";

nlohmann::json entry_json(const entry& e);

}  // namespace hall
