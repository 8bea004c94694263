// The scores at each level's end as a storage keeps them: one text of whole numbers, "0,1200,3400".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hall {

std::string level_scores_text(const std::vector<int64_t>& scores);
// The scores a text of level_scores_text holds; none for an empty or damaged one.
std::vector<int64_t> level_scores_of(std::string_view text);

}  // namespace hall
