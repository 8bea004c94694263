// zalke-hall: a hall of fame that replays every posted tape, serving the browser build beside it.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "hall/server.h"
#include "hall/storage.h"
#include "hall/tape_id.h"
#include "hall/verifier.h"
#include "machine/options.h"
#include "machine/os/server_files.h"
#include "machine/os/stop_signals.h"
#include "zalke_version.h"

namespace {

namespace fs = std::filesystem;

constexpr int status_failed = 1;
constexpr int default_queue = 64;
// Descriptors beside the connections: the listening socket, the databases, the workers' pipes.
constexpr uint64_t reserved_descriptors = 256;

enum option_id {
    listen, data, database, site, sim, workers, queue, rate, worker_memory, worker_seconds, connections, per_address,
    proxied, trusted_proxy, config
};

constexpr options::option table[] = {
    {listen, "listen", "ADDR:PORT", "serve on this address and port (127.0.0.1:8080, [::1]:8080; port 0 picks one)"},
    {data, "data", "DIR", "keep the database and the tapes in DIR, and the workers' files (hall-data)"},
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
    {config, "config", "FILE", "read options from FILE first, one a line: NAME = VALUE"},
};

constexpr options::program program = {
    "zalke-hall",
    "[hide ID]",
    0,
    2,
    "Serve a hall of fame of ORB of ZALKE: each posted tape is replayed, and its game ranked.",
    table,
    "zalke-hall hide ID takes the game ID off the hall's lists; its tape stays stored.\n"
    "Several halls may serve one PostgreSQL database; each verifies with its own workers.\n"
    "\n"
    "Exit status:\n"
    " 0  for --help and --version, when a signal stops the hall, and when hide has hidden\n"
    " 1  when the hall cannot start, or hide finds no such game\n"
    " 2  for a command line that cannot be run\n",
};

struct hall_options {
    hall::server_config server;
    std::string data = "hall-data";
    std::string database;  // a PostgreSQL URL; none for SQLite under data
    std::string sim;
    int workers = int(std::max(1U, std::thread::hardware_concurrency()));
    int queue = default_queue;
    hall::worker_limits limits;
};

// ADDR:PORT, or [ADDR]:PORT for an IPv6 address, into the server's configuration.
bool read_listen(const std::string& text, hall::server_config& c) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const auto port = options::whole_number<uint16_t>(std::string_view(text).substr(colon + 1), 0, UINT16_MAX);
    if (!port) return false;
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    c.address = address;
    c.port = *port;
    return true;
}

std::string sim_beside_me() {
    std::error_code ec;
    const fs::path me = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("zalke-sim") : (me.parent_path() / "zalke-sim").string();
}

std::unique_ptr<hall::storage> open_storage(const hall_options& o) {
    return o.database.empty() ? hall::open_sqlite(o.data) : hall::open_postgres(o.database);
}

// A configuration file's options as a command line's: NAME = VALUE (or NAME VALUE, or NAME alone for a
// switch) a line, blank lines and # comments skipped. False, with the reason, for a file that cannot be read.
bool read_config(const std::string& path, std::vector<std::string>& args, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto trimmed = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t split = line.find_first_of(" \t=");
        const std::string name = line.substr(0, split);
        std::string value = split == std::string::npos ? std::string() : trimmed(line.substr(split));
        if (value.starts_with("=")) value = trimmed(value.substr(1));
        if (name == table[config].name) {
            error = path + ":" + std::to_string(number) + ": a configuration file names no other";
            return false;
        }
        args.push_back("--" + name + (value.empty() ? "" : "=" + value));
    }
    return true;
}

int hide(const hall_options& o, const std::string& id) {
    if (!hall::is_tape_id(id)) {
        std::cerr << "zalke-hall: " << id << ": not a game's id (64 hexadecimal digits)\n";
        return status_failed;
    }
    const auto store = open_storage(o);
    if (!store->hide(id)) {
        std::cerr << "zalke-hall: no game " << id << " in " << o.data << "\n";
        return status_failed;
    }
    std::cout << "zalke-hall: " << id << " is hidden; its tape stays in " << o.data << "\n";
    return 0;
}

// Refuses to start, with the one line that says why.
int refuse_to_start(const std::string& why) {
    std::cerr << "zalke-hall: " << why << "\n";
    return status_failed;
}

int serve(hall_options o) {
    // Before any thread starts, so that every thread leaves the stop signals to the wait below.
    machine::os::hold_stop_signals();
    // Before any file in it is touched: a second hall on the directory would clean up the first's.
    const machine::os::directory_lock lock(o.data);
    if (!lock.held()) return refuse_to_start(lock.reason());
    const std::string work = (fs::path(o.data) / "work").string();
    // A worker runs in a directory of its own: the program is found from anywhere.
    std::error_code ec;
    o.sim = fs::absolute(o.sim, ec).string();
    const hall::sim_check sim = hall::check_sim(o.sim, work, zalke_version);
    if (!sim.ok) return refuse_to_start(sim.what);
    const uint64_t descriptors = machine::os::raise_open_file_limit();
    if (descriptors <= reserved_descriptors) return refuse_to_start("too few descriptors may be opened");
    o.server.connections = int(std::min<uint64_t>(uint64_t(o.server.connections), descriptors - reserved_descriptors));
    const auto store = open_storage(o);
    hall::verifier verifier(o.sim, work, o.workers, o.queue, o.limits);
    hall::server server(o.server, *store, verifier);
    const bool v6 = o.server.address.find(':') != std::string::npos;
    std::cout << "zalke-hall: serving http://" << (v6 ? "[" : "") << o.server.address << (v6 ? "]" : "") << ":"
              << server.port() << "/ from "
              << o.server.site << ", data in " << o.data << std::endl;
    machine::os::wait_for_stop_signal();
    std::cout << "zalke-hall: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    options::command_line line = options::parse(program, argc, argv);
    // The files' options come first, so that the command line's win.
    std::vector<std::string> args;
    for (const options::given& g : line.options) {
        std::string error;
        if (g.id == config && !read_config(g.value, args, error)) return options::refuse(program, error);
    }
    if (!args.empty()) {
        std::vector<const char*> all = {argv[0]};
        for (const std::string& a : args) all.push_back(a.c_str());
        all.insert(all.end(), argv + 1, argv + argc);
        line = options::parse(program, int(all.size()), all.data());
    }
    const std::string version =
        std::string("zalke-hall ") + zalke_version + " (" + zalke_game_version + ")\n";
    if (const auto status = options::answer(program, line, version)) return *status;
    hall_options o;
    o.server.site = "build-web/site";
    o.sim = sim_beside_me();
    bool named_proxy = false;  // the first --trusted-proxy replaces loopback
    for (const options::given& g : line.options) {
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
                if (!named_proxy) o.server.trusted_proxies.clear();
                named_proxy = true;
                o.server.trusted_proxies.push_back(g.value);
                break;
            case workers:
            case queue:
            case rate:
            case worker_memory:
            case worker_seconds:
            case connections:
            case per_address: {
                const auto n = count(g.id == worker_memory || g.id == queue ? 0 : 1);
                if (!n) return options::refuse(program, options::invalid_argument(table[g.id].name, g.value, "a whole number"));
                if (g.id == workers) o.workers = *n;
                if (g.id == queue) o.queue = *n;
                if (g.id == rate) o.server.posts_per_minute = *n;
                if (g.id == worker_memory) o.limits.memory_mb = *n;
                if (g.id == worker_seconds) o.limits.wall_seconds = *n;
                if (g.id == connections) o.server.connections = *n;
                if (g.id == per_address) o.server.connections_per_address = *n;
                break;
            }
        }
    }
    try {
        if (!line.operands.empty()) {
            if (line.operands[0] != "hide" || line.operands.size() != 2)
                return options::refuse(program, "the one command is hide ID");
            return hide(o, line.operands[1]);
        }
        return serve(o);
    } catch (const std::exception& e) {
        std::cerr << "zalke-hall: " << e.what() << "\n";
        return status_failed;
    }
}
