// Verification by replay: each posted tape replayed by zalke-sim --verify in a worker process of
// its own, with limits, no network and a private directory, behind a bounded queue that each
// poster may fill only a share of.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/os/worker_process.h"

namespace hall {

struct worker_limits {
    int cpu_seconds = 10;        // far beyond the longest game's replay
    int wall_seconds = 20;       // a worker that sleeps or blocks is killed here
    int64_t memory_mb = 1024;    // address space; 0 for none (a sanitizer's build reserves terabytes)
    int64_t file_mb = 16;        // the most a worker may write to one file
};

// What the worker found: a game the hall may rank, or why not; or that the hall itself could not
// replay the tape, which says nothing of the tape.
struct outcome {
    bool verified = false;
    std::string reason;  // when not verified, for the poster
    std::string fault;   // the hall's own fault (no worker, no room to write), for its log; empty for none
    int64_t score = 0;
    int level = 0, lives = 0, duration = 0, difficulty = 0;
    std::string game;  // the digest of what the game was asked and answered to its final score
    std::string date, version;
    std::optional<std::string> typed_name;  // typed into the game's own table, when it ranked
    std::string screen;  // the last screen the replay showed, as a PNG; empty for none
    std::vector<int64_t> level_scores;  // the score as each level's play ended
};

// The most a final screen's PNG may take: a 640x400 picture of the game's 16 colours is a few
// kilobytes, one of noise at most some hundred.
inline constexpr size_t largest_screen = 512 * 1024;

// Replays tapes for posts: done gets what the replay found, once, on this thread or another.
class replayer {
public:
    virtual ~replayer() = default;
    // False, at once and with done never called, when no more replays can wait; address is the
    // poster's, so that one poster cannot take every place.
    virtual bool replay(std::shared_ptr<const std::string> tape, const std::string& address,
                        std::function<void(const outcome&)> done) = 0;
    // Takes no more replays and answers the waiting ones as the hall's fault; returns once every
    // replay begun has called its done.
    virtual void stop() = 0;
};

// The version zalke-sim --version reports, or why it cannot be had; checked before serving.
struct sim_check {
    bool ok = false;
    std::string what;  // the version, or the reason
};
sim_check check_sim(const std::string& sim, const machine::os::worker_sandbox& sandbox, const std::string& work_dir,
                    const std::string& version);

class verifier : public replayer {
public:
    // sim: the zalke-sim to run in sandbox; work_dir: where the private directories are made, what
    // an earlier hall left there removed; workers: how many replay at once; queue: how many more
    // posts may wait for one.
    verifier(std::string sim, machine::os::worker_sandbox sandbox, std::string work_dir, int workers, int queue,
             worker_limits limits);
    ~verifier() override;
    verifier(const verifier&) = delete;
    verifier& operator=(const verifier&) = delete;

    // The replay runs on one of the verifier's threads, which calls done.
    bool replay(std::shared_ptr<const std::string> tape, const std::string& address,
                std::function<void(const outcome&)> done) override;
    void stop() override;

private:
    struct job {
        std::shared_ptr<const std::string> tape;
        std::function<void(const outcome&)> done;
        std::string group;
    };
    void work();
    outcome run(std::string_view tape) const;

    std::string sim_;
    machine::os::worker_sandbox sandbox_;
    std::string work_dir_;
    int workers_, queue_, share_;
    worker_limits limits_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // The waiting jobs by poster, served in turn so that one poster's many wait behind the others.
    std::map<std::string, std::deque<job>> waiting_;
    std::deque<std::string> turns_;
    std::map<std::string, int> held_;  // waiting and running, by poster
    int queued_ = 0, running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace hall
