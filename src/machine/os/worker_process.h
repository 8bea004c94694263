// Workers: another program run in a sandbox of its own, so that input that crashes or hangs it
// costs that one process. The hall's replays; the game's builds have none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine::os {

// What a worker may use; past a limit the system stops it.
struct sandbox_limits {
    int cpu_seconds = 0;
    int64_t memory_mb = 0;  // address space; 0 for none
    int64_t file_mb = 0;    // the most it may write to one file
    int open_files = 0;
};

// How a worker ended.
struct worker_end {
    enum class how {
        exited,       // status is its exit status
        signalled,    // a signal ended it (a crash, or a limit it passed)
        out_of_time,  // it ran past its time on the clock and was killed
        not_started,  // no process could be made for it
    } ended = how::not_started;
    int status = 0;
    std::string output;  // its standard output, cut off near the most asked for
};

// Runs program (args from argv[0] on) in directory with standard input and error on /dev/null,
// none of the caller's descriptors, no network and the limits; reads its standard output until
// it closes it or wall_seconds pass on the clock, kills it then, and reaps it. Called from any
// thread; keeps nothing.
worker_end run_worker(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
                      const sandbox_limits& limits, int wall_seconds, size_t largest_output);

// A directory of its own under another, its name the prefix and a random suffix, removed with all
// it holds when this goes.
class private_directory {
public:
    private_directory(const std::string& under, const std::string& prefix);
    ~private_directory();
    private_directory(const private_directory&) = delete;
    private_directory& operator=(const private_directory&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace machine::os
