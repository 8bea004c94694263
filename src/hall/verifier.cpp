// The verification workers: zalke-sim --verify run as a sandboxed worker on a private copy of the
// tape, its JSON line read into what the hall ranks.
#include "hall/verifier.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "machine/os/worker_process.h"

namespace hall {

namespace {

namespace fs = std::filesystem;

constexpr size_t largest_report = 64 * 1024;  // a 24-level game's line is a few kilobytes
constexpr int open_files = 32;
constexpr int status_verified = 0, status_refused = 6, status_bad_tape = 4;

outcome refused(std::string reason) {
    outcome o;
    o.reason = std::move(reason);
    return o;
}

outcome from_report(int status, const std::string& report) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(report.substr(0, report.find('\n')));
        if (status == status_bad_tape || status == status_refused)
            return refused(j.at("error").get<std::string>());
        if (status != status_verified || !j.at("verified").get<bool>())
            return refused("the replay of the tape failed");
        outcome o;
        o.verified = true;
        o.score = j.at("score").get<int64_t>();
        o.level = j.at("level").get<int>();
        o.lives = j.at("lives").get<int>();
        o.duration = j.at("duration").get<int>();
        o.difficulty = j.at("difficulty").get<int>();
        o.date = j.at("date").get<std::string>();
        o.version = j.at("version").get<std::string>();
        if (j.at("ranked").get<bool>() && j.at("name").is_string()) o.typed_name = j.at("name").get<std::string>();
        return o;
    } catch (const nlohmann::json::exception&) {
        return refused("the replay of the tape failed");
    }
}

}  // namespace

verifier::verifier(std::string sim, std::string work_dir, int workers, int queue, worker_limits limits)
    : sim_(std::move(sim)), work_dir_(std::move(work_dir)), workers_(workers), queue_(queue), limits_(limits) {
    std::error_code ec;
    fs::create_directories(work_dir_, ec);
}

bool verifier::replay(std::shared_ptr<const std::string> tape, const std::string&,
                      std::function<void(const outcome&)> done) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ >= workers_ && waiting_ >= queue_) return false;
        ++waiting_;
        free_.wait(lock, [&] { return running_ < workers_; });
        --waiting_;
        ++running_;
    }
    outcome o;
    try {
        o = run(*tape);
    } catch (...) {
        o = refused("the hall could not replay the tape");
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    free_.notify_one();
    done(o);
    return true;
}

outcome verifier::run(std::string_view tape) {
    // A private directory, gone however the replay ends.
    const machine::os::private_directory dir(work_dir_, "worker-");
    if (dir.path().empty()) return refused("the hall could not replay the tape");
    {
        std::ofstream out(fs::path(dir.path()) / "game.ztape", std::ios::binary);
        out.write(tape.data(), std::streamsize(tape.size()));
        if (!out) return refused("the hall could not replay the tape");
    }
    const machine::os::sandbox_limits sandbox{limits_.cpu_seconds, limits_.memory_mb, limits_.file_mb, open_files};
    const machine::os::worker_end end = machine::os::run_worker(
        sim_, {"zalke-sim", "--verify", "game.ztape"}, dir.path(), sandbox, limits_.wall_seconds, largest_report);
    using how = machine::os::worker_end::how;
    switch (end.ended) {
        case how::not_started: return refused("the hall could not replay the tape");
        case how::out_of_time: return refused("the replay of the tape took too long");
        case how::signalled: return refused("the replay of the tape failed");
        case how::exited: break;
    }
    return from_report(end.status, end.output);
}

}  // namespace hall
