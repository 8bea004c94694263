// The verification workers: fork, limits, no network, exec zalke-sim --verify, read its JSON line.
#include "hall/verifier.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace hall {

namespace {

namespace fs = std::filesystem;

constexpr size_t largest_report = 64 * 1024;  // a 24-level game's line is a few kilobytes
constexpr int open_files = 32;
constexpr int status_verified = 0, status_refused = 6, status_bad_tape = 4;

#if defined(__x86_64__)
constexpr uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t audit_arch = 0;  // no filter: the network namespace alone keeps the worker off the net
#endif

// A seccomp filter that refuses socket() (EACCES) and lets everything else through.
struct socket_filter {
    sock_filter code[7] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    };
    sock_fprog program{sizeof code / sizeof code[0], code};
};

void limit(int resource, rlim_t value) {
    const rlimit r{value, value};
    setrlimit(resource, &r);
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void become_worker(const char* sim, const char* dir, int out_fd, const worker_limits& l,
                                socket_filter& filter) {
    if (chdir(dir) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(127);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // A namespace of its own has no network but the loopback, which is down; where making one is
    // not permitted, the filter below still refuses every socket.
    if (unshare(CLONE_NEWNET) != 0) unshare(CLONE_NEWUSER | CLONE_NEWNET);
    limit(RLIMIT_CPU, rlim_t(l.cpu_seconds));
    if (l.memory_mb > 0) limit(RLIMIT_AS, rlim_t(l.memory_mb) << 20);
    limit(RLIMIT_FSIZE, rlim_t(l.file_mb) << 20);
    limit(RLIMIT_NOFILE, open_files);
    limit(RLIMIT_CORE, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (audit_arch != 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program) != 0) _exit(127);
    char* const argv[] = {const_cast<char*>("zalke-sim"), const_cast<char*>("--verify"),
                          const_cast<char*>("game.ztape"), nullptr};
    execv(sim, argv);
    _exit(127);
}

// The worker's standard output up to its end or the deadline; false when the deadline came first.
bool read_report(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
    char chunk[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (out.size() < largest_report) out.append(chunk, size_t(n));
    }
}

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

// A private directory, gone however the replay ends.
struct private_dir {
    std::string path;
    explicit private_dir(const std::string& under) {
        std::string t = (fs::path(under) / "worker-XXXXXX").string();
        if (mkdtemp(t.data()) != nullptr) path = t;
    }
    ~private_dir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    private_dir(const private_dir&) = delete;
    private_dir& operator=(const private_dir&) = delete;
};

}  // namespace

verifier::verifier(std::string sim, std::string work_dir, int workers, int queue, worker_limits limits)
    : sim_(std::move(sim)), work_dir_(std::move(work_dir)), workers_(workers), queue_(queue), limits_(limits) {
    std::error_code ec;
    fs::create_directories(work_dir_, ec);
}

std::optional<outcome> verifier::verify(std::string_view tape) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ >= workers_ && waiting_ >= queue_) return std::nullopt;
        ++waiting_;
        free_.wait(lock, [&] { return running_ < workers_; });
        --waiting_;
        ++running_;
    }
    outcome o;
    try {
        o = replay(tape);
    } catch (...) {
        o = refused("the hall could not replay the tape");
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    free_.notify_one();
    return o;
}

outcome verifier::replay(std::string_view tape) {
    const private_dir dir(work_dir_);
    if (dir.path.empty()) return refused("the hall could not replay the tape");
    {
        std::ofstream out(fs::path(dir.path) / "game.ztape", std::ios::binary);
        out.write(tape.data(), std::streamsize(tape.size()));
        if (!out) return refused("the hall could not replay the tape");
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return refused("the hall could not replay the tape");
    socket_filter filter;
    const pid_t pid = fork();
    if (pid == 0) become_worker(sim_.c_str(), dir.path.c_str(), pipe_fds[1], limits_, filter);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return refused("the hall could not replay the tape");
    }
    std::string report;
    const bool in_time =
        read_report(pipe_fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(limits_.wall_seconds), report);
    close(pipe_fds[0]);
    if (!in_time) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!in_time) return refused("the replay of the tape took too long");
    if (!WIFEXITED(status)) return refused("the replay of the tape failed");
    return from_report(WEXITSTATUS(status), report);
}

}  // namespace hall
