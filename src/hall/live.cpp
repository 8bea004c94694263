// Live games: pieces held by offset, the pace of each game followed as its pieces arrive, the
// quiet ones ended.
#include "hall/live.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "machine/os/calendar.h"
#include "machine/tape/format.h"

namespace hall {

namespace {

constexpr unsigned ok = 200, created = 201, forbidden = 403, not_found = 404, conflict = 409, gone = 410,
                   too_large = 413, too_many = 429, unavailable = 503;
constexpr size_t header_lines = 3;
constexpr size_t longest_header = header_lines * 201;  // three lines of at most 200 bytes and their ends
constexpr size_t inflate_chunk = 64 * 1024;
constexpr size_t id_bytes = 16, token_bytes = 32;

z_stream* as_z(void* p) { return static_cast<z_stream*>(p); }

std::string random_hex(size_t bytes) {
    // The system's own source of randomness, not a generator seeded from it: tokens are secrets.
    static std::mutex mutex;
    static std::random_device source("/dev/urandom");
    // The one random source is shared by all calls, so it is read under the lock.
    const std::lock_guard<std::mutex> hold(mutex);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Takes the low eight bits of each draw and writes them as two digits, so an id of 16
        // bytes is 32 characters long.
        const unsigned b = source() & 0xffu;
        out += digits[b >> 4];
        out += digits[b & 15u];
    }
    return out;
}

nlohmann::json error(std::string why) { return {{"error", std::move(why)}}; }

bool same_date(const machine::calendar_date& d, const machine::tape::record& r) {
    return d.year == r.values[0] && d.month == r.values[1] && d.day == r.values[2];
}

}  // namespace

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Gathers the differences of all bytes and looks at them only at the end; leaving the loop at
    // the first one would let the time taken tell how much of a token matched.
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// --- the pace of a game ---------------------------------------------------------------------

pace_reader::pace_reader(int64_t hall_clock) : hall_clock_(hall_clock) {
    // zstream_ is set only once inflateInit has succeeded, so the destructor ends only a stream
    // that was begun. After a failure the seal is already lost, and piece returns before it would
    // touch the null pointer.
    auto* z = new z_stream{};
    if (inflateInit(z) != Z_OK) {
        delete z;
        lose("the hall could not follow its stream");
        return;
    }
    zstream_ = z;
}

pace_reader::~pace_reader() {
    if (zstream_ == nullptr) return;
    inflateEnd(as_z(zstream_));
    delete as_z(zstream_);
}

void pace_reader::lose(std::string why) {
    // Keeps the first reason only. An empty broken_ means sealed, so why must never be empty.
    if (broken_.empty()) broken_ = std::move(why);
}

void pace_reader::piece(std::string_view bytes, int64_t elapsed_us) {
    // A lost seal is never regained, so later pieces are not inflated at all; live_games::put
    // still stores their bytes.
    if (!sealed()) return;
    // A piece may be cut anywhere, even inside a header line, so lines are counted across calls.
    // What is left in bytes after the third line end is the start of the compressed stream.
    while (lines_ < int(header_lines) && !bytes.empty()) {
        const size_t end = bytes.find('\n');
        const size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (end != std::string_view::npos) ++lines_;
        if (head_.size() > longest_header) return lose("its header is no tape's");
    }
    if (lines_ < int(header_lines)) return;
    z_stream* z = as_z(zstream_);
    if (!bytes.empty() && stream_ended_) return lose("bytes follow its stream's end");
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z->avail_in = uInt(bytes.size());
    unsigned char chunk[inflate_chunk];
    while (z->avail_in > 0 && !stream_ended_) {
        z->next_out = chunk;
        z->avail_out = sizeof chunk;
        const int rc = inflate(z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return lose("its stream is damaged");
        const size_t got = sizeof chunk - z->avail_out;
        inflated_ += got;
        // Checked after each chunk and before it is appended, so a small piece that inflates
        // enormously is stopped within 64 KiB of the limit.
        if (inflated_ > machine::tape::max_body_bytes) return lose("its body inflates past any game's size");
        body_.append(reinterpret_cast<const char*>(chunk), got);
        stream_ended_ = rc == Z_STREAM_END;
        // zlib can make no further progress with what it has; this is not damage, and the next
        // piece carries on.
        if (rc == Z_BUF_ERROR) break;
        records(elapsed_us);
        if (!sealed()) return;
    }
    records(elapsed_us);
    // Measured after the piece's records are read: a piece that arrives at 25 s and brings the
    // game's time to 14 s is 11 s behind and loses the seal, while one that brings it to 15 s
    // keeps it.
    if (sealed() && elapsed_us - game_us_ > live_behind_us)
        lose("a piece arrived more than " + std::to_string(live_behind_us / 1'000'000) + " s behind its game");
}

// Reads the whole records inflated so far; a record cut by the piece's end waits for the next.
void pace_reader::records(int64_t elapsed_us) {
    using machine::tape::channel;
    size_t pos = 0;
    machine::tape::record r;
    for (;;) {
        const size_t at = pos;
        const auto d = machine::tape::decode(body_, pos, r);
        if (d == machine::tape::decoded::malformed) return lose("its body holds no record of this game");
        if (d != machine::tape::decoded::record) {
            // Steps back to the start of the incomplete record, so that the erase below keeps it
            // whole for the next call.
            pos = at;
            break;
        }
        if (machine::tape::is_time_note(r.what)) {
            if (r.values[0] < 0) return lose("a time note runs backwards");
            // Divides the time still allowed instead of multiplying the note by its repeats, so
            // the product below cannot overflow.
            if (r.values[0] > (machine::tape::longest_game_us - game_us_) / int64_t(r.repeats))
                return lose("its time notes pass the longest game");
            game_us_ += r.values[0] * int64_t(r.repeats);
            // With 30 s elapsed, a game's time of 31 s still passes and anything beyond it does
            // not.
            if (game_us_ > elapsed_us + live_ahead_slack_us)
                return lose("its game's time ran ahead of the real time since the opening");
        } else if (r.what == channel::clock_seconds) {
            // The clock answers the hall's time at the opening plus the time since, which the
            // game's time follows at a fixed offset: each whole second read narrows that offset,
            // and a reading no offset allows was not the hall's clock.
            const int64_t offset = (r.values[0] - hall_clock_) * 1'000'000 - game_us_;
            // With hall_clock_ 1000, a reading of 1006 at a game time of 5 s gives an offset of
            // 1,000,000, and the first range of -1 s to 3 s narrows to 0.75 s to 2.25 s. A reading
            // of 1008 at 7.5 s then lowers the upper end to 1.75 s. A reading of 1007 at 7.5 s
            // would instead have lowered it to 0.75 s, leaving no offset possible.
            clock_lo_us_ = std::max(clock_lo_us_, offset - live_clock_between_notes_us);
            clock_hi_us_ = std::min(clock_hi_us_, offset + 1'000'000 + live_clock_between_notes_us);
            if (clock_lo_us_ >= clock_hi_us_)
                return lose("its clock was not the hall's at the opening and the time since");
        } else if (r.what == channel::clock_date) {
            // The offset is known only as a range, so near midnight its two ends can fall on
            // different days; a match with either is accepted.
            const int64_t earliest = hall_clock_ + (game_us_ + clock_lo_us_) / 1'000'000;
            const int64_t latest = hall_clock_ + (game_us_ + clock_hi_us_) / 1'000'000;
            if (!same_date(machine::os::date_of(earliest, machine::os::time_zone::utc), r) &&
                !same_date(machine::os::date_of(latest, machine::os::time_zone::utc), r))
                return lose("its date was not the hall's (UTC)");
        }
    }
    body_.erase(0, pos);
}

// --- the games ------------------------------------------------------------------------------

size_t live_games::held_by(const std::string& group) const {
    // Takes no lock itself: put calls it with mutex_ held, and locking that mutex twice in one
    // thread is not allowed. The same goes for open_by.
    size_t held = 0;
    for (const auto& [_, g] : games_)
        if (g.group == group) held += g.bytes.size();
    return held;
}

int live_games::open_by(const std::string& group) const {
    int n = 0;
    // A game whose last piece is being verified still takes up a place, until ended is called for
    // it.
    for (const auto& [_, g] : games_)
        if (g.group == group && (g.state == phase::open || g.state == phase::verifying)) ++n;
    return n;
}

live_opened live_games::open(const std::string& group, int64_t clock, std::optional<std::string> name,
                             steady::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    int open_in_all = 0;
    for (const auto& [_, g] : games_)
        if (g.state == phase::open || g.state == phase::verifying) ++open_in_all;
    // The hall's own bound is tested before the address's, so a full hall answers 503 even to an
    // address that is also at its limit. Neither refusal stores anything.
    if (open_in_all >= limits_.games)
        return {unavailable, error("the hall holds as many live games as it can; try again soon"), retry_after_seconds};
    if (open_by(group) >= limits_.games_per_address)
        return {too_many, error("this address has as many live games open as it may"), retry_after_seconds};
    std::string id = random_hex(id_bytes);
    game g;
    g.token = random_hex(token_bytes);
    g.group = group;
    g.name = std::move(name);
    g.opened = g.last = now;
    g.pace = std::make_unique<pace_reader>(clock);
    // Built before id and g are moved into the map. The client is given the same clock value that
    // the pace reader measures its readings against.
    nlohmann::json body = {{"id", id}, {"token", g.token}, {"clock", clock}};
    games_.emplace(std::move(id), std::move(g));
    return {created, std::move(body), 0};
}

// Checks the id, the token, the phase, the offset, the overlap and the size in that order, and
// changes the game only after all have passed, so a refused piece can be corrected and sent again.
// A conflict over the offset or the bytes reports how much is held, from where the client can go
// on. For an accepted last piece the status stays 0 and tape is set: the caller must post the tape
// and then call ended, since sweep does not touch a game that is being verified.
live_piece live_games::put(const std::string& id, std::string_view token, uint64_t offset, std::string_view bytes,
                           bool end, steady::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    live_piece out;
    const auto it = games_.find(id);
    if (it == games_.end()) {
        out.status = not_found;
        out.body = error("no live game on the hall has that id");
        return out;
    }
    game& g = it->second;
    if (!same_token(token, g.token)) {
        out.status = forbidden;
        out.body = error("that is not this live game's token");
        return out;
    }
    switch (g.state) {
    case phase::abandoned:
        out.status = gone;
        out.body = error("this live game was ended as abandoned: no piece came for " +
                         std::to_string(limits_.quiet_seconds) + " s; post the whole tape as a game");
        out.body["state"] = "abandoned";
        return out;
    case phase::ended:
        // A client that missed the answer to its last piece may send it again: if the bytes match
        // and end where the tape ends, it gets the stored answer instead of 410.
        if (end && g.result && offset + bytes.size() == g.bytes.size() &&
            g.bytes.compare(offset, bytes.size(), bytes) == 0) {
            out.status = g.result->status;
            out.body = g.result->body;
            return out;
        }
        out.status = gone;
        out.body = error("this live game has ended");
        out.body["state"] = "ended";
        return out;
    case phase::verifying:
        out.status = conflict;
        out.body = error("this live game's last piece is being verified");
        out.body["offset"] = g.bytes.size();
        return out;
    case phase::open:
        break;
    }
    const uint64_t held = g.bytes.size();
    if (offset > held) {
        out.status = conflict;
        out.body = error("a piece must start where the hall's copy ends");
        out.body["offset"] = held;
        return out;
    }
    // A piece may repeat bytes already held, as when an answer was lost. With 100 bytes held, a
    // piece of 25 at offset 90 overlaps by 10, which must match, and adds 15. The subtraction
    // cannot wrap, because an offset past held was refused above.
    const size_t overlap = size_t(std::min<uint64_t>(bytes.size(), held - offset));
    if (g.bytes.compare(size_t(offset), overlap, bytes.substr(0, overlap)) != 0) {
        out.status = conflict;
        out.body = error("the piece differs from the bytes the hall holds at its offset");
        out.body["offset"] = held;
        return out;
    }
    const std::string_view fresh = bytes.substr(overlap);
    // held_by already counts this game's own bytes, so only the fresh ones are added to it.
    if (held + fresh.size() > largest_live_tape || held_by(g.group) + fresh.size() > limits_.bytes_per_address) {
        out.status = too_large;
        out.body = error("the live game would hold more than a tape can (1 MiB) or this address may");
        return out;
    }
    // Only new bytes reset the quiet time, so repeating an old piece does not keep a game open.
    // The pace reader too gets just the fresh part, since its inflater must see each byte once and
    // in order.
    if (!fresh.empty()) {
        g.bytes.append(fresh);
        g.last = now;
        g.pace->piece(fresh, std::chrono::duration_cast<std::chrono::microseconds>(now - g.opened).count());
    }
    if (end) {
        g.state = phase::verifying;
        // A copy, so the post can work on it without the lock while g.bytes stays for watchers and
        // for comparing a repeated last piece.
        out.tape = std::make_shared<std::string>(g.bytes);
        out.sealed = g.pace->sealed();
        out.id = id;
        out.unsealed = g.pace->broken();
        return out;
    }
    out.status = ok;
    out.body = {{"offset", g.bytes.size()}};
    return out;
}

void live_games::ended(const std::string& id, const answer& a) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto it = games_.find(id);
    // An id that is no longer held is ignored.
    if (it == games_.end()) return;
    it->second.state = phase::ended;
    it->second.result = a;
    // Restarts the clock for forgetting, so the answer is kept its full time however long the
    // verifying took.
    it->second.last = steady::now();
    // The inflater is no longer needed: put reaches pace only in an open game.
    it->second.pace.reset();
}

std::vector<std::string> live_games::sweep(steady::time_point now) {
    std::vector<std::string> abandoned;
    const std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = games_.begin(); it != games_.end();) {
        game& g = it->second;
        if (g.state == phase::open && now - g.last > std::chrono::seconds(limits_.quiet_seconds)) {
            g.state = phase::abandoned;
            g.bytes.clear();
            // clear alone would keep the memory allocated.
            g.bytes.shrink_to_fit();
            g.pace.reset();
            // Counts the time to forgetting from now, so that for a while the client is told its
            // game was abandoned rather than that its id is unknown.
            g.last = now;
            abandoned.push_back(it->first);
        } else if ((g.state == phase::ended || g.state == phase::abandoned) &&
                   now - g.last > std::chrono::seconds(live_forget_seconds)) {
            // erase gives the next element, so the increment below must be skipped.
            it = games_.erase(it);
            continue;
        }
        ++it;
    }
    return abandoned;
}

std::vector<live_summary> live_games::list(steady::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    // The map has no order, and a summary holds only whole seconds, so the exact opening time is
    // kept beside each one for sorting.
    std::vector<std::pair<steady::time_point, live_summary>> open;
    for (const auto& [id, g] : games_) {
        if (g.state != phase::open && g.state != phase::verifying) continue;
        live_summary s;
        s.id = id;
        s.name = g.name;
        s.seconds = std::chrono::duration_cast<std::chrono::seconds>(now - g.opened).count();
        s.bytes = g.bytes.size();
        open.emplace_back(g.opened, std::move(s));
    }
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<live_summary> out;
    for (auto& [_, s] : open) out.push_back(std::move(s));
    return out;
}

std::optional<live_view> live_games::view(const std::string& id, uint64_t offset, size_t most) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto it = games_.find(id);
    if (it == games_.end()) return std::nullopt;
    const game& g = it->second;
    live_view v;
    v.held = g.bytes.size();
    // An offset past the end is brought back to it, as substr throws for a start beyond the
    // string. The watcher then gets no bytes and sees in offset where it really stands.
    v.offset = std::min<uint64_t>(offset, v.held);
    v.bytes = g.bytes.substr(size_t(v.offset), most);
    switch (g.state) {
    case phase::open:
    case phase::verifying: v.state = "open"; break;
    case phase::ended:
        v.state = "ended";
        if (g.result) v.result = g.result->body;
        break;
    case phase::abandoned: v.state = "abandoned"; break;
    }
    return v;
}

}  // namespace hall
