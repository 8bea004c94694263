// Verification by replay: each posted tape replayed by zalke-sim --verify in a worker process of
// its own, with limits, no network and a private directory, behind a bounded queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hall {

struct worker_limits {
    int cpu_seconds = 10;        // far beyond the longest game's replay
    int wall_seconds = 20;       // a worker that sleeps or blocks is killed here
    int64_t memory_mb = 1024;    // address space; 0 for none (a sanitizer's build reserves terabytes)
    int64_t file_mb = 16;        // the most a worker may write to one file
};

// What the worker found: a game the hall may rank, or why not.
struct outcome {
    bool verified = false;
    std::string reason;  // when not verified, for the poster
    int64_t score = 0;
    int level = 0, lives = 0, duration = 0, difficulty = 0;
    std::string date, version;
    std::optional<std::string> typed_name;  // typed into the game's own table, when it ranked
};

// Replays tapes for posts: done gets what the replay found, once, on this thread or another.
class replayer {
public:
    virtual ~replayer() = default;
    // False, at once and with done never called, when no more replays can wait; address is the
    // poster's, so that one poster cannot take every place.
    virtual bool replay(std::shared_ptr<const std::string> tape, const std::string& address,
                        std::function<void(const outcome&)> done) = 0;
};

class verifier : public replayer {
public:
    // sim: the zalke-sim to run; work_dir: where the private directories are made; workers: how
    // many replay at once; queue: how many more posts may wait for one.
    verifier(std::string sim, std::string work_dir, int workers, int queue, worker_limits limits);

    // Replays the tape on the calling thread, once a worker is free.
    bool replay(std::shared_ptr<const std::string> tape, const std::string& address,
                std::function<void(const outcome&)> done) override;

private:
    outcome run(std::string_view tape);

    std::string sim_, work_dir_;
    int workers_, queue_;
    worker_limits limits_;
    std::mutex mutex_;
    std::condition_variable free_;
    int running_ = 0, waiting_ = 0;
};

}  // namespace hall
