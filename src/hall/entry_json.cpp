// An entry as the JSON of the API, its tape named by its address.
#include "hall/entry_json.h"

#include <string>

namespace hall {

nlohmann::json entry_json(const entry& e) {
    return {{"id", e.id},         {"rank", e.rank},
            {"name", e.name},     {"score", e.score},
            {"level", e.level},   {"lives", e.lives},
            {"duration", e.duration}, {"difficulty", e.difficulty},
            {"date", e.date},     {"version", e.version},
            {"live", e.live},
            {"tape", std::string(tape_prefix) + e.id + std::string(tape_suffix)}};
}

}  // namespace hall
