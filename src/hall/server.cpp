// The hall's HTTP server on libmicrohttpd: one thread per connection (a post waits for its replay),
// connections capped in all and per address, idle connections and slow bodies cut off.
#include "hall/server.h"

#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "hall/cursor.h"
#include "hall/entry_json.h"
#include "hall/pages.h"
#include "hall/posting.h"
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
constexpr size_t most_addresses = 10'000;  // the rate limit forgets the oldest past this
constexpr std::string_view games_path = "/api/games";

struct content_type {
    std::string_view suffix, type;
};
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
    return "application/octet-stream";
}

// Posts from one address in the last minute.
class rate_limit {
public:
    explicit rate_limit(int per_minute) : per_minute_(per_minute) {}

    // Whether one more post may come from the address now; if not, the seconds until one may.
    bool allow(const std::string& address, int& retry_after) {
        const auto now = steady::now();
        const std::lock_guard<std::mutex> hold(mutex_);
        if (seen_.size() > most_addresses) seen_.clear();
        std::deque<steady::time_point>& times = seen_[address];
        while (!times.empty() && now - times.front() >= window_) times.pop_front();
        if (int(times.size()) >= per_minute_) {
            retry_after = int(std::chrono::ceil<std::chrono::seconds>(window_ - (now - times.front())).count());
            return false;
        }
        times.push_back(now);
        return true;
    }

private:
    static constexpr std::chrono::seconds window_{60};
    int per_minute_;
    std::mutex mutex_;
    std::map<std::string, std::deque<steady::time_point>> seen_;
};

// One request as it arrives and is answered.
struct request {
    steady::time_point start = steady::now();
    std::string method, path, address;
    std::string body;
    bool too_large = false;
    unsigned status = 0;
    uint64_t bytes = 0;
};

// Text from the network as a log shows it: printable ASCII, the rest as \xNN.
std::string loggable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch >= ' ' && ch <= '~' && ch != '\\') {
            out += ch;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(uint8_t(ch)));
            out += esc;
        }
    }
    return out;
}

// The address a proxy on loopback appended to X-Forwarded-For, the client it took the request from;
// nothing without one.
std::optional<std::string> forwarded_address(MHD_Connection* c) {
    const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For");
    if (header == nullptr) return std::nullopt;
    std::string_view list = header;
    const size_t comma = list.rfind(',');
    std::string_view last = comma == std::string_view::npos ? list : list.substr(comma + 1);
    while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
    while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
    const std::string text(last);
    if (!machine::os::is_ip_address(text)) return std::nullopt;
    return text;
}

bool is_loopback(const std::string& address) { return address.starts_with("127.") || address == "::1"; }

std::string client_address(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return machine::os::ip_address_text(info != nullptr ? info->client_addr : nullptr);
}

// A query argument, decoded; nothing when absent. A value holding a zero byte is given whole.
std::optional<std::string> argument(MHD_Connection* c, const char* key) {
    const char* value = nullptr;
    size_t size = 0;
    if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, key, std::strlen(key), &value, &size) != MHD_YES ||
        value == nullptr)
        return std::nullopt;
    return std::string(value, size);
}

}  // namespace

struct server::state {
    server_config config;
    storage& store;
    posting posts;
    rate_limit limit;
    fs::path site;
    MHD_Daemon* daemon = nullptr;

    state(const server_config& c, storage& s, replayer& v)
        : config(c), store(s), posts(s, v), limit(c.posts_per_minute) {
        std::error_code ec;
        site = fs::canonical(c.site, ec);
        if (ec) throw std::runtime_error(c.site + ": no site to serve: " + ec.message());
    }

    MHD_Result send(MHD_Connection* c, request& r, unsigned status, MHD_Response* response) {
        MHD_add_response_header(response, "Content-Security-Policy", security_policy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        r.status = status;
        const MHD_Result result = MHD_queue_response(c, status, response);
        MHD_destroy_response(response);
        return result;
    }

    MHD_Result send_text(MHD_Connection* c, request& r, unsigned status, std::string_view type, std::string body,
                         int retry_after = 0, bool no_store = false) {
        r.bytes = body.size();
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
        return send_json(c, r, status, {{"error", reason}}, retry_after);
    }

    MHD_Result send_answer(MHD_Connection* c, request& r, const answer& a) {
        if (!a.fault.empty()) std::fprintf(stderr, "zalke-hall: %s\n", a.fault.c_str());
        return send_json(c, r, a.status, a.body, a.retry_after);
    }

    // --- the API ----------------------------------------------------------------------------

    MHD_Result post_game(MHD_Connection* c, request& r) {
        if (r.too_large) return refuse(c, r, MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than a tape can be (1 MiB)");
        std::optional<answer> reply;
        posts.post(std::move(r.body), r.address, argument(c, "name"), [&](answer a) { reply = std::move(a); });
        return send_answer(c, r, *reply);
    }

    // A choice filter, limit or offset: absent, or a whole number in its range.
    static std::optional<int64_t> number_argument(MHD_Connection* c, const char* key, int64_t absent, int64_t min, int64_t max, bool& bad) {
        const auto text = argument(c, key);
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
        if (bad)
            return refuse(c, r, MHD_HTTP_BAD_REQUEST,
                          "limit is 1 to " + std::to_string(largest_list) + ", offset 0 to " +
                              std::to_string(largest_offset) + " (further pages by their cursor), duration and difficulty 1 to 9");
        if (const auto after = argument(c, "after")) {
            const auto at = read_cursor(*after);
            if (!at || at->duration != s.duration || at->difficulty != s.difficulty || argument(c, "offset"))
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
            out["next"] = cursor_text({{page.back().score, page.back().seq}, s.offset + s.limit, s.duration, s.difficulty});
        return send_json(c, r, MHD_HTTP_OK, out);
    }

    MHD_Result get_api(MHD_Connection* c, request& r) {
        const std::string_view path = r.path;
        if (path == games_path) return list_games(c, r);
        if (path == "/api/hall")
            return send_json(c, r, MHD_HTTP_OK, {{"hall", "ORB of ZALKE"}, {"version", zalke_version}});
        if (path.starts_with(std::string(games_path) + "/")) {
            const std::string_view id = path.substr(games_path.size() + 1);
            if (is_tape_id(id))
                if (const auto e = store.find(id)) return send_json(c, r, MHD_HTTP_OK, entry_json(*e));
            return refuse(c, r, MHD_HTTP_NOT_FOUND, "no game on the hall has that id");
        }
        return refuse(c, r, MHD_HTTP_NOT_FOUND, "no such address");
    }

    MHD_Result get_tape(MHD_Connection* c, request& r) {
        std::string_view name = std::string_view(r.path).substr(tape_prefix.size());
        if (name.ends_with(tape_suffix)) {
            name.remove_suffix(tape_suffix.size());
            if (const auto t = store.tape(name)) {
                if (const auto* bytes = std::get_if<std::string>(&*t)) return send_text(c, r, MHD_HTTP_OK, type_of(r.path), *bytes);
                const auto& file = std::get<machine::os::file_to_send>(*t);
                r.bytes = file.size;
                MHD_Response* response = MHD_create_response_from_fd(file.size, file.descriptor);
                MHD_add_response_header(response, "Content-Type", std::string(type_of(r.path)).c_str());
                return send(c, r, MHD_HTTP_OK, response);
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
        const fs::path file = fs::canonical(site / fs::path(path.substr(1)), ec);
        if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
        const auto [end, _] = std::mismatch(site.begin(), site.end(), file.begin(), file.end());
        if (end != site.end()) return std::nullopt;
        return file;
    }

    MHD_Result get_site(MHD_Connection* c, request& r) {
        for (const page& p : pages())
            if (p.path == r.path) return send_text(c, r, MHD_HTTP_OK, type_of(p.path), std::string(p.body));
        const auto file = site_file(r.path);
        const auto sent = file ? machine::os::open_to_send(file->string()) : std::nullopt;
        if (!sent) return refuse(c, r, MHD_HTTP_NOT_FOUND, "no such address");
        r.bytes = sent->size;
        MHD_Response* response = MHD_create_response_from_fd(sent->size, sent->descriptor);
        MHD_add_response_header(response, "Content-Type", std::string(type_of(file->string())).c_str());
        MHD_add_response_header(response, "Cache-Control", "no-cache");
        return send(c, r, MHD_HTTP_OK, response);
    }

    // --- the requests -----------------------------------------------------------------------

    MHD_Result handle(MHD_Connection* c, const char* url, const char* method, const char* data, size_t* data_size,
                      void** context) {
        auto* r = static_cast<request*>(*context);
        if (r == nullptr) {
            r = new request;
            *context = r;
            r->method = method;
            r->path = url;
            r->address = client_address(c);
            if (config.proxied && is_loopback(r->address))
                if (const auto forwarded = forwarded_address(c)) r->address = *forwarded;
            if (r->method == "POST" && r->path == games_path) {
                int retry = 0;
                if (!limit.allow(r->address, retry))
                    return refuse(c, *r, MHD_HTTP_TOO_MANY_REQUESTS, "too many posts from this address; wait a minute", retry);
                const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
                if (length != nullptr && std::strtoull(length, nullptr, 10) > largest_tape) {
                    r->too_large = true;
                    return post_game(c, *r);
                }
            }
            return MHD_YES;
        }
        if (*data_size > 0) {
            if (steady::now() - r->start > std::chrono::seconds(config.body_seconds)) return MHD_NO;
            if (r->body.size() + *data_size > largest_tape) {
                r->too_large = true;
            } else if (!r->too_large) {
                r->body.append(data, *data_size);
            }
            *data_size = 0;
            return MHD_YES;
        }
        if (r->status != 0) return MHD_YES;
        if (r->method == "POST") {
            if (r->path == games_path) return post_game(c, *r);
            return refuse(c, *r, MHD_HTTP_METHOD_NOT_ALLOWED, "only games are posted, to " + std::string(games_path));
        }
        if (r->method != "GET" && r->method != "HEAD") return refuse(c, *r, MHD_HTTP_METHOD_NOT_ALLOWED, "the hall only serves and takes games");
        if (r->path.starts_with("/api/")) return get_api(c, *r);
        if (r->path.starts_with(tape_prefix)) return get_tape(c, *r);
        return get_site(c, *r);
    }

    // One line per request, when it is done.
    static void completed(request* r, MHD_RequestTerminationCode code) {
        if (r == nullptr) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - r->start).count();
        std::fprintf(stderr, "%s \"%s %s\" %u %llu %lldms%s\n", r->address.c_str(), loggable(r->method).c_str(),
                     loggable(r->path).c_str(), r->status, static_cast<unsigned long long>(r->bytes),
                     static_cast<long long>(ms), code == MHD_REQUEST_TERMINATED_COMPLETED_OK ? "" : " (cut off)");
        delete r;
    }
};

namespace {

MHD_Result on_request(void* self, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* data, size_t* data_size, void** context) {
    auto* s = static_cast<server::state*>(self);
    try {
        return s->handle(c, url, method, data, data_size, context);
    } catch (const storage_unavailable& e) {
        std::fprintf(stderr, "zalke-hall: %s\n", e.what());
        auto* r = static_cast<request*>(*context);
        if (r == nullptr || r->status != 0) return MHD_NO;
        return s->refuse(c, *r, MHD_HTTP_SERVICE_UNAVAILABLE, "the hall's database cannot be reached; try again soon",
                         retry_after_seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zalke-hall: %s\n", e.what());
        auto* r = static_cast<request*>(*context);
        if (r == nullptr || r->status != 0) return MHD_NO;
        return s->refuse(c, *r, MHD_HTTP_INTERNAL_SERVER_ERROR, "the hall cannot answer that now");
    }
}

void on_completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
    server::state::completed(static_cast<request*>(*context), code);
    *context = nullptr;
}

}  // namespace

server::server(const server_config& c, storage& s, replayer& v) : state_(std::make_unique<state>(c, s, v)) {
    const auto address = machine::os::listen_address::parse(c.address, c.port);
    if (!address) throw std::runtime_error(c.address + ": not an IPv4 or IPv6 address");
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (address->ipv6()) flags |= MHD_USE_IPv6;
    state_->daemon = MHD_start_daemon(
        flags, c.port, nullptr, nullptr,
        on_request, state_.get(), MHD_OPTION_SOCK_ADDR, address->get(), MHD_OPTION_CONNECTION_LIMIT, unsigned(c.connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(c.connections_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(c.idle_timeout_seconds), MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_END);
    if (state_->daemon == nullptr)
        throw std::runtime_error("cannot listen on " + c.address + ":" + std::to_string(c.port));
}

server::~server() {
    if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
}

uint16_t server::port() const {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

}  // namespace hall
