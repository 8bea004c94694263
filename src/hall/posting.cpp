// A post's rules: a tape of this game from an address not banned, not hidden, new or found,
// replayed, named, stored with its poster's address.
#include "hall/posting.h"

#include <charconv>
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
constexpr unsigned ok = 200, created = 201, forbidden = 403, conflict = 409, gone = 410, unprocessable = 422,
                   server_error = 500, unavailable = 503;
// The machine's clock starts here (DOS's epoch); a day past the post allows a clock a zone ahead.
constexpr std::chrono::year_month_day first_date{std::chrono::year(1980), std::chrono::January, std::chrono::day(1)};
constexpr std::chrono::hours date_ahead{24};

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

void take_replay(entry& e, const outcome& found) {
    e.game = found.game;
    e.score = found.score;
    e.level = found.level;
    e.lives = found.lives;
    e.duration = found.duration;
    e.difficulty = found.difficulty;
    e.date = found.date;
    e.version = found.version;
    e.screen = found.screen;
    e.level_scores = found.level_scores;
}

answer hall_fault(const std::exception& e) {
    answer a = dynamic_cast<const storage_unavailable*>(&e) != nullptr
                   ? refusal(unavailable, "the hall's database cannot be reached; try again soon", retry_after_seconds)
                   : refusal(server_error, "the hall cannot answer that now; try again later", retry_after_seconds);
    a.fault = e.what();
    return a;
}

std::optional<std::string> date_refusal(const std::string& date, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto part = [&](size_t at, size_t length) {
        int n = -1;
        const char* end = date.data() + at + length;
        if (date.size() < at + length || std::from_chars(date.data() + at, end, n).ptr != end) return -1;
        return n;
    };
    const std::string not_a_date = "the game's date " + date + " is not a date of the calendar";
    const int y = part(0, 4), m = part(5, 2), d = part(8, 2);
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || y < 0 || m < 0 || d < 0) return not_a_date;
    const year_month_day day{year(y), month(unsigned(m)), std::chrono::day(unsigned(d))};
    if (!day.ok()) return not_a_date;
    if (day < first_date) return "the game's date " + date + " is before 1980, where the machine's clock starts";
    if (sys_days(day) > now + date_ahead) return "the game's date " + date + " is still to come";
    return std::nullopt;
}

std::optional<answer> posting::before_replay(const std::string& body, const std::string& id,
                                             const std::optional<std::string>& name, const std::string& address) {
    if (!body.starts_with(tape_magic)) return refusal(unprocessable, "the body is not a tape of this game");
    if (is_banned(address, store_.bans())) return refusal(forbidden, "the hall takes no posts from this address");
    if (store_.is_hidden(id)) return taken_off();
    // The same bytes under the same name, or none, are found without a replay; under another,
    // only the replay tells whether the game typed the name it is kept under.
    if (const auto known = store_.find(id))
        if (!name || valid_name(*name) == known->name) return answer{ok, entry_json(*known), 0, {}};
    return std::nullopt;
}

answer posting::held(const holding& h, const std::optional<std::string>& name) {
    if (h.hidden) return taken_off();
    if (name && *name != h.first.name)
        return refusal(conflict, "this game is already on the hall as " + h.first.name);
    // The entry as its own address answers it, with all it carries.
    const auto shown = store_.find(h.first.id);
    return {ok, entry_json(shown ? *shown : h.first), 0, {}};
}

answer posting::after_replay(const outcome& found, const std::string& body, const std::string& id,
                             const std::optional<std::string>& given, const std::string& address, bool sealed) {
    if (!found.fault.empty()) {
        answer a = refusal(unavailable, "the hall cannot replay games now; post again soon", retry_after_seconds);
        a.fault = found.fault;
        return a;
    }
    if (!found.verified) return refusal(unprocessable, found.reason);
    if (const auto bad_date = date_refusal(found.date, now_())) return refusal(unprocessable, *bad_date);
    // The name typed in the game's own table wins; the poster's only stands in for none.
    std::optional<std::string> name;
    if (found.typed_name) name = valid_name(*found.typed_name);
    if (!name && given) name = valid_name(*given);
    if (const auto h = store_.holder(found.game)) return held(*h, name);
    if (!name)
        return {unprocessable,
                {{"error", given ? "a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)"
                                 : "the game typed no name: give one, 1 to 10 printable characters"},
                 {"name_needed", true}},
                0,
                {}};
    entry e;
    e.id = id;
    take_replay(e, found);
    e.name = *name;
    e.address = address;
    e.live = sealed;
    const added a = store_.add(e, body);
    if (a == added::hidden) return taken_off();
    // Another post of the game may have been stored first, on this hall or another.
    if (a == added::existed)
        if (const auto h = store_.holder(found.game)) return held(*h, name);
    const auto stored = store_.find(id);
    if (!stored) return refusal(server_error, "the game was stored but cannot be read back");
    return {a == added::made ? created : ok, entry_json(*stored), 0, {}};
}

void posting::post(std::string body, const std::string& address, std::optional<std::string> name,
                   std::function<void(answer)> reply, bool sealed) {
    auto tape = std::make_shared<const std::string>(std::move(body));
    const std::string id = tape_id(*tape);
    if (auto early = guarded([&] { return before_replay(*tape, id, name, address); })) return reply(std::move(*early));
    auto done = [this, tape, id, name = std::move(name), address, reply, sealed](const outcome& found) {
        reply(guarded([&] { return after_replay(found, *tape, id, name, address, sealed); }));
    };
    if (!replay_.replay(tape, address, std::move(done)))
        reply(refusal(unavailable, "the hall is busy replaying other games; post again soon", retry_after_seconds));
}

}  // namespace hall
