// Workers: another program run in a sandbox of its own, so that input that crashes, hangs or
// takes it over costs that one process and can tell the caller nothing but lies about itself.
// The hall's replays; the game's builds have none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/os/program_files.h"

namespace machine::os {

// What a worker may use; past a limit the system stops it.
struct sandbox_limits {
    int cpu_seconds = 0;
    int64_t memory_mb = 0;  // address space; 0 for none
    int64_t file_mb = 0;    // the most it may write to one file
    int open_files = 0;
};

// How the workers are kept apart, found once by prepare_sandbox.
struct worker_sandbox {
    // As root, each worker runs as a uid and gid of its own from a range no account uses; else a
    // user namespace maps the caller's own ids to the worker's.
    bool own_ids = false;
    std::vector<needed_file> files;  // the program and what it loads: the only files a worker sees
};

// How a worker ended.
struct worker_end {
    enum class how {
        exited,       // status is its exit status
        signalled,    // a signal ended it (a crash, or a limit it passed)
        out_of_time,  // it ran past its time on the clock and was killed
        not_started,  // no process could be made for it, or its sandbox could not be set up
    } ended = how::not_started;
    int status = 0;
    std::string output;  // its standard output, cut off near the most asked for
    std::string fault;   // when not started, why
};

// The sandbox a worker running program is made in, tried once by running program with trial_args
// in it (in a directory made under scratch) and seeing it exit 0. Called at start; the reason in
// fault, and nothing, when no sandbox can be made here.
std::optional<worker_sandbox> prepare_sandbox(const std::string& program, const std::vector<std::string>& trial_args,
                                              const std::string& scratch, std::string& fault);

// Runs program (args from argv[0] on) in its sandbox: process 1 of PID, mount, network, IPC and
// UTS namespaces of its own, in a session of its own, as its own unprivileged user, with an empty
// environment and standard input and error on /dev/null; its root an empty read-only tmpfs with
// the sandbox's files bound read-only at their paths, directory bound writable at /tmp (its
// working directory) and /proc its own; no new privileges, the limits, one process, and a system
// call allow-list. Reads its standard output until it closes it, waits for its end until
// wall_seconds pass on the clock and kills it then, its whole namespace with it, and reaps it.
// Called from any thread; keeps nothing.
worker_end run_worker(const worker_sandbox& sandbox, const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const sandbox_limits& limits, int wall_seconds, size_t largest_output);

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
