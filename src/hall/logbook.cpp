// The hall's log.
#include "hall/logbook.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace hall {

namespace {

using namespace std::chrono;

// Text from the network as a line shows it: printable ASCII, the rest and the backslash as \xNN
// (and, inside a quoted field, the quote), so that a line is one line and its fields split as written.
std::string escaped(std::string_view text, bool quoted = true) {
    std::string out;
    for (const char ch : text) {
        // Escaping the backslash as well keeps a \x0a that was sent as text distinct from a real
        // newline.
        if (ch >= ' ' && ch <= '~' && ch != '\\' && (ch != '"' || !quoted)) {
            out += ch;
        } else {
            char esc[8];
            // The cast to uint8_t keeps a byte above 127 at two hex digits; as a negative char it
            // would widen to eight.
            std::snprintf(esc, sizeof esc, "\\x%02x", unsigned(uint8_t(ch)));
            out += esc;
        }
    }
    return out;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

std::FILE* open_log(const std::string& path) {
    // Appends, so a restart keeps the earlier lines; the e closes the file in programs the process
    // starts.
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (f == nullptr) throw std::runtime_error(path + ": the log cannot be opened: " + std::strerror(errno));
    return f;
}

}  // namespace

std::string iso_time(system_clock::time_point t) {
    const auto day = floor<days>(t);
    const year_month_day date{day};
    // Rounds down, so 59.9996 s shows as 59.999 and never as a sixtieth second.
    const hh_mm_ss<milliseconds> time{floor<milliseconds>(t - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()), int(time.subseconds().count()));
    return text;
}

// An empty path logs to stderr. file_ is chosen from path_, because path has been moved from by
// then, so path_ must be declared before file_.
logbook::logbook(std::string path, log_format format)
    : path_(std::move(path)), format_(format), file_(path_.empty() ? stderr : open_log(path_)) {}

logbook::~logbook() {
    // stderr belongs to the process and is not closed here.
    if (file_ != stderr) std::fclose(file_);
}

void logbook::request(const request_record& r) {
    if (format_ == log_format::json) {
        nlohmann::json j = {{"time", iso_time(r.time)}, {"client", r.client},   {"method", r.method},
                            {"path", r.path},           {"protocol", r.protocol}, {"status", r.status},
                            {"bytes", r.bytes},         {"ms", r.milliseconds}};
        if (!r.game.empty()) j["game"] = r.game;
        if (!r.reason.empty()) j["reason"] = r.reason;
        // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them and the
        // request would go unlogged.
        write(j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        return;
    }
    // The Common Log Format's seven fields, its time in ISO 8601, then the hall's own.
    std::string line = or_dash(escaped(r.client)) + " - - [" + iso_time(r.time) + "] \"" + escaped(r.method) + " " +
                       escaped(r.path) + " " + escaped(r.protocol) + "\" " + std::to_string(r.status) + " " +
                       (r.bytes == 0 ? std::string("-") : std::to_string(r.bytes)) + " " +
                       std::to_string(r.milliseconds) + "ms";
    if (!r.game.empty()) line += " game=" + escaped(r.game);
    if (!r.reason.empty()) line += " reason=\"" + escaped(r.reason) + "\"";
    write(line);
}

// In the text format quotes stay as they are, since a note is not inside a quoted field.
void logbook::note(std::string_view text) {
    if (format_ == log_format::json)
        write(nlohmann::json({{"time", iso_time(system_clock::now())}, {"note", std::string(text)}})
                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    else
        write("zalke-hall: " + escaped(text, false));
}

std::optional<std::string> logbook::reopen() {
    if (path_.empty()) return std::nullopt;
    // Opened before the old file is closed, so on failure the log goes on in the old one and the
    // caller gets the reason.
    std::FILE* fresh = std::fopen(path_.c_str(), "ae");
    if (fresh == nullptr) return path_ + ": the log cannot be opened again: " + std::strerror(errno);
    // Holds off write while the files are swapped, so no line goes to a closed file.
    const std::lock_guard<std::mutex> hold(mutex_);
    std::fclose(file_);
    file_ = fresh;
    return std::nullopt;
}

void logbook::write(const std::string& line) {
    // The line and its newline go out under one lock, so lines from different threads do not mix;
    // the flush hands each line over at once.
    const std::lock_guard<std::mutex> hold(mutex_);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace hall
