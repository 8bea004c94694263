// The hall's log: a line for each request, in the Common Log Format with the hall's fields after it
// or as one JSON object, and a line for each of the hall's own faults; on standard error, or in a
// file that is opened again when the log has been rotated away (docs/hall.md gives the fields).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hall {

enum class log_format { clf, json };

// One request as the log tells it; text from the network is escaped as it is written.
struct request_record {
    std::chrono::system_clock::time_point time;  // when its request line came in
    std::string client, method, path, protocol;
    unsigned status = 0;
    uint64_t bytes = 0;
    int64_t milliseconds = 0;
    std::string game;    // a post's game id, when its body was one
    std::string reason;  // why it was refused, or cut off
};

class logbook {
public:
    // The log on standard error when path is empty; throws std::runtime_error for a file that
    // cannot be opened.
    logbook(std::string path, log_format format);
    ~logbook();
    logbook(const logbook&) = delete;
    logbook& operator=(const logbook&) = delete;

    void request(const request_record& r);
    // A fault of the hall's own, "zalke-hall: ..." as a line of text.
    void note(std::string_view text);
    // The file opened again at its path, for a log rotated away; the reason when it cannot be, the
    // old file then kept. Nothing to do for standard error.
    std::optional<std::string> reopen();

private:
    void write(const std::string& line);

    std::string path_;
    log_format format_;
    std::mutex mutex_;
    std::FILE* file_;
};

// The moment in ISO 8601, UTC, to the millisecond: 2027-01-04T22:45:01.123Z.
std::string iso_time(std::chrono::system_clock::time_point t);

}  // namespace hall
