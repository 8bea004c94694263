// zalke --post over libcurl: one POST of the tape to the hall's api/games, its JSON answer read.
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "machine/options.h"
#include "machine/sdl/post.h"

namespace machine {

namespace {

// Reads a tape from disk, posts its raw bytes to a hall and turns the outcome into an exit status.
// The file and the address are checked first, and a bad one ends with the usage status before
// libcurl is touched. During the transfer gather collects the answer's body; afterwards the HTTP
// status picks which JSON fields are read and what is printed. libcurl is set up and torn down
// within the one post_tape call.
constexpr size_t largest_tape = size_t(1) << 20;  // what a hall takes
constexpr size_t largest_answer = 64 * 1024;
constexpr long timeout_seconds = 120;  // the hall answers once it has replayed the game
constexpr long http_created = 201, http_ok = 200, http_unprocessable = 422, http_gone = 410, http_too_large = 413;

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

std::string games_address(std::string url) {
    if (url.empty() || url.back() != '/') url += '/';
    return url + "api/games";
}

}  // namespace

int post_tape(const std::string& url, const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string tape = std::move(bytes).str();
    if (!in || tape.empty() || tape.size() > largest_tape) {
        std::fprintf(stderr, "zalke: %s: cannot be read as a tape of 1 MiB at most\n", path.c_str());
        return options::status_usage;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test, and a
    // case-sensitive one.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        std::fprintf(stderr, "zalke: %s: a hall's address starts with http:// or https://\n", url.c_str());
        return options::status_usage;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    std::string address = games_address(url);
    if (!name.empty()) {
        // Escaping keeps a space or an ampersand in the name within the one query value. The
        // escaped string is libcurl's and goes back through curl_free.
        char* escaped = curl_easy_escape(curl, name.data(), int(name.size()));
        address += std::string("?name=") + escaped;
        curl_free(escaped);
    }
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl keeps only the pointer, so tape must stay alive and unchanged until the transfer
    // ends. The size is given because a tape may hold zero bytes, where a string length would
    // stop.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, tape.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(tape.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode sent = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    // Covers a timeout and an answer cut off by gather as well as a failed connection. An HTTP
    // error status still counts as sent and is judged below.
    if (sent != CURLE_OK) {
        std::fprintf(stderr, "zalke: the hall at %s cannot be reached: %s\n", url.c_str(), curl_easy_strerror(sent));
        return status_post_failed;
    }

    nlohmann::json reply;
    // A body that is not JSON, or a field that is missing or of the wrong type, throws into the
    // one handler below. The fields are read before printf runs, so a faulty answer prints no half
    // result.
    try {
        reply = nlohmann::json::parse(answer);
        if (status == http_created || status == http_ok) {
            const std::string id = reply.at("id").get<std::string>();
            std::printf("Rank %lld on the hall of fame, as %s: %lld points%s\n%s/%s\n",
                        static_cast<long long>(reply.at("rank").get<int64_t>()),
                        reply.at("name").get<std::string>().c_str(),
                        static_cast<long long>(reply.at("score").get<int64_t>()),
                        status == http_ok ? " (posted before)" : "", games_address(url).c_str(), id.c_str());
            return status_posted;
        }
        const std::string why = reply.at("error").get<std::string>();
        std::fprintf(stderr, "zalke: the hall %s the game: %s\n",
                     status == http_unprocessable || status == http_gone || status == http_too_large ? "refused"
                                                                                                     : "cannot take",
                     why.c_str());
        // 422, 410 and 413 count as a refusal; any other status with an error text, 503 for
        // example, counts as a failed post.
        return status == http_unprocessable || status == http_gone || status == http_too_large ? status_post_refused
                                                                                              : status_post_failed;
    } catch (const nlohmann::json::exception&) {
        std::fprintf(stderr, "zalke: %s answered %ld, which is no hall's answer\n", url.c_str(), status);
        return status_post_failed;
    }
}

}  // namespace machine
