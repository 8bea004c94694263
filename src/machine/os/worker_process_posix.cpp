// Workers on Linux: fork, then in the child a network namespace of its own, rlimits, no new
// privileges and a seccomp filter that refuses socket(), then exec; the parent polls the output
// pipe against the deadline and reaps the child.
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
#include <cstdlib>
#include <filesystem>

#include "machine/os/worker_process.h"

namespace machine::os {

namespace {

namespace fs = std::filesystem;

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

// In the child between fork and exec: only calls that are safe there, nothing allocated.
[[noreturn]] void become_worker(const char* program, char* const argv[], const char* dir, int out_fd,
                                const sandbox_limits& l, socket_filter& filter) {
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
    limit(RLIMIT_NOFILE, rlim_t(l.open_files));
    limit(RLIMIT_CORE, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (audit_arch != 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program) != 0) _exit(127);
    execv(program, argv);
    _exit(127);
}

// The worker's standard output up to its end or the deadline; false when the deadline came first.
bool read_output(int fd, std::chrono::steady_clock::time_point deadline, size_t largest, std::string& out) {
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
        if (out.size() < largest) out.append(chunk, size_t(n));
    }
}

}  // namespace

worker_end run_worker(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
                      const sandbox_limits& limits, int wall_seconds, size_t largest_output) {
    worker_end end;
    // Everything the child needs is made before the fork: a threaded parent's child may not allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    socket_filter filter;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return end;
    const pid_t pid = fork();
    if (pid == 0) become_worker(program.c_str(), argv.data(), directory.c_str(), pipe_fds[1], limits, filter);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return end;
    }
    const bool in_time = read_output(pipe_fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds),
                                     largest_output, end.output);
    close(pipe_fds[0]);
    if (!in_time) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!in_time) {
        end.ended = worker_end::how::out_of_time;
    } else if (WIFEXITED(status)) {
        end.ended = worker_end::how::exited;
        end.status = WEXITSTATUS(status);
    } else {
        end.ended = worker_end::how::signalled;
    }
    return end;
}

private_directory::private_directory(const std::string& under, const std::string& prefix) {
    std::string t = (fs::path(under) / (prefix + "XXXXXX")).string();
    if (mkdtemp(t.data()) != nullptr) path_ = t;
}

private_directory::~private_directory() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace machine::os
