// zalke --post over libcurl: one POST of the tape to the hall's api/games, its JSON answer read;
// zalke --live: the tape's pieces PUT to api/live/ID as the recording grows.
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "machine/options.h"
#include "machine/os/files.h"
#include "machine/sdl/post.h"
#include "machine/tape/format.h"

namespace machine {

namespace {

// What a hall takes: a posted tape, and a live game's tape as it grows.
constexpr size_t largest_tape = size_t(4) << 20;
constexpr size_t largest_live_tape = size_t(1) << 20;
constexpr size_t largest_answer = 64 * 1024;
constexpr long timeout_seconds = 120;  // the hall answers once it has replayed the game
constexpr long http_created = 201, http_ok = 200, http_conflict = 409, http_unprocessable = 422, http_gone = 410,
               http_too_large = 413;
// A live game: how often the sender looks for new pieces, how long a piece may take to send (the
// game goes on meanwhile), and how many times the last piece is tried before the tape is left to
// be posted whole.
constexpr auto live_send_interval = std::chrono::seconds(1);
constexpr long live_piece_timeout_seconds = 10;
constexpr int live_end_tries = 5;

// libcurl calls this for each piece of the body. Returning fewer bytes than it was given makes
// libcurl abort the transfer, so an answer over the limit ends as a failed post rather than
// growing in memory.
size_t gather(char* data, size_t size, size_t count, void* out) {
    auto* answer = static_cast<std::string*>(out);
    const size_t n = size * count;
    if (answer->size() + n > largest_answer) return 0;
    answer->append(data, n);
    return n;
}

// The environment's files of certificate authorities, in the order they are looked for: OpenSSL's
// own, as the operator's other tools read it, then the one the curl tool reads.
constexpr const char* authorities_variables[] = {"SSL_CERT_FILE", "CURL_CA_BUNDLE"};

std::string games_address(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url + "api/games";
}

// The file of authorities the hall's certificate is checked against, as the order or the
// environment names it; empty for the system's. False, said, when the one named cannot be read.
bool chosen_authorities(const std::string& given, std::string& path) {
    std::string from = "--cacert";
    path = given;
    for (const char* variable : authorities_variables) {
        if (!path.empty()) break;
        const char* value = std::getenv(variable);
        if (value && *value) {
            path = value;
            from = variable;
        }
    }
    if (path.empty()) return true;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "zalke: %s %s: cannot be read: %s\n", from.c_str(), path.c_str(), std::strerror(errno));
        return false;
    }
    std::fclose(f);
    return true;
}

// What libcurl's fault means for the poster: one that a later try may pass, or one that only a
// change of the command line (or of the hall's certificate) can.
int fault_status(CURLcode sent, const std::string& url, const std::string& authorities, const char* detail) {
    switch (sent) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
            std::fprintf(stderr,
                         "zalke: the hall's certificate is not trusted (%s): give the authority that signed it "
                         "with --cacert FILE or SSL_CERT_FILE\n",
                         detail);
            return status_post_untrusted;
        case CURLE_SSL_CACERT_BADFILE:
            std::fprintf(stderr, "zalke: %s: holds no certificate authorities that can be used (%s)\n",
                         authorities.empty() ? "the system's authorities" : authorities.c_str(), detail);
            return status_post_untrusted;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            std::fprintf(stderr, "zalke: %s: is no hall's address (%s)\n", url.c_str(), detail);
            return status_post_untrusted;
        default:
            std::fprintf(stderr, "zalke: the hall at %s cannot be reached: %s\n", url.c_str(), detail);
            return status_post_failed;
    }
}

// One request to the hall: its status and its answer (no more than largest_answer), or libcurl's
// fault with its words in detail.
struct exchange {
    CURLcode sent = CURLE_OK;
    long status = 0;
    std::string answer;
    char detail[CURL_ERROR_SIZE] = "";
};

exchange ask(const char* method, const std::string& address, const std::string& body,
             const std::vector<std::string>& headers, const std::string& authorities, long timeout) {
    exchange out;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, out.detail);
    if (!authorities.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.c_str());
    out.sent = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

int fault_status(const exchange& e, const std::string& url, const std::string& authorities) {
    return fault_status(e.sent, url, authorities, *e.detail ? e.detail : curl_easy_strerror(e.sent));
}

// What the hall made of a post, printed: the rank and the entry's address, or why not.
int report(long status, const std::string& answer, const std::string& url) {
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(answer);
        if (status == http_created || status == http_ok) {
            const std::string id = reply.at("id").get<std::string>();
            std::printf("Rank %lld on the hall of fame, as %s: %lld points%s%s\n%s/%s\n",
                        static_cast<long long>(reply.at("rank").get<int64_t>()),
                        tape::printable(reply.at("name").get<std::string>()).c_str(),
                        static_cast<long long>(reply.at("score").get<int64_t>()),
                        status == http_ok ? " (posted before)" : "",
                        reply.value("live", false) ? ", played live" : "", games_address(url).c_str(),
                        tape::printable(id).c_str());
            return status_posted;
        }
        // Only an answer about the tape itself says it was refused; any other is the hall's, for now.
        const std::string why = tape::printable(reply.at("error").get<std::string>());
        if (status == http_unprocessable || status == http_gone || status == http_too_large) {
            std::fprintf(stderr, "zalke: the hall refused the game: %s\n", why.c_str());
            return status_post_refused;
        }
        std::fprintf(stderr, "zalke: the hall cannot take the game now (%ld): %s; post it again later\n", status,
                     why.c_str());
        return status_post_failed;
    } catch (const nlohmann::json::exception&) {
        std::fprintf(stderr, "zalke: %s answered %ld, which is no hall's answer\n", url.c_str(), status);
        return status_post_failed;
    }
}

bool is_hall_address(const std::string& url) {
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return true;
    std::fprintf(stderr, "zalke: %s: a hall's address starts with http:// or https://\n", url.c_str());
    return false;
}

std::string escaped(const std::string& text) {
    char* e = curl_easy_escape(nullptr, text.data(), int(text.size()));
    std::string out = e;
    curl_free(e);
    return out;
}

class curl_live_sender final : public live_sender {
public:
    curl_live_sender(post_order order, std::string authorities, std::string address, std::string token,
                     int64_t clock)
        : order_(std::move(order)), authorities_(std::move(authorities)), address_(std::move(address)),
          token_(std::move(token)), clock_(clock) {}

    ~curl_live_sender() override {
        stop();
        curl_global_cleanup();
    }

    int64_t hall_clock() const override { return clock_; }

    void start() override {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> hold(mutex_);
            while (!stopping_) {
                wake_.wait_for(hold, live_send_interval, [this] { return stopping_; });
                if (stopping_) break;
                hold.unlock();
                send(false);
                hold.lock();
            }
        });
    }

    int finish() override {
        stop();
        for (int attempt = 0; attempt < live_end_tries; ++attempt) {
            const auto e = send(true);
            if (!e) break;
            if (e->sent == CURLE_OK && e->status != http_conflict) return report(e->status, e->answer, order_.url);
            if (attempt + 1 == live_end_tries) {
                std::fprintf(stderr, "zalke: the live game's end did not reach the hall; post %s later\n",
                             tape::printable(order_.tape).c_str());
                return e->sent == CURLE_OK ? report(e->status, e->answer, order_.url)
                                           : fault_status(*e, order_.url, authorities_);
            }
            std::this_thread::sleep_for(live_send_interval);
        }
        std::fprintf(stderr, "zalke: %s: cannot be read to end the live game\n", tape::printable(order_.tape).c_str());
        return status_post_failed;
    }

private:
    void stop() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Sends what the recording holds past the hall's offset, the last piece when end; a hall that
    // holds more or less answers its offset, from which the next send goes on. Nothing when the
    // tape cannot be read, or holds nothing new before its end.
    std::optional<exchange> send(bool end) {
        std::ifstream in(order_.tape, std::ios::binary);
        if (!in) return std::nullopt;
        const std::string tape((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (tape.size() > largest_live_tape || offset_ > tape.size() || (!end && tape.size() == offset_)) return std::nullopt;
        std::string query = "?offset=" + std::to_string(offset_);
        if (end) query += "&end=1" + (order_.name.empty() ? std::string() : "&name=" + escaped(order_.name));
        exchange e = ask("PUT", address_ + query, tape.substr(offset_),
                         {"Content-Type: application/octet-stream", "Authorization: Bearer " + token_}, authorities_,
                         end ? timeout_seconds : live_piece_timeout_seconds);
        if (e.sent == CURLE_OK && (e.status == http_ok || e.status == http_conflict)) {
            try {
                const auto reply = nlohmann::json::parse(e.answer);
                if (reply.contains("offset")) offset_ = std::min<size_t>(reply.at("offset").get<size_t>(), tape.size());
            } catch (const nlohmann::json::exception&) {
            }
        }
        return e;
    }

    post_order order_;
    std::string authorities_, address_, token_;
    int64_t clock_;
    size_t offset_ = 0;  // the bytes the hall holds, as it last said; only the sender's thread moves it
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<live_sender> open_live(const post_order& order, int& status) {
    status = options::status_usage;
    if (!is_hall_address(order.url)) return nullptr;
    std::string authorities;
    if (!chosen_authorities(order.authorities, authorities)) return nullptr;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string base = order.url;
    if (base.empty() || base.back() != '/') base += '/';
    // The name goes with the opening too, for the hall's list of the games in progress.
    const std::string opening = base + "api/live" + (order.name.empty() ? std::string() : "?name=" + escaped(order.name));
    const exchange e = ask("POST", opening, "", {}, authorities, live_piece_timeout_seconds);
    if (e.sent != CURLE_OK) {
        status = fault_status(e, order.url, authorities);
        curl_global_cleanup();
        return nullptr;
    }
    try {
        const auto reply = nlohmann::json::parse(e.answer);
        if (e.status == http_created)
            return std::make_unique<curl_live_sender>(order, authorities,
                                                      base + "api/live/" + reply.at("id").get<std::string>(),
                                                      reply.at("token").get<std::string>(),
                                                      reply.at("clock").get<int64_t>());
        std::fprintf(stderr, "zalke: the hall cannot open a live game now (%ld): %s\n", e.status,
                     tape::printable(reply.at("error").get<std::string>()).c_str());
    } catch (const nlohmann::json::exception&) {
        std::fprintf(stderr, "zalke: %s answered %ld, which is no hall's answer\n", order.url.c_str(), e.status);
    }
    status = status_post_failed;
    curl_global_cleanup();
    return nullptr;
}

int post_tape(const post_order& order) {
    const std::string& url = order.url;
    std::string tape;
    switch (os::read_stream(order.tape.c_str(), largest_tape + 1, tape)) {
        case os::stream_read::done: break;
        case os::stream_read::no_writer:
            std::fprintf(stderr, "zalke: %s: a FIFO that no program writes to\n", tape::printable(order.tape).c_str());
            return options::status_usage;
        case os::stream_read::failed:
            std::fprintf(stderr, "zalke: %s: cannot be read: %s\n", tape::printable(order.tape).c_str(),
                         os::file_failure().c_str());
            return options::status_usage;
    }
    if (tape.empty() || tape.size() > largest_tape) {
        std::fprintf(stderr, "zalke: %s: is not a tape of 4 MiB at most\n", tape::printable(order.tape).c_str());
        return options::status_usage;
    }
    if (!is_hall_address(url)) return options::status_usage;
    std::string authorities;
    if (!chosen_authorities(order.authorities, authorities)) return options::status_usage;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string address =
        games_address(url) + (order.name.empty() ? std::string() : "?name=" + escaped(order.name));
    const exchange e =
        ask("POST", address, tape, {"Content-Type: application/octet-stream"}, authorities, timeout_seconds);
    curl_global_cleanup();
    if (e.sent != CURLE_OK) return fault_status(e, url, authorities);
    return report(e.status, e.answer, url);
}

}  // namespace machine
