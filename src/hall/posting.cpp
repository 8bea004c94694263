// A post's rules: a tape of this game from an address not banned, not hidden, new or found,
// replayed, named, stored with its poster's address.
#include "hall/posting.h"

#include <memory>
#include <string_view>
#include <utility>

#include "hall/bans.h"
#include "hall/entry_json.h"
#include "hall/names.h"
#include "hall/tape_id.h"

namespace hall {

namespace {

constexpr std::string_view tape_magic = "ZALKETAPE ";
constexpr unsigned ok = 200, created = 201, forbidden = 403, gone = 410, unprocessable = 422, server_error = 500, unavailable = 503;

answer refusal(unsigned status, std::string reason, int retry_after = 0) {
    return {status, {{"error", std::move(reason)}}, retry_after, {}};
}

answer taken_off() { return refusal(gone, "this game has been taken off the hall"); }

// Runs a step that reads or writes the storage, its faults answered as the hall's own.
template <typename Step>
auto guarded(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        return hall_fault(e);
    }
}

}  // namespace

answer hall_fault(const std::exception& e) {
    answer a = dynamic_cast<const storage_unavailable*>(&e) != nullptr
                   ? refusal(unavailable, "the hall's database cannot be reached; try again soon", retry_after_seconds)
                   : refusal(server_error, "the hall cannot answer that now; try again later", retry_after_seconds);
    a.fault = e.what();
    return a;
}

std::optional<answer> posting::before_replay(const std::string& body, const std::string& id,
                                             const std::string& address) {
    if (!body.starts_with(tape_magic)) return refusal(unprocessable, "the body is not a tape of this game");
    if (is_banned(address, store_.bans())) return refusal(forbidden, "the hall takes no posts from this address");
    if (store_.is_hidden(id)) return taken_off();
    if (const auto known = store_.find(id)) return answer{ok, entry_json(*known), 0, {}};
    return std::nullopt;
}

answer posting::after_replay(const outcome& found, const std::string& body, const std::string& id,
                             const std::optional<std::string>& given, const std::string& address, bool sealed) {
    if (!found.fault.empty()) {
        answer a = refusal(unavailable, "the hall cannot replay games now; post again soon", retry_after_seconds);
        a.fault = found.fault;
        return a;
    }
    if (!found.verified) return refusal(unprocessable, found.reason);
    // The name typed in the game's own table wins; the poster's only stands in for none.
    std::optional<std::string> name;
    if (found.typed_name) name = valid_name(*found.typed_name);
    if (!name) {
        if (given) name = valid_name(*given);
        if (!name)
            return {unprocessable,
                    {{"error", given ? "a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)"
                                     : "the game typed no name: give one, 1 to 10 printable characters"},
                     {"name_needed", true}},
                    0,
                    {}};
    }
    entry e;
    e.id = id;
    e.name = *name;
    e.score = found.score;
    e.level = found.level;
    e.lives = found.lives;
    e.duration = found.duration;
    e.difficulty = found.difficulty;
    e.date = found.date;
    e.version = found.version;
    e.address = address;
    e.live = sealed;
    e.screen = found.screen;
    e.level_scores = found.level_scores;
    const added a = store_.add(e, body);
    if (a == added::hidden) return taken_off();
    const auto stored = store_.find(id);
    if (!stored) return refusal(server_error, "the game was stored but cannot be read back");
    return {a == added::made ? created : ok, entry_json(*stored), 0, {}};
}

void posting::post(std::string body, const std::string& address, std::optional<std::string> name,
                   std::function<void(answer)> reply, bool sealed) {
    auto tape = std::make_shared<const std::string>(std::move(body));
    const std::string id = tape_id(*tape);
    if (auto early = guarded([&] { return before_replay(*tape, id, address); })) return reply(std::move(*early));
    auto done = [this, tape, id, name = std::move(name), address, reply, sealed](const outcome& found) {
        reply(guarded([&] { return after_replay(found, *tape, id, name, address, sealed); }));
    };
    if (!replay_.replay(tape, address, std::move(done)))
        reply(refusal(unavailable, "the hall is busy replaying other games; post again soon", retry_after_seconds));
}

}  // namespace hall
