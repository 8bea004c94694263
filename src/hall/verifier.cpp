// The verification workers: zalke-sim --verify run as a sandboxed worker on a private copy of the
// tape, its JSON line read into what the hall ranks, on threads of the verifier's own.
#include "hall/verifier.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hall/tape_id.h"
#include "machine/os/ip_address.h"
#include "machine/os/worker_process.h"

namespace hall {

namespace {

namespace fs = std::filesystem;

constexpr size_t largest_report = 64 * 1024;  // a 24-level game's line is a few kilobytes
constexpr int open_files = 32;
constexpr int status_verified = 0, status_refused = 6, status_bad_tape = 4;
constexpr int status_not_run = 127;  // the worker's child could not set up or exec the program
constexpr int queue_share_parts = 4;  // one poster may hold a quarter of the workers and the queue
constexpr const char* worker_prefix = "worker-";
constexpr int version_seconds = 10;
constexpr size_t largest_version = 256;
constexpr const char* screen_name = "screen.png";

outcome refused(std::string reason) {
    outcome o;
    o.reason = std::move(reason);
    return o;
}

// The poster gets the general reason; paths and system messages go only into fault.
outcome hall_fault(std::string fault) {
    outcome o;
    o.reason = "the hall could not replay the tape";
    o.fault = std::move(fault);
    return o;
}

// Tells the hall's faults from the tape's: 127 and unlisted statuses are faults, while 4 and 6
// give the worker's own error text as the reason. Status 0 is not enough: at() and get() throw on
// a missing key or a wrong type, and the catch then refuses the tape.
outcome from_report(int status, const std::string& report) {
    if (status == status_not_run) return hall_fault("a worker could not run the verifier");
    if (status != status_verified && status != status_refused && status != status_bad_tape)
        return hall_fault("the verifier ended with status " + std::to_string(status));
    nlohmann::json j;
    try {
        // Only the first line is parsed; with no newline, find gives npos and substr takes the
        // whole report.
        j = nlohmann::json::parse(report.substr(0, report.find('\n')));
        if (status == status_bad_tape || status == status_refused)
            return refused(j.at("error").get<std::string>());
        if (!j.at("verified").get<bool>()) return refused("the replay of the tape failed");
        outcome o;
        o.verified = true;
        o.score = j.at("score").get<int64_t>();
        o.level = j.at("level").get<int>();
        o.lives = j.at("lives").get<int>();
        o.duration = j.at("duration").get<int>();
        o.difficulty = j.at("difficulty").get<int>();
        o.game = j.at("game").get<std::string>();
        // The game's digest has the form of a tape's id: SHA-256 in lowercase hex.
        if (!is_tape_id(o.game)) return refused("the replay of the tape failed");
        o.date = j.at("date").get<std::string>();
        o.version = j.at("version").get<std::string>();
        for (const auto& l : j.at("levels")) o.level_scores.push_back(l.at("score").get<int64_t>());
        // name is looked up only when ranked is true, so an unranked game may lack it; a null name
        // leaves typed_name unset.
        if (j.at("ranked").get<bool>() && j.at("name").is_string()) o.typed_name = j.at("name").get<std::string>();
        return o;
    } catch (const nlohmann::json::exception&) {
        // The worker ran the tape and said nothing a hall reads: the tape took it over or broke it.
        return refused("the replay of the tape failed");
    }
}

// Writes the worker's copy of the tape; the reason when it cannot be written whole.
std::optional<std::string> write_copy(const fs::path& path, std::string_view tape) {
    std::ofstream out(path, std::ios::binary);
    if (out) out.write(tape.data(), std::streamsize(tape.size()));
    // Closing here flushes the buffer while a failure can still be seen; left to the destructor, a
    // full disk could let a cut tape pass as whole.
    if (out) out.close();
    if (out) return std::nullopt;
    return "the worker's copy of the tape cannot be written: " + std::string(std::strerror(errno));
}

// The worker's picture of the final screen, if it made one of a size a screen has: the entry is
// still made without it, the page then saying it has none.
std::string read_screen(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file sets ec. The size is checked before the buffer is made, so an oversized
    // picture takes no memory.
    if (ec || size == 0 || size > largest_screen) return {};
    std::ifstream in(path, std::ios::binary);
    std::string png(size_t(size), '\0');
    if (!in.read(png.data(), std::streamsize(png.size()))) return {};
    return png;
}

}  // namespace

// Runs the program once in the sandbox it is given and expects its output to begin with the word
// zalke-sim and exactly this hall's version.
sim_check check_sim(const std::string& sim, const machine::os::worker_sandbox& sandbox, const std::string& work_dir,
                    const std::string& version) {
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    const machine::os::private_directory dir(work_dir, worker_prefix);
    if (dir.path().empty()) return {false, work_dir + ": no directory can be made there for the workers"};
    const machine::os::sandbox_limits limits{version_seconds, 0, 0, open_files};
    const machine::os::worker_end end = machine::os::run_worker(sandbox, sim, {"zalke-sim", "--version"}, dir.path(),
                                                                limits, version_seconds, largest_version);
    if (end.ended != machine::os::worker_end::how::exited || end.status == status_not_run)
        return {false, sim + ": cannot be run"};
    std::istringstream words(end.output);
    std::string program, reported;
    words >> program >> reported;
    if (end.status != 0 || program != "zalke-sim") return {false, sim + ": not a zalke-sim (its --version says otherwise)"};
    if (reported != version) return {false, sim + ": zalke-sim " + reported + ", not this hall's " + version};
    return {true, reported};
}

// share_ counts running and waiting jobs together: 2 workers and a queue of 14 give 16 / 4 = 4
// places a poster. With 1 worker and a queue of 2, 3 / 4 rounds down to 0 and max makes it 1,
// without which every post would be refused.
verifier::verifier(std::string sim, machine::os::worker_sandbox sandbox, std::string work_dir, int workers, int queue,
                   worker_limits limits)
    : sim_(std::move(sim)),
      sandbox_(std::move(sandbox)),
      work_dir_(std::move(work_dir)),
      workers_(workers),
      queue_(queue),
      share_(std::max(1, (workers + queue) / queue_share_parts)),
      limits_(limits) {
    std::error_code ec;
    fs::create_directories(work_dir_, ec);
    // What a hall killed mid-replay left: each hall holds its data directory alone.
    for (const auto& e : fs::directory_iterator(work_dir_, ec))
        if (e.path().filename().string().starts_with(worker_prefix)) fs::remove_all(e.path(), ec);
    // Threads start last, once the old directories are swept; a worker begun earlier could lose
    // its own directory to the sweep.
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

verifier::~verifier() { stop(); }

// Tests and counts under one lock, so two posts at once cannot both take the last place. Places
// are counted by address group, not by single address.
bool verifier::replay(std::shared_ptr<const std::string> tape, const std::string& address,
                      std::function<void(const outcome&)> done) {
    std::string group = machine::os::ip_address_group(address);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || queued_ + running_ >= workers_ + queue_ || held_[group] >= share_) {
            // Reading held_[group] may have made a zero entry; dropping it keeps refused posters
            // from growing the map.
            if (held_[group] == 0) held_.erase(group);
            return false;
        }
        ++held_[group];
        ++queued_;
        std::deque<job>& mine = waiting_[group];
        // A group stands in turns_ exactly once while it has waiting jobs, so it joins only with
        // its first; a second entry would give it extra turns and outlast its queue.
        if (mine.empty()) turns_.push_back(group);
        mine.push_back({std::move(tape), std::move(done), std::move(group)});
    }
    ready_.notify_one();
    return true;
}

void verifier::work() {
    for (;;) {
        job next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || queued_ > 0; });
            // Nothing queued here means stopping, since the wait otherwise ends only on a job.
            if (queued_ == 0) return;
            const std::string group = turns_.front();
            turns_.pop_front();
            std::deque<job>& theirs = waiting_[group];
            next = std::move(theirs.front());
            theirs.pop_front();
            // A group with more jobs goes to the back: if A posts three and then B one before any
            // is taken, they are taken as A, B, A, A.
            if (theirs.empty())
                waiting_.erase(group);
            else
                turns_.push_back(group);
            --queued_;
            ++running_;
        }
        outcome o;
        try {
            o = run(*next.tape);
        } catch (const std::exception& e) {
            o = hall_fault(e.what());
        }
        // Called without the lock and before the place is freed, so a slow done still counts as
        // running. It must not throw: outside the try, an exception would leave the thread and end
        // the process.
        next.done(o);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            if (--held_[next.group] == 0) held_.erase(next.group);
        }
    }
}

// Waiting jobs are moved out under the lock and answered after it, so a done that calls replay()
// is refused rather than deadlocked. With queued_ at 0 idle workers leave, and busy ones finish
// their replay first. A later call, such as the destructor's, finds nothing waiting and no thread
// joinable.
void verifier::stop() {
    std::vector<job> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& [group, jobs] : waiting_)
            for (job& j : jobs) dropped.push_back(std::move(j));
        waiting_.clear();
        turns_.clear();
        queued_ = 0;
    }
    ready_.notify_all();
    for (job& j : dropped) j.done(hall_fault("the hall is stopping"));
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

outcome verifier::run(std::string_view tape) const {
    // A private directory, gone however the replay ends.
    const machine::os::private_directory dir(work_dir_, worker_prefix);
    if (dir.path().empty()) return hall_fault(work_dir_ + ": no directory can be made there for a worker");
    if (const auto failed = write_copy(fs::path(dir.path()) / "game.ztape", tape)) return hall_fault(*failed);
    const machine::os::sandbox_limits sandbox{limits_.cpu_seconds, limits_.memory_mb, limits_.file_mb, open_files};
    const machine::os::worker_end end =
        machine::os::run_worker(sandbox_, sim_, {"zalke-sim", "--verify", "game.ztape", "--snap-end", screen_name},
                                dir.path(), sandbox, limits_.wall_seconds, largest_report);
    using how = machine::os::worker_end::how;
    // Running out of time or dying by a signal is laid to the tape; only a worker that never
    // started is the hall's fault here.
    switch (end.ended) {
        case how::not_started: return hall_fault("no worker process could be made: " + end.fault);
        case how::out_of_time: return refused("the replay of the tape took too long");
        case how::signalled: return refused("the replay of the tape failed");
        case how::exited: break;
    }
    outcome o = from_report(end.status, end.output);
    // The picture must be read before dir goes out of scope and takes the files with it.
    if (o.verified) o.screen = read_screen(fs::path(dir.path()) / screen_name);
    return o;
}

}  // namespace hall
