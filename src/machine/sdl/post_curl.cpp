// zalke --post over libcurl: one POST of the tape to the hall's api/games, its JSON answer read.
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "machine/options.h"
#include "machine/os/files.h"
#include "machine/sdl/post.h"
#include "machine/tape/format.h"

namespace machine {

namespace {

constexpr size_t largest_tape = size_t(1) << 20;  // what a hall takes
constexpr size_t largest_answer = 64 * 1024;
constexpr long timeout_seconds = 120;  // the hall answers once it has replayed the game
constexpr long http_created = 201, http_ok = 200, http_unprocessable = 422, http_gone = 410, http_too_large = 413;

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

}  // namespace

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
        std::fprintf(stderr, "zalke: %s: is not a tape of 1 MiB at most\n", tape::printable(order.tape).c_str());
        return options::status_usage;
    }
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        std::fprintf(stderr, "zalke: %s: a hall's address starts with http:// or https://\n", url.c_str());
        return options::status_usage;
    }
    std::string authorities;
    if (!chosen_authorities(order.authorities, authorities)) return options::status_usage;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    std::string address = games_address(url);
    if (!order.name.empty()) {
        char* escaped = curl_easy_escape(curl, order.name.data(), int(order.name.size()));
        address += std::string("?name=") + escaped;
        curl_free(escaped);
    }
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, tape.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(tape.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    if (!authorities.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.c_str());
    const CURLcode sent = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    if (sent != CURLE_OK) return fault_status(sent, url, authorities, *detail ? detail : curl_easy_strerror(sent));

    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(answer);
        if (status == http_created || status == http_ok) {
            const std::string id = reply.at("id").get<std::string>();
            std::printf("Rank %lld on the hall of fame, as %s: %lld points%s\n%s/%s\n",
                        static_cast<long long>(reply.at("rank").get<int64_t>()),
                        tape::printable(reply.at("name").get<std::string>()).c_str(),
                        static_cast<long long>(reply.at("score").get<int64_t>()),
                        status == http_ok ? " (posted before)" : "", games_address(url).c_str(),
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

}  // namespace machine
