// An entry as the API gives it, and where its tape is served.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "hall/storage.h"

namespace hall {

inline constexpr std::string_view tape_prefix = "/tapes/", tape_suffix = ".ztape";

nlohmann::json entry_json(const entry& e);

}  // namespace hall
