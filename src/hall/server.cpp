// The hall's HTTP front on libmicrohttpd's epoll loops: routes, headers and the site; each request
// held to a deadline from its connection's accept, each address to a share of the connections, a
// post suspended while a verifier's thread replays its tape.
#include "hall/server.h"

#include <microhttpd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "hall/cursor.h"
#include "hall/entry_json.h"
#include "hall/feed.h"
#include "hall/live.h"
#include "hall/live_events.h"
#include "hall/logbook.h"
#include "hall/pages.h"
#include "hall/names.h"
#include "hall/posting.h"
#include "hall/rate_limit.h"
#include "hall/tape_id.h"
#include "machine/options.h"
#include "machine/os/ip_address.h"
#include "machine/os/server_files.h"
#include "zalke_version.h"

namespace hall {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr const char* security_policy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
constexpr int64_t largest_list = 100;
// Offsets stay small, where skipping costs little; deeper pages are reached by their cursor.
constexpr int64_t largest_offset = 1000;
constexpr auto watch_interval = std::chrono::milliseconds(200);  // how late past its deadline a request may be cut
// Event loops: a storage call holds its loop, and the others serve on meanwhile.
constexpr unsigned event_loops = 4;
// How long a stopping hall waits for the requests under way to be answered: past every request's
// own deadline, and the longest replay's.
constexpr auto drain_time = std::chrono::seconds(60);
constexpr std::string_view octet_stream = "application/octet-stream";
constexpr const char* immutable = "public, max-age=31536000, immutable";
constexpr std::string_view games_path = "/api/games";
constexpr std::string_view live_path = "/api/live";
constexpr std::string_view bearer = "Bearer ";
constexpr std::string_view feed_path = "/feed.atom";
constexpr int64_t feed_entries = 10;  // the top ten
constexpr std::string_view stream_suffix = "/stream";
// A watcher's stream: a comment after this long with nothing to send, well within the idle
// timeout, so that a quiet game keeps its watchers and one that went away is found.
constexpr auto heartbeat_interval = std::chrono::seconds(5);
constexpr size_t stream_block = 32 * 1024;       // the library's buffer for a stream's text
constexpr size_t bytes_per_event = 16 * 1024;   // of the tape in one piece event

struct content_type {
    std::string_view suffix, type;
};
// Matched by suffix in letter case as written. No suffix here is the ending of another (".json"
// does not end with ".js"), so the order of the rows does not matter.
constexpr content_type content_types[] = {
    {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},    {".wasm", "application/wasm"},
    {".json", "application/json"},          {".webmanifest", "application/manifest+json"},
    {".png", "image/png"},                  {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},               {".ztape", "application/octet-stream"},
    {".txt", "text/plain; charset=utf-8"},
};

std::string_view type_of(std::string_view path) {
    for (const content_type& c : content_types)
        if (path.ends_with(c.suffix)) return c.type;
    // Responses carry nosniff, so a browser does not guess a better type: a new kind of site file
    // needs its row above, or it arrives as plain bytes.
    return "application/octet-stream";
}

// A post waiting for its replay: the answer, when it has come, and whether the connection was
// suspended to wait for it.
struct pending {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    std::optional<answer> reply;
    bool suspended = false;
};

// One request as it arrives and is answered.
struct request {
    steady::time_point start = steady::now();
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
    std::string raw_path;  // as sent, before decoding
    std::string method, path, address, protocol;
    std::string game, reason;  // for the log: a post's id, and why it was refused
    bool begun = false;
    std::string body;
    bool too_large = false, chunked = false;
    unsigned status = 0;
    uint64_t bytes = 0;
    std::shared_ptr<pending> waiting;
};

// A connection as the front watches it: its share, and the deadline of its request.
struct watched {
    std::string group;  // what its share counts; empty for a trusted proxy, which has none
    int descriptor = -1;
    std::optional<steady::time_point> deadline;
    steady::time_point started;  // its request's: the accept, or the end of the answer before
};

bool same_caseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The address the proxy appended to the last X-Forwarded-For line, the client it took the request
// from: what came before it is the client's own word. Nothing without one.
std::optional<std::string> forwarded_address(MHD_Connection* c) {
    std::optional<std::string> last_line;
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* out, MHD_ValueKind, const char* key, const char* value) {
            if (same_caseless(key, "X-Forwarded-For")) *static_cast<std::optional<std::string>*>(out) = value;
            return MHD_YES;
        },
        &last_line);
    if (!last_line) return std::nullopt;
    std::string_view list = *last_line;
    const size_t comma = list.rfind(',');
    std::string_view last = comma == std::string_view::npos ? list : list.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    return machine::os::canonical_ip_address(std::string(last));
}

std::string client_address(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return machine::os::ip_address_text(info != nullptr ? info->client_addr : nullptr);
}

// A query argument, decoded; nothing when absent. A value holding a zero byte is given whole.
std::optional<std::string> argument(MHD_Connection* c, const char* key) {
    const char* value = nullptr;
    size_t size = 0;
    // The call with a size is used because a C string would end at the first zero byte. A key
    // without a value ("?name") leaves value null and counts as absent, while "?name=" gives an
    // empty string.
    if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, key, std::strlen(key), &value, &size) != MHD_YES ||
        value == nullptr)
        return std::nullopt;
    return std::string(value, size);
}

}  // namespace

// A watcher of a live game: where its stream stands. Owned by its response, and so freed once its
// connection is done with it.
struct live_stream {
    server::state* hall = nullptr;
    MHD_Connection* connection = nullptr;
    std::string id, group;
    uint64_t offset = 0;     // of the tape, sent up to here
    std::string out;         // text made but not yet taken by the library
    bool suspended = false;  // waiting for a piece, the game's end or the next heartbeat
    bool ended = false;      // the end is made: the stream closes once it is sent
    steady::time_point written = steady::now();
};

struct server::state {
    server_config config;
    storage& store;
    posting posts;
    replayer& replays;
    logbook& log;
    rate_limit limit;
    live_games live;
    fs::path site;
    std::vector<std::string> trusted;  // the proxies' addresses, canonical
    MHD_Daemon* daemon = nullptr;

    // The connections and each group's count of them, and the thread that cuts off those past
    // their deadline.
    std::mutex watch_mutex;
    std::unordered_map<MHD_Connection*, watched> connections;
    std::unordered_map<std::string, int> per_group;
    std::condition_variable watch_stop;
    bool stopping = false;
    std::thread watcher;

    // The requests begun and not yet answered, which a stopping hall waits for.
    std::mutex flight_mutex;
    std::condition_variable landed;
    int in_flight = 0;

    // The live games' watchers, each suspended while it has nothing to send and resumed by a
    // piece, the game's end or its heartbeat: no thread waits for a watcher.
    std::mutex streams_mutex;
    std::unordered_set<live_stream*> streams;
    bool streams_closing = false;

    state(const server_config& c, storage& s, replayer& v, logbook& l)
        : config(c), store(s), posts(s, v), replays(v), log(l), limit(c.posts_per_minute), live(c.live) {
        std::error_code ec;
        site = fs::canonical(c.site, ec);
        if (ec) throw std::runtime_error(c.site + ": no site to serve: " + ec.message());
        if (!fs::is_regular_file(site / "index.html", ec))
            throw std::runtime_error(c.site + ": no index.html: not the browser build's site");
        for (const std::string& proxy : c.trusted_proxies) {
            const auto address = machine::os::canonical_ip_address(proxy);
            if (!address) throw std::runtime_error(proxy + ": a trusted proxy is named by its IP address");
            trusted.push_back(*address);
        }
    }

    bool is_trusted(const std::string& address) const {
        return config.proxied && std::find(trusted.begin(), trusted.end(), address) != trusted.end();
    }

    // --- connections and their deadlines ----------------------------------------------------

    bool may_connect(const sockaddr* from) {
        const std::string address = machine::os::ip_address_text(from);
        if (is_trusted(address)) return true;
        const std::lock_guard<std::mutex> hold(watch_mutex);
        const auto it = per_group.find(machine::os::ip_address_group(address));
        return it == per_group.end() || it->second < config.connections_per_address;
    }

    void connection_started(MHD_Connection* c) {
        const std::string address = client_address(c);
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        watched w;
        w.group = is_trusted(address) ? std::string() : machine::os::ip_address_group(address);
        w.descriptor = fd != nullptr ? fd->connect_fd : -1;
        w.started = steady::now();
        w.deadline = w.started + std::chrono::seconds(config.header_seconds);
        const std::lock_guard<std::mutex> hold(watch_mutex);
        if (!w.group.empty()) ++per_group[w.group];
        connections[c] = std::move(w);
    }

    void connection_closed(MHD_Connection* c) {
        const std::lock_guard<std::mutex> hold(watch_mutex);
        const auto it = connections.find(c);
        if (it == connections.end()) return;
        if (!it->second.group.empty() && --per_group[it->second.group] == 0) per_group.erase(it->second.group);
        connections.erase(it);
    }

    // The request's deadline: none once it is all in (a post's replay is the hall's time), else
    // from its start, its body's share from the length it announces.
    void set_deadline(MHD_Connection* c, std::optional<uint64_t> body_bytes) {
        const std::lock_guard<std::mutex> hold(watch_mutex);
        const auto it = connections.find(c);
        if (it == connections.end()) return;
        if (!body_bytes) {
            it->second.deadline.reset();
            return;
        }
        const auto body = std::chrono::seconds(config.body_seconds) +
                          std::chrono::milliseconds(*body_bytes * 1000 / uint64_t(config.body_bytes_per_second));
        it->second.deadline = it->second.started + std::chrono::seconds(config.header_seconds) +
                              std::chrono::duration_cast<steady::duration>(body);
    }

    // A request answered: the connection's next one starts now, and has its headers' time.
    void request_done(MHD_Connection* c) {
        const std::lock_guard<std::mutex> hold(watch_mutex);
        const auto it = connections.find(c);
        if (it == connections.end()) return;
        it->second.started = steady::now();
        it->second.deadline = it->second.started + std::chrono::seconds(config.header_seconds);
    }

    void watch() {
        std::unique_lock<std::mutex> hold(watch_mutex);
        while (!watch_stop.wait_for(hold, watch_interval, [&] { return stopping; })) {
            const auto now = steady::now();
            for (auto& [_, w] : connections)
                if (w.deadline && *w.deadline <= now && w.descriptor >= 0) {
                    machine::os::cut_connection(w.descriptor);
                    w.deadline.reset();
                }
            for (const std::string& id : live.sweep(now)) {
                log.note("live game " + id + " abandoned: no piece for " +
                         std::to_string(config.live.quiet_seconds) + " s");
                wake(id);
            }
            const std::lock_guard<std::mutex> streams_hold(streams_mutex);
            for (live_stream* s : streams)
                if (s->suspended && now - s->written >= heartbeat_interval) resume(*s);
        }
    }

    MHD_Result send(MHD_Connection* c, request& r, unsigned status, MHD_Response* response) {
        MHD_add_response_header(response, "Content-Security-Policy", security_policy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        // Set before queueing, so that if something throws later, on_request sees an answer was
        // already under way and does not add another.
        r.status = status;
        const MHD_Result result = MHD_queue_response(c, status, response);
        // Gives up only this code's reference; a queued response is held by the library until it
        // is sent. The caller must not use the response after send.
        MHD_destroy_response(response);
        return result;
    }

    MHD_Result send_text(MHD_Connection* c, request& r, unsigned status, std::string_view type, std::string body,
                         int retry_after = 0, bool no_store = false) {
        r.bytes = body.size();
        // The library must copy the bytes: body is a local of this call and is gone before the
        // response has been written out.
        MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(response, "Content-Type", std::string(type).c_str());
        if (retry_after > 0) MHD_add_response_header(response, "Retry-After", std::to_string(retry_after).c_str());
        if (no_store) MHD_add_response_header(response, "Cache-Control", "no-store");
        return send(c, r, status, response);
    }

    MHD_Result send_json(MHD_Connection* c, request& r, unsigned status, const nlohmann::json& j, int retry_after = 0) {
        return send_text(c, r, status, "application/json", j.dump(-1, ' ', true) + "\n", retry_after, true);
    }

    MHD_Result refuse(MHD_Connection* c, request& r, unsigned status, const std::string& reason, int retry_after = 0) {
        r.reason = reason;
        return send_json(c, r, status, {{"error", reason}}, retry_after);
    }

    MHD_Result send_answer(MHD_Connection* c, request& r, const answer& a) {
        if (!a.fault.empty()) log.note(a.fault);
        if (a.body.contains("error") && a.body["error"].is_string()) r.reason = a.body["error"].get<std::string>();
        return send_json(c, r, a.status, a.body, a.retry_after);
    }

    MHD_Result send_fault(MHD_Connection* c, request& r, const std::exception& e) {
        return send_answer(c, r, hall_fault(e));
    }

    // --- the API ----------------------------------------------------------------------------

    // The post is answered at once, or its connection suspended until its replay's worker resumes
    // it with the answer.
    MHD_Result post_game(MHD_Connection* c, request& r) {
        if (r.too_large) return refuse(c, r, MHD_HTTP_CONTENT_TOO_LARGE,
                                         "the tape is larger than this hall takes: at most " +
                                             std::to_string(largest_tape >> 20) + " MiB");
        return post_tape(c, r, std::move(r.body), false, {});
    }

    MHD_Result post_tape(MHD_Connection* c, request& r, std::string tape, bool sealed,
                         std::function<void(const answer&)> also) {
        auto waiting = std::make_shared<pending>();
        waiting->connection = c;
        r.waiting = waiting;
        r.game = tape_id(tape);
        posts.post(
            std::move(tape), r.address, argument(c, "name"),
            [waiting, also = std::move(also)](answer a) {
                if (also) also(a);
                const std::lock_guard<std::mutex> hold(waiting->mutex);
                waiting->reply = std::move(a);
                if (waiting->suspended) MHD_resume_connection(waiting->connection);
            },
            sealed);
        const std::lock_guard<std::mutex> hold(waiting->mutex);
        if (waiting->reply) return send_answer(c, r, *waiting->reply);
        waiting->suspended = true;
        MHD_suspend_connection(c);
        return MHD_YES;
    }

    // --- live games -------------------------------------------------------------------------

    MHD_Result open_live(MHD_Connection* c, request& r) {
        const int64_t clock = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        std::optional<std::string> name;
        if (const auto given = argument(c, "name")) {
            name = valid_name(*given);
            if (!name) return refuse(c, r, MHD_HTTP_UNPROCESSABLE_CONTENT, "a name is 1 to 10 printable ASCII characters");
        }
        const live_opened o = live.open(machine::os::ip_address_group(r.address), clock, std::move(name), steady::now());
        return send_json(c, r, o.status, o.body, o.retry_after);
    }

    MHD_Result put_piece(MHD_Connection* c, request& r) {
        if (r.too_large) return refuse(c, r, MHD_HTTP_CONTENT_TOO_LARGE, "a live game holds no more than a tape (1 MiB)");
        const std::string id = r.path.substr(live_path.size() + 1);
        const char* authorization = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        const std::string_view given = authorization != nullptr ? authorization : "";
        const std::string_view token = given.starts_with(bearer) ? given.substr(bearer.size()) : std::string_view();
        const auto offset_text = argument(c, "offset");
        const auto offset = offset_text ? options::whole_number<uint64_t>(*offset_text, 0, largest_live_tape) : std::nullopt;
        if (!offset) return refuse(c, r, MHD_HTTP_BAD_REQUEST, "a piece names its offset, 0 to 1 MiB");
        const auto end = argument(c, "end");
        live_piece p = live.put(id, token, *offset, r.body, end && *end == "1", steady::now());
        if (p.status == MHD_HTTP_OK || p.tape) wake(id);
        if (!p.tape) return send_json(c, r, p.status, p.body);
        log.note("live game " + id + " ended, " + (p.sealed ? std::string("sealed") : "not sealed: " + p.unsealed));
        return post_tape(c, r, std::move(*p.tape), p.sealed, [this, id](const answer& a) {
            live.ended(id, a);
            wake(id);
        });
    }

    MHD_Result list_live(MHD_Connection* c, request& r) {
        nlohmann::json games = nlohmann::json::array();
        for (const live_summary& g : live.list(steady::now())) {
            nlohmann::json j = {{"id", g.id},         {"seconds", g.seconds}, {"bytes", g.bytes},
                                {"name", nullptr}, {"stream", std::string(live_path) + "/" + g.id + std::string(stream_suffix)}};
            if (g.name) j["name"] = *g.name;
            games.push_back(std::move(j));
        }
        return send_json(c, r, MHD_HTTP_OK, {{"games", games}});
    }

    // --- watchers of live games -------------------------------------------------------------

    void resume(live_stream& s) {
        s.suspended = false;
        MHD_resume_connection(s.connection);
    }

    // Something new for the game's watchers: a piece, its end.
    void wake(const std::string& id) {
        const std::lock_guard<std::mutex> hold(streams_mutex);
        for (live_stream* s : streams)
            if (s->suspended && s->id == id) resume(*s);
    }

    // The stream's next text: what is left of the last, a piece, the end, a heartbeat; or the
    // connection suspended until there is some.
    ssize_t stream_next(live_stream& s, char* into, size_t most) {
        const std::lock_guard<std::mutex> hold(streams_mutex);
        if (s.out.empty()) {
            if (s.ended) return MHD_CONTENT_READER_END_OF_STREAM;
            if (streams_closing) return MHD_CONTENT_READER_END_WITH_ERROR;
            const auto v = live.view(s.id, s.offset, bytes_per_event);
            if (!v) {
                s.out = end_event("forgotten", nullptr);
                s.ended = true;
            } else if (!v->bytes.empty()) {
                s.out = piece_event(v->offset, v->bytes);
                s.offset = v->offset + v->bytes.size();
            } else if (v->state != "open") {
                s.out = end_event(v->state, v->result);
                s.ended = true;
            } else if (steady::now() - s.written >= heartbeat_interval) {
                s.out = heartbeat_event;
            } else {
                s.suspended = true;
                MHD_suspend_connection(s.connection);
                return 0;
            }
        }
        const size_t n = std::min(most, s.out.size());
        std::memcpy(into, s.out.data(), n);
        s.out.erase(0, n);
        s.written = steady::now();
        return ssize_t(n);
    }

    void stream_done(live_stream* s) {
        const std::lock_guard<std::mutex> hold(streams_mutex);
        streams.erase(s);
        delete s;
    }

    // GET /api/live/ID/stream?offset=N (or Last-Event-ID, as a browser resumes it): the tape from
    // N as it comes, then the game's end.
    MHD_Result watch_live(MHD_Connection* c, request& r, const std::string& id) {
        const char* resumed = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Last-Event-ID");
        const auto offset_text = resumed != nullptr ? std::optional<std::string>(resumed) : argument(c, "offset");
        const auto offset =
            offset_text ? options::whole_number<uint64_t>(*offset_text, 0, largest_tape) : std::optional<uint64_t>(0);
        if (!offset) return refuse(c, r, MHD_HTTP_BAD_REQUEST, "a stream starts at an offset, 0 to 1 MiB");
        const auto v = live.view(id, 0, 0);
        if (!v) return refuse(c, r, MHD_HTTP_NOT_FOUND, "no live game on the hall has that id");
        if (*offset > v->held) {
            nlohmann::json body = {{"error", "the hall holds less of this game than that offset"}, {"offset", v->held}};
            return send_json(c, r, MHD_HTTP_CONFLICT, body);
        }
        auto s = std::make_unique<live_stream>();
        s->hall = this;
        s->connection = c;
        s->id = id;
        s->group = machine::os::ip_address_group(r.address);
        s->offset = *offset;
        {
            const std::lock_guard<std::mutex> hold(streams_mutex);
            if (int(streams.size()) >= config.live.watchers)
                return refuse(c, r, MHD_HTTP_SERVICE_UNAVAILABLE, "the hall holds as many watchers as it can; try again soon",
                              retry_after_seconds);
            const auto from_group = std::count_if(streams.begin(), streams.end(),
                                                  [&](const live_stream* w) { return w->group == s->group; });
            if (from_group >= config.live.watchers_per_address)
                return refuse(c, r, MHD_HTTP_TOO_MANY_REQUESTS, "this address watches as many live games as it may",
                              retry_after_seconds);
            streams.insert(s.get());
        }
        live_stream* const held = s.release();
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, stream_block,
            [](void* cls, uint64_t, char* into, size_t most) {
                auto* w = static_cast<live_stream*>(cls);
                return w->hall->stream_next(*w, into, most);
            },
            held, [](void* cls) {
                auto* w = static_cast<live_stream*>(cls);
                w->hall->stream_done(w);
            });
        MHD_add_response_header(response, "Content-Type", "text/event-stream");
        MHD_add_response_header(response, "Cache-Control", "no-store");
        MHD_add_response_header(response, "X-Accel-Buffering", "no");
        return send(c, r, MHD_HTTP_OK, response);
    }

    // No watcher is left suspended for the library to stop under.
    void close_streams() {
        const std::lock_guard<std::mutex> hold(streams_mutex);
        streams_closing = true;
        for (live_stream* s : streams)
            if (s->suspended) resume(*s);
    }

    // A choice filter, limit or offset: absent, or a whole number in its range.
    static std::optional<int64_t> number_argument(MHD_Connection* c, const char* key, int64_t absent, int64_t min, int64_t max, bool& bad) {
        const auto text = argument(c, key);
        // "?limit=" with nothing after it counts as absent. A wrong number only raises the shared
        // flag, so the caller can read all its arguments and refuse once.
        if (!text || text->empty()) return absent;
        const auto n = options::whole_number<int64_t>(*text, min, max);
        if (!n) bad = true;
        return n;
    }

    MHD_Result list_games(MHD_Connection* c, request& r) {
        bool bad = false;
        selection s;
        s.limit = number_argument(c, "limit", s.limit, 1, largest_list, bad).value_or(0);
        s.offset = number_argument(c, "offset", 0, 0, largest_offset, bad).value_or(0);
        s.duration = int(number_argument(c, "duration", 0, 1, 9, bad).value_or(0));
        s.difficulty = int(number_argument(c, "difficulty", 0, 1, 9, bad).value_or(0));
        s.live = number_argument(c, "live", 0, 0, 1, bad).value_or(0) == 1;
        if (bad)
            return refuse(c, r, MHD_HTTP_BAD_REQUEST,
                          "limit is 1 to " + std::to_string(largest_list) + ", offset 0 to " +
                              std::to_string(largest_offset) + " (further pages by their cursor), duration and difficulty 1 to 9, live 0 or 1");
        if (const auto after = argument(c, "after")) {
            const auto at = read_cursor(*after);
            if (!at || at->duration != s.duration || at->difficulty != s.difficulty || at->live != s.live ||
                argument(c, "offset"))
                return refuse(c, r, MHD_HTTP_BAD_REQUEST,
                              "after is the next of a page of this list, with the same choices and no offset");
            s.after = at->after;
            s.offset = at->offset;
        }
        const std::vector<entry> page = store.list(s);
        nlohmann::json games = nlohmann::json::array();
        for (const entry& e : page) games.push_back(entry_json(e));
        nlohmann::json out = {{"games", games}};
        // A full page may have more after it; the last page has no next.
        if (int64_t(page.size()) == s.limit)
            out["next"] = cursor_text({{page.back().score, page.back().seq}, s.offset + s.limit, s.duration, s.difficulty, s.live});
        return send_json(c, r, MHD_HTTP_OK, out);
    }

    MHD_Result get_api(MHD_Connection* c, request& r) {
        const std::string_view path = r.path;
        if (path == games_path) return list_games(c, r);
        if (path == live_path) return list_live(c, r);
        if (path.starts_with(std::string(live_path) + "/") && path.ends_with(stream_suffix)) {
            const std::string_view id =
                path.substr(live_path.size() + 1, path.size() - live_path.size() - 1 - stream_suffix.size());
            if (id.find('/') == std::string_view::npos) return watch_live(c, r, std::string(id));
        }
        if (path == "/api/hall")
            return send_json(c, r, MHD_HTTP_OK, {{"hall", "ORB of ZALKE"}, {"version", zalke_version}});
        if (path.starts_with(games_prefix) && path.ends_with(screen_suffix)) return get_screen(c, r);
        if (path.starts_with(games_prefix)) {
            const std::string_view id = path.substr(games_prefix.size());
            if (is_tape_id(id))
                if (const auto e = store.find(id)) return send_json(c, r, MHD_HTTP_OK, entry_json(*e));
            return refuse(c, r, MHD_HTTP_NOT_FOUND, "no game on the hall has that id");
        }
        return refuse(c, r, MHD_HTTP_NOT_FOUND, "no such address");
    }

    MHD_Result send_tape(MHD_Connection* c, request& r, unsigned status, MHD_Response* response, const std::string& tag) {
        MHD_add_response_header(response, "Content-Type", std::string(type_of(r.path)).c_str());
        MHD_add_response_header(response, "Cache-Control", immutable);
        MHD_add_response_header(response, "ETag", tag.c_str());
        return send(c, r, status, response);
    }

    // A final screen is its tape's, as immutable as the tape: it goes by the tape's tag.
    MHD_Result get_screen(MHD_Connection* c, request& r) {
        std::string_view id = std::string_view(r.path).substr(games_prefix.size());
        id.remove_suffix(screen_suffix.size());
        if (is_tape_id(id)) {
            const std::string tag = "\"" + std::string(id) + "\"";
            const char* known = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
            if (known != nullptr && known == tag && store.find(id)) {
                MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
                return send_tape(c, r, MHD_HTTP_NOT_MODIFIED, response, tag);
            }
            if (const auto png = store.screen(id)) {
                r.bytes = png->size();
                return send_tape(c, r, MHD_HTTP_OK,
                                 MHD_create_response_from_buffer(png->size(), const_cast<char*>(png->data()),
                                                                 MHD_RESPMEM_MUST_COPY),
                                 tag);
            }
        }
        return refuse(c, r, MHD_HTTP_NOT_FOUND, "no game on the hall has that id, or a picture of its end");
    }

    MHD_Result get_feed(MHD_Connection* c, request& r) {
        selection top;
        top.limit = feed_entries;
        return send_text(c, r, MHD_HTTP_OK, "application/atom+xml; charset=utf-8", atom_feed(store.list(top)), 0, true);
    }

    MHD_Result get_tape(MHD_Connection* c, request& r) {
        std::string_view name = std::string_view(r.path).substr(tape_prefix.size());
        if (name.ends_with(tape_suffix)) {
            name.remove_suffix(tape_suffix.size());
            // A tape's address is its bytes' digest: what is served there never changes.
            const std::string tag = "\"" + std::string(name) + "\"";
            const char* known = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
            if (known != nullptr && known == tag && store.find(name)) {
                MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
                return send_tape(c, r, MHD_HTTP_NOT_MODIFIED, response, tag);
            }
            if (const auto t = store.tape(name)) {
                if (const auto* bytes = std::get_if<std::string>(&*t)) {
                    r.bytes = bytes->size();
                    return send_tape(c, r, MHD_HTTP_OK,
                                     MHD_create_response_from_buffer(bytes->size(), const_cast<char*>(bytes->data()),
                                                                     MHD_RESPMEM_MUST_COPY),
                                     tag);
                }
                const auto& file = std::get<machine::os::file_to_send>(*t);
                r.bytes = file.size;
                return send_tape(c, r, MHD_HTTP_OK, MHD_create_response_from_fd(file.size, file.descriptor), tag);
            }
        }
        return refuse(c, r, MHD_HTTP_NOT_FOUND, "no game on the hall has that tape");
    }

    // --- the site ---------------------------------------------------------------------------

    // A site path is segments of letters, digits, '.', '-' and '_', none starting with a dot, and
    // the file it names must lie within the site, symbolic links followed.
    std::optional<fs::path> site_file(std::string_view path) const {
        if (path == "/") path = "/index.html";
        if (path.size() < 2 || path[0] != '/') return std::nullopt;
        // True at the start and after each slash. A slash met while it is true is an empty
        // segment, so "/a//b" is refused, and a dot met then refuses "/.git" and "/../x", while
        // "/a.b" passes.
        bool segment_start = true;
        for (const char ch : path.substr(1)) {
            if (ch == '/') {
                if (segment_start) return std::nullopt;
                segment_start = true;
                continue;
            }
            const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                                 ch == '.' || ch == '-' || ch == '_';
            if (!allowed || (segment_start && ch == '.')) return std::nullopt;
            segment_start = false;
        }
        std::error_code ec;
        // canonical fails for a file that does not exist and follows links, so the checks below
        // see the real place of the file, not the name asked for.
        const fs::path file = fs::canonical(site / fs::path(path.substr(1)), ec);
        if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
        // Compared by path components, not characters: with the site at /srv/site, the file
        // /srv/site-old/x differs at "site-old" and is refused, though the text of one path begins
        // with the other.
        const auto [end, _] = std::mismatch(site.begin(), site.end(), file.begin(), file.end());
        if (end != site.end()) return std::nullopt;
        return file;
    }

    MHD_Result get_site(MHD_Connection* c, request& r) {
        // Built-in pages go first, so a file of the same path in the site directory is not
        // reached.
        for (const page& p : pages())
            if (p.path == r.path) return send_text(c, r, MHD_HTTP_OK, type_of(p.path), std::string(p.body));
        const auto file = site_file(r.path);
        const auto sent = file ? machine::os::open_to_send(file->string()) : std::nullopt;
        if (!sent) return refuse(c, r, MHD_HTTP_NOT_FOUND, "no such address");
        r.bytes = sent->size;
        // The response takes over the descriptor and closes it when it is destroyed; it must not
        // be closed here.
        MHD_Response* response = MHD_create_response_from_fd(sent->size, sent->descriptor);
        MHD_add_response_header(response, "Content-Type", std::string(type_of(file->string())).c_str());
        MHD_add_response_header(response, "Cache-Control", "no-cache");
        return send(c, r, MHD_HTTP_OK, response);
    }

    // --- the requests -----------------------------------------------------------------------

    // A post's headers: a tape's type (so that a foreign page cannot post without asking first),
    // the poster's share of posts, and a length a tape can have; its body's deadline from that.
    MHD_Result begin_post(MHD_Connection* c, request& r) {
        const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (type == nullptr || !is_octet_stream(type))
            return refuse(c, r, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "a tape is posted as " + std::string(octet_stream));
        int retry = 0;
        if (!limit.allow(machine::os::ip_address_group(r.address), steady::now(), retry))
            return refuse(c, r, MHD_HTTP_TOO_MANY_REQUESTS, "too many posts from this address; wait a minute", retry);
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        uint64_t announced = largest_tape;
        if (length != nullptr) {
            announced = std::strtoull(length, nullptr, 10);
            if (announced > largest_tape) {
                r.too_large = true;
                return post_game(c, r);
            }
        } else {
            r.chunked = true;
        }
        set_deadline(c, announced);
        return MHD_YES;
    }

    // Opening a live game counts as a post, for it ends in one.
    MHD_Result begin_open(MHD_Connection* c, request& r) {
        int retry = 0;
        if (!limit.allow(machine::os::ip_address_group(r.address), steady::now(), retry))
            return refuse(c, r, MHD_HTTP_TOO_MANY_REQUESTS, "too many posts from this address; wait a minute", retry);
        set_deadline(c, 0);
        return MHD_YES;
    }

    MHD_Result begin_piece(MHD_Connection* c, request& r) {
        const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (type == nullptr || !is_octet_stream(type))
            return refuse(c, r, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "a piece is put as " + std::string(octet_stream));
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        uint64_t announced = largest_tape;
        if (length != nullptr) {
            announced = std::strtoull(length, nullptr, 10);
            if (announced > largest_tape) {
                r.too_large = true;
                return put_piece(c, r);
            }
        } else {
            r.chunked = true;
        }
        set_deadline(c, announced);
        return MHD_YES;
    }

    static bool is_piece_path(std::string_view path) {
        return path.starts_with(live_path) && path.size() > live_path.size() + 1 && path[live_path.size()] == '/' &&
               path.substr(live_path.size() + 1).find('/') == std::string_view::npos;
    }

    static bool is_octet_stream(std::string_view type) {
        type = type.substr(0, type.find(';'));
        while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
        while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
        return same_caseless(type, octet_stream);
    }

    // The path as sent holds an encoded zero byte, where the library's decoded path stops short.
    static bool has_zero_byte(const request& r) {
        std::string_view sent = r.raw_path;
        sent = sent.substr(0, sent.find('?'));
        for (size_t at = sent.find('%'); at != std::string_view::npos; at = sent.find('%', at + 1))
            if (sent.substr(at + 1, 2) == "00") return true;
        return false;
    }

    MHD_Result handle(MHD_Connection* c, const char* url, const char* method, const char* version, const char* data,
                      size_t* data_size, request& r) {
        if (!r.begun) {
            r.begun = true;
            r.method = method;
            r.protocol = version != nullptr ? version : "";
            r.path = url;
            r.address = client_address(c);
            if (is_trusted(r.address))
                if (const auto forwarded = forwarded_address(c)) r.address = *forwarded;
            if (has_zero_byte(r)) return refuse(c, r, MHD_HTTP_BAD_REQUEST, "a path holds no zero byte");
            if (r.method == "POST" && r.path == games_path) return begin_post(c, r);
            if (r.method == "POST" && r.path == live_path) return begin_open(c, r);
            if (r.method == "PUT" && is_piece_path(r.path)) return begin_piece(c, r);
            return MHD_YES;
        }
        if (*data_size > 0) {
            if (r.body.size() + *data_size > largest_tape) {
                r.too_large = true;
                // A body of no announced length is cut off where a tape must have ended: the
                // library takes an answer only before a body or after all of it.
                if (r.chunked) return MHD_NO;
            } else if (!r.too_large) {
                r.body.append(data, *data_size);
            }
            *data_size = 0;
            return MHD_YES;
        }
        if (r.waiting) {
            const std::lock_guard<std::mutex> hold(r.waiting->mutex);
            return r.waiting->reply ? send_answer(c, r, *r.waiting->reply) : MHD_YES;
        }
        if (r.status != 0) return MHD_YES;
        set_deadline(c, std::nullopt);
        if (r.method == "POST") {
            if (r.path == games_path) return post_game(c, r);
            if (r.path == live_path) return open_live(c, r);
            return refuse(c, r, MHD_HTTP_METHOD_NOT_ALLOWED, "only games are posted, to " + std::string(games_path));
        }
        if (r.method == "PUT") {
            if (is_piece_path(r.path)) return put_piece(c, r);
            return refuse(c, r, MHD_HTTP_METHOD_NOT_ALLOWED, "only a live game's pieces are put, to " +
                                                                 std::string(live_path) + "/ID");
        }
        if (r.method != "GET" && r.method != "HEAD") return refuse(c, r, MHD_HTTP_METHOD_NOT_ALLOWED, "the hall only serves and takes games");
        if (r.path.starts_with("/api/")) return get_api(c, r);
        if (r.path.starts_with(tape_prefix)) return get_tape(c, r);
        if (r.path == feed_path) return get_feed(c, r);
        return get_site(c, r);
    }

    // One line per request, when it is done.
    void completed(request* r, MHD_RequestTerminationCode code) {
        if (r == nullptr) return;
        request_record line;
        line.time = r->when;
        line.client = r->address;
        line.method = r->method;
        line.path = r->begun ? r->path : r->raw_path;
        line.protocol = r->protocol;
        line.status = r->status;
        line.bytes = r->bytes;
        line.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - r->start).count();
        line.game = r->game;
        line.reason = code == MHD_REQUEST_TERMINATED_COMPLETED_OK || !r->reason.empty() ? r->reason : "cut off";
        log.request(line);
        delete r;
        {
            const std::lock_guard<std::mutex> hold(flight_mutex);
            --in_flight;
        }
        landed.notify_all();
    }

    request* begin_request(const char* uri) {
        {
            const std::lock_guard<std::mutex> hold(flight_mutex);
            ++in_flight;
        }
        auto* r = new request;
        r->raw_path = uri != nullptr ? uri : "";
        return r;
    }

    // Stops taking connections, lets the replays under way finish (the waiting ones answered as
    // the hall's fault), and waits for every request begun to be answered, at most drain_time.
    void drain() {
        // Closed at once, so that a client is refused rather than held in the socket's backlog.
        const MHD_socket listening = MHD_quiesce_daemon(daemon);
        if (listening != MHD_INVALID_SOCKET) machine::os::close_socket(listening);
        replays.stop();
        close_streams();
        std::unique_lock<std::mutex> hold(flight_mutex);
        landed.wait_for(hold, drain_time, [&] { return in_flight == 0; });
        hold.unlock();
        MHD_stop_daemon(daemon);
    }
};

namespace {

MHD_Result on_request(void* self, MHD_Connection* c, const char* url, const char* method, const char* version,
                      const char* data, size_t* data_size, void** context) {
    auto* s = static_cast<server::state*>(self);
    auto* r = static_cast<request*>(*context);
    if (r == nullptr) return MHD_NO;
    try {
        return s->handle(c, url, method, version, data, data_size, *r);
    } catch (const std::exception& e) {
        if (r->status != 0 || r->waiting) return MHD_NO;
        return s->send_fault(c, *r, e);
    }
}

MHD_Result on_accept(void* self, const sockaddr* from, socklen_t) {
    return static_cast<server::state*>(self)->may_connect(from) ? MHD_YES : MHD_NO;
}

void on_connection(void* self, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
    auto* s = static_cast<server::state*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        s->connection_started(c);
    else
        s->connection_closed(c);
}

// The library's own messages, as lines of the hall's log.
void on_library_message(void* self, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    static_cast<server::state*>(self)->log.note("the HTTP library: " + line);
}

// Once the request line is in: the request begins, its path kept as it was sent.
void* on_request_line(void* self, const char* uri, MHD_Connection*) {
    return static_cast<server::state*>(self)->begin_request(uri);
}

void on_completed(void* self, MHD_Connection* c, void** context, MHD_RequestTerminationCode code) {
    auto* s = static_cast<server::state*>(self);
    s->request_done(c);
    s->completed(static_cast<request*>(*context), code);
    *context = nullptr;
}

}  // namespace

server::server(const server_config& c, storage& s, replayer& v, logbook& log)
    : state_(std::make_unique<state>(c, s, v, log)) {
    const auto address = machine::os::listen_address::parse(c.address, c.port);
    if (!address) throw std::runtime_error(c.address + ": not an IPv4 or IPv6 address");
    // ITC: the event loops may be told to stop listening while they answer what is under way.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_ITC;
    if (address->ipv6()) flags |= MHD_USE_IPv6;
    state_->daemon = MHD_start_daemon(
        // The logger first: the library tells of the options after it through it.
        flags, c.port, on_accept, state_.get(), on_request, state_.get(), MHD_OPTION_EXTERNAL_LOGGER, on_library_message,
        state_.get(), MHD_OPTION_SOCK_ADDR, address->get(),
        MHD_OPTION_THREAD_POOL_SIZE, event_loops, MHD_OPTION_CONNECTION_LIMIT, unsigned(c.connections),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(c.idle_timeout_seconds), MHD_OPTION_NOTIFY_COMPLETED, on_completed,
        state_.get(), MHD_OPTION_NOTIFY_CONNECTION, on_connection, state_.get(), MHD_OPTION_URI_LOG_CALLBACK,
        on_request_line, state_.get(), MHD_OPTION_END);
    if (state_->daemon == nullptr)
        throw std::runtime_error("cannot listen on " + c.address + ":" + std::to_string(c.port));
    state_->watcher = std::thread([s = state_.get()] { s->watch(); });
}

server::~server() {
    {
        const std::lock_guard<std::mutex> hold(state_->watch_mutex);
        state_->stopping = true;
    }
    state_->watch_stop.notify_all();
    state_->watcher.join();
    state_->drain();
}

uint16_t server::port() const {
    // Asks the daemon and not the configuration: with port 0 configured the system picks a free
    // one, and this gives the port really bound.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

}  // namespace hall
