// zalke-hall: a hall of fame that replays every posted tape, serving the browser build beside it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hall/archive.h"
#include "hall/bans.h"
#include "hall/logbook.h"
#include "hall/keying.h"
#include "hall/names.h"
#include "hall/posting.h"
#include "hall/server.h"
#include "hall/storage.h"
#include "hall/tape_id.h"
#include "hall/verifier.h"
#include "machine/options.h"
#include "machine/os/server_files.h"
#include "machine/os/stop_signals.h"
#include "machine/os/worker_process.h"
#include "zalke_version.h"

namespace {

namespace fs = std::filesystem;

// The status for what goes wrong once the command line has been accepted: a hall that cannot
// start, an exception that reaches main, and an import that refused at least one game.
constexpr int status_failed = 1;
// The option table's texts repeat this default and the one of 30 days as plain words, so a change
// here needs the same change there.
constexpr int default_queue = 64;
// Descriptors beside the connections: the listening socket, the databases, the workers' pipes.
constexpr uint64_t reserved_descriptors = 256;
constexpr int default_keep_days = 30;
// The upper bound main accepts for --keep-addresses; it keeps the seconds computed from it small
// for 64 bits, at 36,500 * 86,400 = 3,153,600,000.
constexpr int longest_keep_days = 36'500;
// 64 bits wide on purpose of the arithmetic: the longest retention in seconds is already past what
// a 32-bit int holds, and multiplying an int of days by this widens the product.
constexpr int64_t seconds_a_day = 86'400;
// How often a running hall erases the addresses past their retention.
constexpr std::chrono::minutes forget_every{60};
// game_id's refusal and the help text spell this 8 out in words, so they have to change with it.
constexpr size_t shortest_id_prefix = 8;
constexpr size_t listed_id_length = 16;  // in the table: enough to name the game in a command

// The values double as indexes into the table below, as in table[config].name and
// table[g.id].name, so the two must keep the same order and an option added to one goes at the
// same place in the other.
enum option_id {
    listen, data, database, site, sim, workers, queue, rate, worker_memory, worker_seconds, connections, per_address,
    proxied, trusted_proxy, keep_addresses, live_quiet, log_file, log_format, config, hidden, name, address, since,
    json
};

// An empty third text marks a switch that takes no value, as for proxied, hidden and json. The
// texts in parentheses are only words for the help; the defaults themselves are set in
// hall_options, in main and in the server's own configuration.
constexpr options::option table[] = {
    {listen, "listen", "ADDR:PORT", "serve on this address and port (127.0.0.1:8080, [::1]:8080; port 0 picks one)"},
    {data, "data", "DIR", "keep the database and the tapes in DIR, and the workers' files"},
    {database, "database", "URL", "keep the games in this PostgreSQL database (postgresql://...), not in DIR"},
    {site, "site", "DIR", "serve the browser build from DIR (build-web/site)"},
    {sim, "sim", "PROGRAM", "verify tapes with this zalke-sim (the one beside zalke-hall)"},
    {workers, "workers", "N", "replay at most N tapes at once (one per processor)"},
    {queue, "queue", "N", "let at most N more posts wait for a replay, then answer 503 (64)"},
    {rate, "rate", "N", "take at most N posts a minute from one address, then answer 429 (20)"},
    {worker_memory, "worker-memory", "MB", "a replay's address space, 0 for no limit (1024)"},
    {worker_seconds, "worker-seconds", "S", "kill a replay that has run this long on the clock (20)"},
    {connections, "connections", "N", "hold at most N connections at once (4096)"},
    {per_address, "connections-per-address", "N", "and at most N from one address, or an IPv6 /64 (16)"},
    {proxied, "proxied", "", "behind a proxy: a client is the address the proxy added to X-Forwarded-For"},
    {trusted_proxy, "trusted-proxy", "ADDR", "with --proxied, the proxy's address; once for each (127.0.0.1 and ::1)"},
    {keep_addresses, "keep-addresses", "DAYS", "erase a post's address (and cut its time to the day) after DAYS (30)"},
    {live_quiet, "live-quiet-seconds", "S", "end a live game as abandoned when no piece comes for S seconds (60)"},
    {log_file, "log", "FILE", "write the log to FILE, opened again on SIGHUP (standard error)"},
    {log_format, "log-format", "FORMAT", "clf: the Common Log Format and the hall's fields; json: an object a line (clf)"},
    {config, "config", "FILE", "read options from FILE first, one a line: NAME = VALUE"},
    {hidden, "hidden", "", "list: the hidden games, not the shown ones"},
    {name, "name", "NAME", "list: the games of this name"},
    {address, "address", "ADDR", "list: the games posted from this address or range (192.0.2.0/24)"},
    {since, "since", "DATE", "list: the games posted on or after DATE (YYYY-MM-DD, UTC)"},
    {json, "json", "", "list, show, bans: JSON on standard output, not a table"},
};

constexpr options::program program = {
    "zalke-hall",
    "[COMMAND [ARGUMENT]...]",
    0,
    3,
    "Serve a hall of fame of ORB of ZALKE: each posted tape is replayed, and its game ranked.",
    table,
    "With no command, zalke-hall serves. The operator's commands work on the hall's storage, which\n"
    "--data or --database names, while halls may be serving it:\n"
    "  list [--hidden] [--name N] [--address A] [--since DATE] [--json]   the games, best first\n"
    "  show ID                    one game, with its poster's address and time while they are kept\n"
    "  hide ID, unhide ID         take a game off the lists (its tape kept, posts of it refused), or back\n"
    "  rename ID NAME             give a game another name, 1 to 10 printable characters\n"
    "  delete ID                  remove a game and its tape, as if never posted\n"
    "  ban ADDR|RANGE, unban ...  refuse posts (403) from an address or a range (192.0.2.0/24), or no longer\n"
    "  bans [--json]              the bans\n"
    "  backup DIR                 a consistent copy while the hall serves (SQLite: a hall's directory;\n"
    "                             PostgreSQL: DIR/hall.tar, as export writes)\n"
    "  export FILE                every game's tape and entry, and the bans, as one archive (a tar)\n"
    "  import FILE                replay every tape of an archive again and add its games, in post order\n"
    "An ID may be given by its first 8 or more hexadecimal digits, when no other game starts alike.\n"
    "Several halls may serve one PostgreSQL database; each verifies with its own workers.\n"
    "\n"
    "Exit status:\n"
    " 0  for --help and --version, when a signal stops the hall, and when a command has done its work\n"
    " 1  when the hall cannot start, a command finds no such game (or ban), or import refuses a game\n"
    " 2  for a command line that cannot be run\n",
};

// main fills this from the options in the order given, so for most of them a later one replaces an
// earlier one. Before a command or serve sees it, main has made sure that data or database is not
// empty; when both are given, the database holds the games and data still holds the workers'
// files.
struct hall_options {
    hall::server_config server;
    std::string data;
    std::string database;  // a PostgreSQL URL; none for SQLite under data
    std::string sim;
    // hardware_concurrency may return 0 when the count is unknown. At least 1 is needed:
    // import_from steps through its games by this number, and a step of 0 would never end.
    int workers = int(std::max(1U, std::thread::hardware_concurrency()));
    int queue = default_queue;
    int keep_days = default_keep_days;
    std::string log;
    hall::log_format log_format = hall::log_format::clf;
    hall::worker_limits limits;
    // The list's choices.
    hall::record_filter filter;
    // Kept as text, apart from the filter, because list applies it itself after the storage has
    // answered. main has already checked that hall::ban_range can read it.
    std::string address;
    bool json = false;
};

// A fault in a command: the message goes to standard error, and the status is status_failed.
struct command_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ADDR:PORT, or [ADDR]:PORT for an IPv6 address, into the server's configuration.
bool read_listen(const std::string& text, hall::server_config& c) {
    // The last colon is the one before the port, so the colons inside an IPv6 address stay with
    // it: "[::1]:8080" splits at index 5 into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    // Port 0 is let through and leaves the choice to the system; serve prints the port the server
    // really got.
    const auto port = options::whole_number<uint16_t>(std::string_view(text).substr(colon + 1), 0, UINT16_MAX);
    if (!port) return false;
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // Written only once both halves have been read, so a false return leaves the configuration as
    // it was.
    c.address = address;
    c.port = *port;
    return true;
}

// YYYY-MM-DD as the seconds since 1970 of its start in UTC.
std::optional<int64_t> read_date(const std::string& text) {
    std::tm t{};
    std::istringstream in(text);
    in >> std::get_time(&t, "%Y-%m-%d");
    // get_time also takes short fields, so the length is checked too: "2024-1-5" parses but has 8
    // characters, not 10. The peek refuses anything after the day. fail() must be asked first,
    // since peeking at a stream that has already met its end sets the fail bit itself.
    if (in.fail() || in.peek() != EOF || text.size() != std::string_view("YYYY-MM-DD").size()) return std::nullopt;
    // timegm reads the fields as UTC, where mktime would read them in the local zone: "1970-01-02"
    // gives 86400 on any machine.
    return int64_t(timegm(&t));
}

// The formatted text must fit in 31 characters, since strftime leaves the buffer's contents
// unspecified when it does not. The longest format used here, "2024-05-01T12:00:00Z", takes 20.
std::string time_text(int64_t seconds, const char* format) {
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// /proc/self/exe links to the running program, whatever directory it was started from. When the
// link cannot be read the bare name is returned, which later becomes a path in the current
// directory through fs::absolute.
std::string sim_beside_me() {
    std::error_code ec;
    const fs::path me = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("zalke-sim") : (me.parent_path() / "zalke-sim").string();
}

// Messages go through this so that the PostgreSQL URL, which can carry a password, is not printed.
std::string storage_name(const hall_options& o) { return o.database.empty() ? o.data : "the database"; }

// The way the operator's commands reach the games, with --database going before --data. serve
// opens its storage directly instead, without the check for an existing directory.
std::unique_ptr<hall::storage> open_storage(const hall_options& o) {
    if (!o.database.empty()) return hall::open_postgres(o.database);
    // An operator's command on a directory that holds no hall would make an empty one.
    std::error_code ec;
    // With an error code, exists does not throw: a path that cannot be examined counts as missing
    // and ends the command here.
    if (!fs::exists(o.data, ec)) throw command_failed(o.data + ": no such directory");
    return hall::open_sqlite(o.data);
}

// Where the workers keep their files: under --data, or, for a hall on PostgreSQL given none, in a
// private directory of the system's that goes when the hall stops.
class work_place {
public:
    // Only the private directory is made here. A path under --data is merely composed, and serve
    // and import_from create it before they use it.
    explicit work_place(const hall_options& o) {
        if (!o.data.empty()) {
            path_ = (fs::path(o.data) / "work").string();
            return;
        }
        temporary_ = std::make_unique<machine::os::private_directory>(fs::temp_directory_path().string(), "zalke-hall-");
        // An empty path is how private_directory tells that it could not be made.
        if (temporary_->path().empty()) throw command_failed("no directory for the workers can be made in " +
                                                             fs::temp_directory_path().string());
        path_ = temporary_->path();
    }
    const std::string& path() const { return path_; }

private:
    // Null when the files lie under --data. Otherwise the directory lives as long as this object,
    // so a work_place is declared before the verifier that works in it and is destroyed after it.
    std::unique_ptr<machine::os::private_directory> temporary_;
    std::string path_;
};

// A configuration file's options as a command line's: NAME = VALUE (or NAME VALUE, or NAME alone for a
// switch) a line, blank lines and # comments skipped. False, with the reason, for a file that cannot be read.
bool read_config(const std::string& path, std::vector<std::string>& args, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    // The count includes blank lines and comments, so that the number in an error is the line an
    // editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return is among the trimmed characters, so a file with CRLF line ends reads
        // like any other.
        const auto trimmed = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        // The name ends at the first blank or "=", and later ones belong to the value. For "rate =
        // 30" the name is "rate", the rest trims to "= 30", and dropping one "=" and trimming
        // again leaves "30". A URL with "=" in its query therefore stays whole.
        const size_t split = line.find_first_of(" \t=");
        const std::string name = line.substr(0, split);
        std::string value = split == std::string::npos ? std::string() : trimmed(line.substr(split));
        if (value.starts_with("=")) value = trimmed(value.substr(1));
        // main reads configuration files in one pass, before it parses the combined line, so a
        // file named inside another would never be opened. It is refused here rather than ignored.
        if (name == table[config].name) {
            error = path + ":" + std::to_string(number) + ": a configuration file names no other";
            return false;
        }
        // Name and value go into a single word, "--rate=30", so a value with blanks or a leading
        // dash cannot be taken for a separate operand or option. The name itself is not checked
        // here; that is left to the parse in main.
        args.push_back("--" + name + (value.empty() ? "" : "=" + value));
    }
    return true;
}

// --- the operator's commands -----------------------------------------------------------------

// The one game whose id starts with text.
std::string game_id(hall::storage& store, std::string text) {
    // Upper-case digits are accepted by lowering them before the search. The cast to uint8_t is
    // needed because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](char ch) { return char(std::tolower(uint8_t(ch))); });
    const bool hex = std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    });
    if (!hex || text.size() < shortest_id_prefix || text.size() > hall::id_length)
        throw command_failed(text + ": not a game's id (8 to 64 of its hexadecimal digits)");
    // Two matches are enough to ask for: none means no such game, one is the answer, and two show
    // that the prefix is ambiguous and give both ids for the message. A full id takes the same
    // path.
    const auto found = store.ids_starting(text, 2);
    if (found.empty()) throw command_failed("no game " + text);
    if (found.size() > 1)
        throw command_failed(text + " starts more than one game's id (" + found[0] + ", " + found[1] +
                             "): give more of its digits");
    return found[0];
}

// Used by list and show alike, so their JSON has the same fields. A hidden game has a null rank,
// and a null address means that none is kept any more or that there was none.
nlohmann::json record_json(const hall::record& r) {
    const hall::entry& e = r.game;
    return {{"id", e.id},
            {"rank", r.hidden ? nlohmann::json() : nlohmann::json(e.rank)},
            {"hidden", r.hidden},
            {"name", e.name},
            {"score", e.score},
            {"level", e.level},
            {"lives", e.lives},
            {"duration", e.duration},
            {"difficulty", e.difficulty},
            {"date", e.date},
            {"version", e.version},
            {"posted", time_text(e.posted, "%Y-%m-%dT%H:%M:%SZ")},
            {"address", e.address.empty() ? nlohmann::json() : nlohmann::json(e.address)}};
}

int list(const hall_options& o) {
    const auto store = open_storage(o);
    // The storage applies the hidden, name and date choices; the address is applied below, since
    // it may be a whole range.
    std::vector<hall::record> games = store->records(o.filter);
    if (!o.address.empty()) {
        // The optional is not checked because main refused any --address that ban_range cannot
        // read. A new caller would have to do the same.
        const std::vector<std::string> range = {*hall::ban_range(o.address)};
        // is_banned serves here as a plain test of whether an address lies in a range, given a
        // list of just that one; the hall's own bans play no part.
        std::erase_if(games, [&](const hall::record& r) { return !hall::is_banned(r.game.address, range); });
    }
    if (o.json) {
        nlohmann::json out = nlohmann::json::array();
        for (const hall::record& r : games) out.push_back(record_json(r));
        // The last argument escapes characters outside ASCII, so the output does not depend on the
        // terminal's encoding.
        std::cout << out.dump(1, ' ', true) << "\n";
        return 0;
    }
    std::printf("%5s  %-16s  %-10s  %9s  %5s  %3s  %-10s  %-16s  %s\n", "RANK", "ID", "NAME", "SCORE", "LEVEL", "D/D",
                "DATE", "POSTED (UTC)", "ADDRESS");
    for (const hall::record& r : games) {
        const hall::entry& e = r.game;
        const std::string rank = r.hidden ? "-" : std::to_string(e.rank);
        // The column widths repeat those of the heading above and must change with them. The cast
        // makes the score match %lld whatever type int64_t is on the platform, and the temporary
        // strings behind c_str() live until the call has returned.
        std::printf("%5s  %-16s  %-10s  %9lld  %5d  %d/%d  %-10s  %-16s  %s\n", rank.c_str(),
                    e.id.substr(0, listed_id_length).c_str(), e.name.c_str(), static_cast<long long>(e.score), e.level,
                    e.duration, e.difficulty, e.date.c_str(), time_text(e.posted, "%Y-%m-%d %H:%M").c_str(),
                    e.address.empty() ? "-" : e.address.c_str());
    }
    std::printf("%zu %s\n", games.size(), games.size() == 1 ? "game" : "games");
    return 0;
}

int show(const hall_options& o, const std::string& given) {
    const auto store = open_storage(o);
    const auto r = store->find_record(game_id(*store, given));
    // Looked up again after game_id because a hall may be serving the same storage, and the game
    // can be deleted between the two calls.
    if (!r) throw command_failed("no game " + given);
    const nlohmann::json j = record_json(*r);
    if (o.json) {
        std::cout << j.dump(1, ' ', true) << "\n";
        return 0;
    }
    // The JSON object keeps its keys sorted, so the fields come out alphabetically, address first,
    // and not in the order of record_json. Strings are printed without their quotes and nulls as
    // "-".
    for (const auto& [key, value] : j.items())
        std::cout << std::left << std::setw(11) << (key + ":") << (value.is_string() ? value.get<std::string>()
                                                                   : value.is_null() ? "-"
                                                                                     : value.dump())
                  << "\n";
    return 0;
}

// The caller passes one of hide, unhide, rename and delete. Anything that is not one of the first
// three deletes the game, so a new command needs its own branch before the last one. Only rename
// reads extra.
int change_game(const hall_options& o, const std::string& command, const std::string& given, const std::string& extra) {
    const auto store = open_storage(o);
    const std::string id = game_id(*store, given);
    bool done = false;
    std::string what;
    if (command == "hide" || command == "unhide") {
        done = store->set_hidden(id, command == "hide");
        what = command == "hide" ? "is hidden; its tape stays stored" : "is shown again";
    } else if (command == "rename") {
        // The name stored and reported is the one valid_name returns, not the operator's text. The
        // check comes before the storage is changed, so a bad name leaves the game as it was.
        const auto valid = hall::valid_name(extra);
        if (!valid) throw command_failed("a name is 1 to 10 printable characters (letters, digits, spaces and ASCII signs)");
        done = store->rename(id, *valid);
        what = "is named " + *valid;
    } else {
        done = store->remove(id);
        what = "and its tape are deleted";
    }
    // game_id has already found the game, so a false here is reported as the game having gone
    // since, as when another command deletes it meanwhile.
    if (!done) throw command_failed("no game " + id);
    std::cout << "zalke-hall: " << id << " " << what << "\n";
    return 0;
}

// The range is read before the storage is opened. Both ban and unban pass on what ban_range
// returned, so an address is spelled the same way when it is banned and when the ban is lifted.
int change_ban(const hall_options& o, const std::string& command, const std::string& given) {
    const auto range = hall::ban_range(given);
    if (!range) throw command_failed(given + ": not an address or a range (192.0.2.7, 192.0.2.0/24, 2001:db8::/32)");
    const auto store = open_storage(o);
    if (command == "ban") {
        // Banning a range twice still succeeds and only the message differs, whereas lifting a ban
        // that does not exist fails.
        std::cout << "zalke-hall: " << *range << (store->ban(*range) ? " is banned\n" : " was banned already\n");
        return 0;
    }
    if (!store->unban(*range)) throw command_failed("no ban of " + *range);
    std::cout << "zalke-hall: " << *range << " is no longer banned\n";
    return 0;
}

int list_bans(const hall_options& o) {
    const auto store = open_storage(o);
    const auto bans = store->bans();
    if (o.json) {
        std::cout << nlohmann::json(bans).dump(1, ' ', true) << "\n";
        return 0;
    }
    for (const std::string& b : bans) std::cout << b << "\n";
    return 0;
}

// Turns the failure that write_durably returns into the exception by which commands report, so
// that callers need no check of their own.
void store_file(const std::string& path, std::string_view bytes) {
    if (const auto failure = machine::os::write_durably(path, bytes))
        throw command_failed(path + " cannot be written: " + failure->reason);
}

int export_to(const hall_options& o, const std::string& path) {
    const auto store = open_storage(o);
    int64_t games = 0;
    // The whole archive is built in memory before store_file is entered, so a fault while reading
    // the games leaves any file already at path untouched. write_archive also sets games, which
    // the message below needs.
    store_file(path, hall::write_archive(*store, games));
    std::cout << "zalke-hall: " << games << " games and the bans of " << storage_name(o) << " in " << path << "\n";
    return 0;
}

int backup(const hall_options& o, const std::string& dir) {
    // The choice follows open_storage: with both options given, the database is what gets copied.
    // The SQLite copy works on the directory itself and does not go through open_storage.
    if (o.database.empty()) {
        const int64_t games = hall::backup_sqlite(o.data, dir);
        std::cout << "zalke-hall: " << games << " games of " << o.data << " copied to " << dir
                  << ", a hall's directory of its own\n";
        return 0;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw command_failed(dir + " cannot be made: " + ec.message());
    return export_to(o, (fs::path(dir) / "hall.tar").string());
}

// Replays each tape of an archive with this hall's own workers instead of relying on the results
// written in it, then adds the games and the bans. A refused game is reported and skipped; the
// others still go in, and the exit status tells that some were left out.
int import_from(const hall_options& o, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw command_failed(path + ": cannot be read: " + std::strerror(errno));
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The archive is read before the storage is opened and before any worker starts, so a fault in
    // it stops the command while nothing has changed.
    const hall::archive a = hall::read_archive(bytes.str());
    const auto store = open_storage(o);
    const work_place work(o);
    // A worker runs in a directory of its own: the program is found from anywhere.
    std::error_code ec;
    const std::string sim = fs::absolute(o.sim, ec).string();
    fs::create_directories(work.path(), ec);
    std::string fault;
    const auto sandbox = machine::os::prepare_sandbox(sim, {"zalke-sim", "--version"}, work.path(), fault);
    if (!sandbox) throw command_failed(fault);
    // The queue is given the size of a batch, o.workers, and not o.queue, because the loop below
    // never has more replays than that under way at once.
    hall::verifier verifier(sim, *sandbox, work.path(), o.workers, o.workers, o.limits);
    int64_t made = 0, there = 0, refused = 0;
    // Replayed a batch at a time by every worker, added one by one in post order, so that the
    // entries keep their order and with it the ranks of equal scores.
    for (size_t first = 0; first < a.games.size(); first += size_t(o.workers)) {
        // The last batch may be short: 10 games with 4 workers run as 0 to 3, 4 to 7, and 8 to 9,
        // where min(10, 8 + 4) gives 10.
        const size_t last = std::min(a.games.size(), first + size_t(o.workers));
        // Sized once and not grown afterwards: the callbacks hold references to its elements,
        // which a reallocation would leave dangling.
        std::vector<std::promise<hall::outcome>> replays(last - first);
        std::vector<std::future<hall::outcome>> found_by;
        for (size_t i = first; i < last; ++i) {
            std::promise<hall::outcome>& replayed = replays[i - first];
            found_by.push_back(replayed.get_future());
            // Each its own poster, so that the batch is not held to one poster's share.
            if (!verifier.replay(std::make_shared<const std::string>(a.tapes[i]), "import " + std::to_string(i),
                                 [&replayed](const hall::outcome& found) { replayed.set_value(found); })) {
                // The promise has to be fulfilled even when the verifier turns the replay down,
                // since the get() below would otherwise wait forever. The fault makes the game
                // count as refused.
                hall::outcome none;
                none.fault = "no worker could take it";
                replayed.set_value(none);
            }
        }
        // Goes by index and not by which replay ends first, waiting on each future in turn; this
        // is what keeps the post order when workers finish out of turn.
        for (size_t i = first; i < last; ++i) {
            const hall::record& kept = a.games[i];
            const auto found = found_by[i - first].get();
            const auto name = hall::valid_name(kept.game.name);
            std::string refusal;
            // The first reason that applies is the one reported: a replay that could not be run,
            // then a game that did not pass, then a name that valid_name rejects.
            if (!found.fault.empty()) refusal = "the hall could not replay it: " + found.fault;
            else if (!found.verified) refusal = found.reason;
            else if (!name) refusal = "its name breaks the rules";
            if (!refusal.empty()) {
                std::cerr << "zalke-hall: " << kept.game.id << " refused: " << refusal << "\n";
                ++refused;
                continue;
            }
            hall::entry e = kept.game;
            hall::take_replay(e, found);
            // Set after take_replay, so that the archive's name, which may come from a rename, is
            // the one stored whatever the replay yields.
            e.name = *name;
            if (e.score != kept.game.score)
                std::cerr << "zalke-hall: " << e.id << " replays to " << e.score << ", not the archive's "
                          << kept.game.score << ": ranked by its replay\n";
            const hall::added added = store->add(e, a.tapes[i]);
            // Done also when the game was there already, so an archive can hide a game of this
            // hall. The reverse does not happen: a game shown in the archive stays hidden here if
            // it was hidden.
            if (kept.hidden) store->set_hidden(e.id, true);
            // The conditional yields one of the two counters itself, not a copy, so the increment
            // lands in made or in there.
            ++(added == hall::added::made ? made : there);
        }
    }
    // The games are stored by now, so a ban that cannot be read ends the command with status 1 but
    // leaves them in place; a second import finds them there.
    for (const std::string& b : a.bans) {
        const auto range = hall::ban_range(b);
        if (!range) throw command_failed(path + ": a ban that names no addresses: " + b);
        store->ban(*range);
    }
    std::cout << "zalke-hall: " << made << " games added to " << storage_name(o) << ", " << there
              << " there already, " << refused << " refused; " << a.bans.size() << " bans\n";
    return refused == 0 ? 0 : status_failed;
}

// --- serving -----------------------------------------------------------------------------------

// Erases the addresses past their retention now and every forget_every, until it is destroyed.
class forgetter {
public:
    // The first pass runs on the caller's thread, before the other one exists, so a storage fault
    // then leaves the constructor and stops the hall from starting. The later passes only log
    // theirs.
    forgetter(hall::storage& store, int keep_days, hall::logbook& log)
        : store_(store), log_(log), keep_(keep_days * seconds_a_day) {
        forget();
        thread_ = std::thread([this] { run(); });
    }
    ~forgetter() {
        {
            // The flag is set under the mutex so that the thread cannot test it, find it false and
            // fall asleep just after the notification. Without the lock the stop could go
            // unnoticed until the next full wait ends.
            const std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        // The join also waits for a pass under way, so the thread has ended before the members it
        // uses are destroyed.
        thread_.join();
    }
    forgetter(const forgetter&) = delete;
    forgetter& operator=(const forgetter&) = delete;

private:
    // The argument is a moment, not an age: with 30 days kept it is the present less 2,592,000
    // seconds, and with 0 days it is the present itself.
    void forget() { store_.forget_addresses(int64_t(std::time(nullptr)) - keep_); }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // False means that the time ran out and a pass is due; true means that the hall is
        // stopping. The predicate is tested before each wait, so a stop set during a pass ends the
        // loop at once, and a spurious wake-up starts nothing.
        while (!wake_.wait_for(lock, forget_every, [&] { return stopping_; })) {
            // Released during the storage's work so that the destructor can take the mutex and set
            // the flag meanwhile.
            lock.unlock();
            // An exception that left the thread's function would terminate the whole process. It
            // is logged instead, and the next pass tries again.
            try {
                forget();
            } catch (const std::exception& e) {
                log_.note(std::string("the addresses cannot be erased now: ") + e.what());
            }
            lock.lock();
        }
    }

    // Only references are kept, so the storage and the log must outlive this object; serve
    // declares both before it.
    hall::storage& store_;
    hall::logbook& log_;
    int64_t keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Refuses to start, with the one line that says why.
int refuse_to_start(const std::string& why) {
    std::cerr << "zalke-hall: " << why << "\n";
    return status_failed;
}

// Runs the hall until a signal stops it. The order of the declarations matters, as they are undone
// in reverse: the server goes first, then the forgetter, the verifier, the storage and the log,
// each before what it uses. The options come by value because the path of the simulator and the
// connection count are adjusted here.
int serve(hall_options o) {
    // Before any thread starts, so that every thread leaves the server's signals to the wait below.
    machine::os::hold_server_signals();
    // Before any file in it is touched: a second hall on the directory would clean up the first's.
    std::unique_ptr<machine::os::directory_lock> lock;
    // The lock is held until serve returns. A hall on PostgreSQL without --data takes none, since
    // it shares no directory with another.
    if (!o.data.empty()) {
        lock = std::make_unique<machine::os::directory_lock>(o.data);
        if (!lock->held()) return refuse_to_start(lock->reason());
    }
    const work_place work(o);
    // A worker runs in a directory of its own: the program is found from anywhere.
    std::error_code ec;
    o.sim = fs::absolute(o.sim, ec).string();
    fs::create_directories(work.path(), ec);
    std::string fault;
    const auto sandbox = machine::os::prepare_sandbox(o.sim, {"zalke-sim", "--version"}, work.path(), fault);
    if (!sandbox) return refuse_to_start(fault);
    const hall::sim_check sim = hall::check_sim(o.sim, *sandbox, work.path(), zalke_version);
    if (!sim.ok) return refuse_to_start(sim.what);
    const uint64_t descriptors = machine::os::raise_open_file_limit();
    // At 256 or fewer nothing would be left for connections, and the unsigned subtraction below
    // would give 0 or wrap round to a huge number.
    if (descriptors <= reserved_descriptors) return refuse_to_start("too few descriptors may be opened");
    // Lowers the limit to what the system allows instead of failing later: with 1,024 descriptors,
    // 1,024 - 256 = 768 connections are held, not the 4,096 asked for. The comparison is made in
    // 64 bits because the descriptor limit may exceed an int.
    o.server.connections = int(std::min<uint64_t>(uint64_t(o.server.connections), descriptors - reserved_descriptors));
    hall::logbook log(o.log, o.log_format);
    const auto store = o.database.empty() ? hall::open_sqlite(o.data) : hall::open_postgres(o.database);
    hall::verifier verifier(o.sim, *sandbox, work.path(), o.workers, o.queue, o.limits);
    // Before any post, so that no copy of a kept game can be taken for a new one.
    for (const hall::unkeyed_entry& e : hall::key_entries(*store, verifier, o.workers))
        std::cerr << "zalke-hall: the entry " << e.id << " keeps no game, its tape not verified: " << e.reason << "\n";
    // It needs its name although nothing refers to it again: an unnamed object would be destroyed
    // at the end of this statement, and the hourly passes with it.
    const forgetter forget(*store, o.keep_days, log);
    {
        // The block ends the server before the last message is printed, so "stopped" appears only
        // once it has finished.
        hall::server server(o.server, *store, verifier, log);
        // Only an IPv6 address contains a colon here, and in a URL it needs brackets to keep its
        // colons apart from the port's.
        const bool v6 = o.server.address.find(':') != std::string::npos;
        std::cout << "zalke-hall: serving http://" << (v6 ? "[" : "") << o.server.address << (v6 ? "]" : "") << ":"
                  << server.port() << "/ from " << o.server.site << ", data in " << storage_name(o) << std::endl;
        // Only the signal that asks for the log to be opened again keeps the loop going; any other
        // ends it and so stops the hall. If the reopening fails, the reason is noted and the hall
        // goes on.
        while (machine::os::wait_for_server_signal() == machine::os::server_signal::reopen_log)
            if (const auto why = log.reopen()) log.note(*why);
        // The server's end answers the requests under way.
    }
    std::cout << "zalke-hall: stopped" << std::endl;
    return 0;
}

// The command and how many arguments it takes.
struct command {
    std::string_view name;
    // The exact number, not counting the command's own word.
    size_t arguments;
};
// Each name needs its branch in run_command as well: a name listed here without one would fall
// through to the last line there and run as an import.
constexpr command commands[] = {
    {"list", 0}, {"show", 1},  {"hide", 1},  {"unhide", 1}, {"rename", 2}, {"delete", 1},
    {"ban", 1},  {"unban", 1}, {"bans", 0},  {"backup", 1}, {"export", 1}, {"import", 1},
};

// main has checked the command's name and its number of arguments, which is why words[1] is read
// without a test. words[2] exists only for rename; the other three commands of that group pass an
// empty text.
int run_command(const hall_options& o, const std::vector<std::string>& words) {
    const std::string& c = words[0];
    if (c == "list") return list(o);
    if (c == "show") return show(o, words[1]);
    if (c == "hide" || c == "unhide" || c == "rename" || c == "delete")
        return change_game(o, c, words[1], words.size() > 2 ? words[2] : std::string());
    if (c == "ban" || c == "unban") return change_ban(o, c, words[1]);
    if (c == "bans") return list_bans(o);
    if (c == "backup") return backup(o, words[1]);
    if (c == "export") return export_to(o, words[1]);
    return import_from(o, words[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // This first parse serves to find the --config options. Without any, or when the files hold no
    // options, it is also the one that counts.
    options::command_line line = options::parse(program, argc, argv);
    // The files' options come first, so that the command line's win.
    std::vector<std::string> args;
    for (const options::given& g : line.options) {
        std::string error;
        // Several files may be named; their options are gathered in the order of the --config
        // options, so a later file wins over an earlier one.
        if (g.id == config && !read_config(g.value, args, error)) return options::refuse(program, error);
    }
    if (!args.empty()) {
        // Builds one command line from the program's name, the files' options and then the
        // original arguments. The pointers lead into the strings of args, which must not change
        // from here on.
        std::vector<const char*> all = {argv[0]};
        for (const std::string& a : args) all.push_back(a.c_str());
        all.insert(all.end(), argv + 1, argv + argc);
        line = options::parse(program, int(all.size()), all.data());
    }
    const std::string version =
        std::string("zalke-hall ") + zalke_version + " (" + zalke_game_version + ")\n";
    // Comes before the checks below, so --help and --version work without --data or --database.
    if (const auto status = options::answer(program, line, version)) return *status;
    hall_options o;
    o.server.site = "build-web/site";
    o.sim = sim_beside_me();
    bool named_proxy = false;  // the first --trusted-proxy replaces loopback
    for (const options::given& g : line.options) {
        // Half of INT_MAX as the upper bound leaves room to add two such counts, for example
        // workers and queue, without overflowing an int.
        const auto count = [&](int min) { return options::whole_number<int>(g.value, min, INT_MAX / 2); };
        switch (g.id) {
            case listen:
                if (!read_listen(g.value, o.server))
                    return options::refuse(program, options::invalid_argument("listen", g.value, "ADDR:PORT"));
                break;
            case data: o.data = g.value; break;
            case database: o.database = g.value; break;
            case config: break;
            case site: o.server.site = g.value; break;
            case sim: o.sim = g.value; break;
            case proxied: o.server.proxied = true; break;
            case trusted_proxy:
                // Clears the defaults only once over the combined options, so proxies named in a
                // configuration file and on the command line add up, where for a single value the
                // command line's would replace the file's.
                if (!named_proxy) o.server.trusted_proxies.clear();
                named_proxy = true;
                o.server.trusted_proxies.push_back(g.value);
                break;
            case hidden: o.filter.hidden = true; break;
            case name: o.filter.name = g.value; break;
            case json: o.json = true; break;
            case address:
                // Checked here so that list can later use the range without a test.
                if (!hall::ban_range(g.value))
                    return options::refuse(program, options::invalid_argument("address", g.value, "an address or a range"));
                o.address = g.value;
                break;
            case since: {
                const auto at = read_date(g.value);
                if (!at) return options::refuse(program, options::invalid_argument("since", g.value, "YYYY-MM-DD"));
                o.filter.since = *at;
                break;
            }
            case log_file: o.log = g.value; break;
            case log_format:
                if (g.value != "clf" && g.value != "json")
                    return options::refuse(program, options::invalid_argument("log-format", g.value, "clf or json"));
                o.log_format = g.value == "clf" ? hall::log_format::clf : hall::log_format::json;
                break;
            case keep_addresses: {
                // 0 is allowed and puts the limit at the present moment, so addresses go at the
                // first pass after the post.
                const auto days = options::whole_number<int>(g.value, 0, longest_keep_days);
                if (!days) return options::refuse(program, options::invalid_argument("keep-addresses", g.value, "a number of days"));
                o.keep_days = *days;
                break;
            }
            case workers:
            case queue:
            case rate:
            case worker_memory:
            case worker_seconds:
            case connections:
            case per_address:
            case live_quiet: {
                // 0 has a meaning for two of these: no memory limit, and no post left waiting for
                // a replay. The others need at least 1.
                const auto n = count(g.id == worker_memory || g.id == queue ? 0 : 1);
                if (!n) return options::refuse(program, options::invalid_argument(table[g.id].name, g.value, "a whole number"));
                if (g.id == workers) o.workers = *n;
                if (g.id == queue) o.queue = *n;
                if (g.id == rate) o.server.posts_per_minute = *n;
                if (g.id == worker_memory) o.limits.memory_mb = *n;
                if (g.id == worker_seconds) o.limits.wall_seconds = *n;
                if (g.id == connections) o.server.connections = *n;
                if (g.id == per_address) o.server.connections_per_address = *n;
                if (g.id == live_quiet) o.server.live.quiet_seconds = *n;
                break;
            }
        }
    }
    if (o.data.empty() && o.database.empty())
        return options::refuse(program, "say where the hall keeps its games: --data DIR or --database URL");
    const auto is_list_option = [](int id) { return id == hidden || id == name || id == address || id == since; };
    const std::string command_word = line.operands.empty() ? std::string() : line.operands[0];
    for (const options::given& g : line.options) {
        // command_word is empty when the hall is to serve, so these options are refused then too,
        // and not silently ignored.
        if (is_list_option(g.id) && command_word != "list")
            return options::refuse(program, "--" + std::string(table[g.id].name) + " is for list");
        if (g.id == json && command_word != "list" && command_word != "show" && command_word != "bans")
            return options::refuse(program, "--json is for list, show and bans");
    }
    // The commands and serve report by throwing, and the handler turns what they throw into one
    // line on standard error and status 1. By then their destructors have run, so locks are
    // released and a temporary work directory is gone.
    try {
        if (!line.operands.empty()) {
            const auto c = std::find_if(std::begin(commands), std::end(commands),
                                        [&](const command& k) { return k.name == command_word; });
            if (c == std::end(commands)) return options::refuse(program, command_word + ": no such command");
            // The operands include the command's word, hence the 1: rename, with an ID and a NAME,
            // needs exactly three.
            if (line.operands.size() != c->arguments + 1)
                return options::refuse(program, command_word + " takes " + std::to_string(c->arguments) +
                                                    (c->arguments == 1 ? " argument" : " arguments"));
            return run_command(o, line.operands);
        }
        return serve(o);
    } catch (const std::exception& e) {
        std::cerr << "zalke-hall: " << e.what() << "\n";
        return status_failed;
    }
}
