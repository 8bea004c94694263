// Workers on Linux: clone into new PID, mount, network, IPC, UTS and cgroup namespaces (and a user
// namespace when the caller is not root), an empty root built and pivoted to in the child, the
// worker's own ids, rlimits, no new privileges and a seccomp allow-list, then exec; the parent
// polls the output pipe and the process against the deadline and reaps the child. Process 1 of a
// PID namespace takes every other process in it with it when it ends.
//
// The child shares the caller's memory until its exec, as posix_spawn's does, on a stack of its
// own while the calling thread waits: a copy of a threaded server's page tables, and the faults of
// every thread writing to its pages afterwards, cost more than the rest of the worker's start.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "machine/os/worker_process.h"
#include "machine/os/worker_syscalls.h"

namespace machine::os {

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr uint32_t audit_arch = AUDIT_ARCH_X86_64;
constexpr uint32_t x32_calls = 0x40000000;  // the x32 ABI's numbers, which the list does not mean
#elif defined(__aarch64__)
constexpr uint32_t audit_arch = AUDIT_ARCH_AARCH64;
constexpr uint32_t x32_calls = 0;
#else
#error "the workers' system call allow-list is measured for x86-64 and arm64 only"
#endif

// The workers' ids as root: a range that no distribution, systemd or container manager hands out
// (above systemd's containers, below its foreign range), one per worker so that each is the only
// process of its user and RLIMIT_NPROC of 1 holds it to itself.
constexpr uint32_t first_worker_id = 0x7a170000;
constexpr uint32_t worker_ids = 0x10000;
std::atomic<uint32_t> next_worker_id{0};

// The worker's root: directories and empty files to bind over, nothing else, and read-only.
constexpr const char* root_options = "size=1m,nr_inodes=4096,mode=0755";
constexpr const char* own_dir = "/tmp";  // where tmpfile() looks, and the worker's directory
constexpr const char* own_proc = "/proc";
constexpr const char* proc_options = "subset=pid";
constexpr int high_fds = 64;  // above every descriptor the child is about to place
constexpr int fault_fd = 3;   // closed by a successful exec, so that the parent reads nothing
constexpr int max_processes = 1;
// The child's stack until its exec: its set-up calls, and a sanitizer's redzones around them.
constexpr size_t child_stack_bytes = 256 * 1024;

// The sanitizers' leak check at exit stops the process with ptrace from a second one, which the
// sandbox refuses; a sanitizer's build of the hall runs a sanitizer's build of the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif
constexpr const char* sanitizer_environment = "ASAN_OPTIONS=detect_leaks=0";

// The steps of the child's set-up, for the reason a sandbox could not be made.
enum class step : int {
    map_ids, session, descriptors, private_mounts, own_tree, root, directories, bind, read_only, own_directory, pivot,
    ids, limits, no_new_privs, filter, exec,
};
constexpr const char* step_names[] = {
    "mapping its ids in its user namespace", "its own session", "its descriptors", "its private mounts",
    "a copy of its directory", "its empty root", "the directories of its files", "binding its files",
    "making its files read-only", "binding its own directory", "pivoting to its root", "its own ids",
    "its limits", "no new privileges", "its system call filter", "starting the program",
};

// What runs in the child, on its own stack: the address sanitizer, seeing a stack it does not know,
// would warn on the hall's standard error before each call that does not return.
#define ZALKE_CHILD_CODE __attribute__((no_sanitize("address")))

struct child_fault {
    step at;
    int error;
};

// Everything the child does, made before the clone: the child shares the memory of a threaded
// parent, and may not allocate.
struct plan {
    const char* program;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string root;                   // the worker's directory, where its root is mounted over it
    std::vector<std::string> dirs;      // in the root, parents first
    std::vector<std::string> sources, targets;
    std::vector<std::string> sealed;    // directories made within its own for its files, kept read-only
    std::string own_dir_target, proc_target;
    bool own_ids;
    uint32_t id;
    std::string uid_map, gid_map;  // in a user namespace, the caller's ids as the worker's
    sandbox_limits limits;
    std::vector<sock_filter> filter;
    sock_fprog program_filter;
    int null_fd, out_fd, fault_pipe;
};

[[noreturn]] ZALKE_CHILD_CODE void fail(step at) {
    const child_fault f{at, errno};
    [[maybe_unused]] const ssize_t n = write(fault_fd, &f, sizeof f);
    _exit(127);
}

ZALKE_CHILD_CODE void limit(int resource, rlim_t value) {
    const rlimit r{value, value};
    if (setrlimit(resource, &r) != 0) fail(step::limits);
}

// A bind made read-only, keeping the flags that the mount it copies holds locked.
ZALKE_CHILD_CODE bool remount(const char* target, unsigned long extra) {
    struct statfs s;
    if (statfs(target, &s) != 0) return false;
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | extra;
    if (s.f_flags & ST_NOEXEC) flags |= MS_NOEXEC;
    if (s.f_flags & ST_NOATIME) flags |= MS_NOATIME;
    if (s.f_flags & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (s.f_flags & ST_RELATIME) flags |= MS_RELATIME;
    return mount(nullptr, target, nullptr, flags, nullptr) == 0;
}

// The descriptors to keep, moved out of the way before they take their places, and every other
// closed at once: the hall's (its lock, its sockets) and the pipes of workers started meanwhile.
ZALKE_CHILD_CODE void place_descriptors(const plan& p) {
    const int null_fd = fcntl(p.null_fd, F_DUPFD_CLOEXEC, high_fds), out_fd = fcntl(p.out_fd, F_DUPFD_CLOEXEC, high_fds),
              faults = fcntl(p.fault_pipe, F_DUPFD_CLOEXEC, high_fds);
    if (null_fd < 0 || out_fd < 0 || faults < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0 || dup3(faults, fault_fd, O_CLOEXEC) < 0)
        _exit(127);
    syscall(SYS_close_range, unsigned(fault_fd + 1), ~0U, 0U);
}

// One of the child's own files in /proc written whole.
ZALKE_CHILD_CODE bool put_own(const char* file, std::string_view text) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && whole;
}

// In the child between clone and exec: only calls that are safe there, nothing allocated, the ids
// set by the system call itself (the C library's wrapper would signal the parent's threads). Every
// signal is blocked until the handlers are reset: a parent's handler run here would run on the
// parent's memory.
[[noreturn]] ZALKE_CHILD_CODE void become_worker(const plan& p) {
    // A worker whose hall is gone ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) _exit(127);
    place_descriptors(p);
    // Its user namespace holds the caller's ids alone, and no groups may be added in it.
    if (!p.own_ids && (!put_own("/proc/self/setgroups", "deny") || !put_own("/proc/self/uid_map", p.uid_map) ||
                       !put_own("/proc/self/gid_map", p.gid_map)))
        fail(step::map_ids);
    // No signal blocked or ignored, as the hall's may be.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || setsid() < 0) fail(step::session);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(step::private_mounts);
    const int own = int(syscall(SYS_open_tree, AT_FDCWD, p.root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    if (own < 0) fail(step::own_tree);
    if (mount("tmpfs", p.root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, root_options) != 0) fail(step::root);
    // Its own directory first: a file under /tmp is bound within it.
    if (mkdir(p.own_dir_target.c_str(), 0755) != 0 || mkdir(p.proc_target.c_str(), 0755) != 0 ||
        syscall(SYS_move_mount, own, "", AT_FDCWD, p.own_dir_target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0 ||
        !remount(p.own_dir_target.c_str(), MS_NOEXEC))
        fail(step::own_directory);
    close(own);
    for (const std::string& d : p.dirs)
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) fail(step::directories);
    for (size_t i = 0; i < p.targets.size(); ++i) {
        const int made = open(p.targets[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (made < 0) fail(step::directories);
        close(made);
        if (mount(p.sources[i].c_str(), p.targets[i].c_str(), nullptr, MS_BIND, nullptr) != 0) fail(step::bind);
        if (!remount(p.targets[i].c_str(), MS_RDONLY)) fail(step::read_only);
    }
    // A file under /tmp has its directories made within the worker's own, which is writable: each
    // is bound over itself read-only, so that nothing can be written beside the program.
    for (const std::string& d : p.sealed)
        if (mount(d.c_str(), d.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 || !remount(d.c_str(), MS_RDONLY))
            fail(step::read_only);
    // Its own processes alone; where this kernel or the service's sandbox forbids a new /proc, the
    // worker has none (only a sanitizer's build reads it).
    mount("proc", p.proc_target.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, proc_options);
    if (chdir(p.root.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 ||
        chdir(own_dir) != 0)
        fail(step::pivot);
    if (mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        fail(step::read_only);
    if (p.own_ids && (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, p.id, p.id, p.id) != 0 ||
                      syscall(SYS_setresuid, p.id, p.id, p.id) != 0))
        fail(step::ids);
    // After the ids change, which clears it: the worker dies with the thread that made it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(step::limits);
    limit(RLIMIT_CPU, rlim_t(p.limits.cpu_seconds));
    if (p.limits.memory_mb > 0) limit(RLIMIT_AS, rlim_t(p.limits.memory_mb) << 20);
    limit(RLIMIT_FSIZE, rlim_t(p.limits.file_mb) << 20);
    limit(RLIMIT_NOFILE, rlim_t(p.limits.open_files));
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_NPROC, max_processes);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(step::no_new_privs);
    // By prctl, which a service's own filter allows where it refuses seccomp().
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &p.program_filter, 0, 0) != 0) fail(step::filter);
    execve(p.program, p.argv.data(), const_cast<char* const*>(p.envp.data()));
    fail(step::exec);
}

ZALKE_CHILD_CODE int start_worker(void* of) { become_worker(*static_cast<const plan*>(of)); }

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

// Whether the process ended before the deadline.
bool ended_in_time(int pidfd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

plan make_plan(const worker_sandbox& sandbox, const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, const sandbox_limits& limits, std::vector<std::string>& strings) {
    plan p{};
    // The strings first, then pointers into them.
    strings = args;
    strings.push_back(fs::absolute(program).string());
    if (sanitized) strings.push_back(sanitizer_environment);
    for (size_t i = 0; i < args.size(); ++i) p.argv.push_back(strings[i].data());
    p.argv.push_back(nullptr);
    p.program = strings[args.size()].c_str();
    if (sanitized) p.envp.push_back(strings.back().data());
    p.envp.push_back(nullptr);
    p.root = fs::absolute(directory).string();
    for (const needed_file& f : sandbox.files) {
        std::vector<std::string> parents;
        for (fs::path d = fs::path(f.path).parent_path(); d.has_relative_path(); d = d.parent_path())
            parents.push_back(p.root + d.string());
        for (auto d = parents.rbegin(); d != parents.rend(); ++d)
            if (std::find(p.dirs.begin(), p.dirs.end(), *d) == p.dirs.end()) p.dirs.push_back(*d);
        p.sources.push_back(f.real_path);
        p.targets.push_back(p.root + f.path);
    }
    p.own_dir_target = p.root + own_dir;
    for (const std::string& d : p.dirs)
        if (fs::path(d).parent_path() == fs::path(p.own_dir_target)) p.sealed.push_back(d);
    p.proc_target = p.root + own_proc;
    p.own_ids = sandbox.own_ids;
    p.id = sandbox.own_ids ? first_worker_id + next_worker_id.fetch_add(1) % worker_ids : first_worker_id;
    p.uid_map = std::to_string(p.id) + " " + std::to_string(geteuid()) + " 1";
    p.gid_map = std::to_string(p.id) + " " + std::to_string(getegid()) + " 1";
    p.limits = limits;
    p.filter = worker_syscalls::allow_list_program();
    p.program_filter = {uint16_t(p.filter.size()), p.filter.data()};
    return p;
}

// The directory and what it holds, the worker's own: it runs as another user.
bool give_directory(const std::string& directory, uint32_t id) {
    std::error_code ec;
    if (chown(directory.c_str(), id, id) != 0) return false;
    for (const fs::directory_entry& e : fs::directory_iterator(directory, ec))
        if (lchown(e.path().c_str(), id, id) != 0) return false;
    return !ec;
}

std::string system_words(int error) { return std::strerror(error); }

}  // namespace

std::vector<sock_filter> worker_syscalls::allow_list_program() {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (x32_calls != 0) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, x32_calls, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    for (const long call : allowed) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // Per call: its number, the argument's high half 0, its low half one of the values.
    const auto low = [](int argument) { return uint32_t(offsetof(seccomp_data, args) + 8 * argument); };
    for (const argument_rule& rule : with_arguments) {
        const auto n = uint8_t(rule.values.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(rule.call), 0, uint8_t(n + 5)));
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low(rule.argument) + 4));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, uint8_t(n + 1)));
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low(rule.argument)));
        uint8_t k = 0;
        for (const unsigned v : rule.values) code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, v, uint8_t(n - k++), 0));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
    return code;
}

worker_end run_worker(const worker_sandbox& sandbox, const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const sandbox_limits& limits, int wall_seconds, size_t largest_output) {
    worker_end end;
    std::vector<std::string> strings;
    plan p = make_plan(sandbox, program, args, directory, limits, strings);
    if (p.own_ids && !give_directory(directory, p.id)) {
        end.fault = "the worker's directory cannot be given to its user: " + system_words(errno);
        return end;
    }
    int out[2], faults[2];
    p.null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (p.null_fd < 0) {
        end.fault = "/dev/null: " + system_words(errno);
        return end;
    }
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(faults, O_CLOEXEC) != 0) {
        end.fault = "pipes: " + system_words(errno);
        close(p.null_fd);
        return end;
    }
    p.out_fd = out[1];
    p.fault_pipe = faults[1];
    void* const stack = mmap(nullptr, child_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        end.fault = "its stack: " + system_words(errno);
        for (const int fd : {p.null_fd, out[0], out[1], faults[0], faults[1]}) close(fd);
        return end;
    }
    const int namespaces = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP |
                           (p.own_ids ? 0 : CLONE_NEWUSER);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // Returns once the child has called exec or ended.
    const pid_t pid = clone(start_worker, static_cast<char*>(stack) + child_stack_bytes, namespaces | CLONE_VM | CLONE_VFORK | SIGCHLD, &p);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    munmap(stack, child_stack_bytes);
    for (const int fd : {p.null_fd, out[1], faults[1]}) close(fd);
    if (pid < 0) {
        end.fault = "its namespaces: " + system_words(clone_error);
        for (const int fd : {out[0], faults[0]}) close(fd);
        return end;
    }
    child_fault f{};
    ssize_t n;
    while ((n = read(faults[0], &f, sizeof f)) < 0 && errno == EINTR) {
    }
    close(faults[0]);
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds);
    const bool started = n == 0 && pidfd >= 0;
    const bool in_time = started && read_output(out[0], deadline, largest_output, end.output) && ended_in_time(pidfd, deadline);
    close(out[0]);
    if (!in_time) kill(pid, SIGKILL);
    if (pidfd >= 0) close(pidfd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!started) {
        end.fault = n == sizeof f && int(f.at) >= 0 && f.at <= step::exec
                        ? std::string(step_names[int(f.at)]) + ": " + system_words(f.error)
                        : "it did not start";
    } else if (!in_time) {
        end.ended = worker_end::how::out_of_time;
    } else if (WIFEXITED(status)) {
        end.ended = worker_end::how::exited;
        end.status = WEXITSTATUS(status);
    } else {
        end.ended = worker_end::how::signalled;
    }
    return end;
}

std::optional<worker_sandbox> prepare_sandbox(const std::string& program, const std::vector<std::string>& trial_args,
                                              const std::string& scratch, std::string& fault) {
    worker_sandbox sandbox;
    sandbox.files = program_files(program, fault);
    if (sandbox.files.empty()) return std::nullopt;
    const sandbox_limits trial{10, 0, 1, 32};
    constexpr int trial_seconds = 20;
    constexpr size_t trial_output = 4096;
    std::string reasons;
    for (const bool own_ids : {true, false}) {
        if (own_ids && geteuid() != 0) continue;
        sandbox.own_ids = own_ids;
        const private_directory dir(scratch, "worker-");
        if (dir.path().empty()) {
            fault = scratch + ": no directory can be made there for the workers";
            return std::nullopt;
        }
        const worker_end end = run_worker(sandbox, program, trial_args, dir.path(), trial, trial_seconds, trial_output);
        if (end.ended == worker_end::how::exited && end.status == 0) return sandbox;
        const std::string why = end.ended == worker_end::how::not_started ? end.fault
                                : end.ended == worker_end::how::exited    ? "it ended with status " + std::to_string(end.status)
                                                                          : "it was killed";
        reasons += std::string(reasons.empty() ? "" : "; ") + (own_ids ? "as root, with ids of its own: " : "in a user namespace: ") + why;
    }
    fault = "the workers cannot be sandboxed here: " + reasons;
    return std::nullopt;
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
