// An entry as the JSON of the API, its tape and its final screen named by their addresses (a game
// posted before the hall kept pictures has none there), its scores by level when it has them.
#include "hall/entry_json.h"

#include <string>

namespace hall {

nlohmann::json entry_json(const entry& e) {
    nlohmann::json j = {{"id", e.id},
                        {"rank", e.rank},
                        {"name", e.name},
                        {"score", e.score},
                        {"level", e.level},
                        {"lives", e.lives},
                        {"duration", e.duration},
                        {"difficulty", e.difficulty},
                        {"date", e.date},
                        {"version", e.version},
                        {"live", e.live},
                        {"tape", std::string(tape_prefix) + e.id + std::string(tape_suffix)},
                        {"screen", std::string(games_prefix) + e.id + std::string(screen_suffix)}};
    if (!e.level_scores.empty()) j["level_scores"] = e.level_scores;
    return j;
}

}  // namespace hall
