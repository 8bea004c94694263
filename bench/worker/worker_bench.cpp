// worker_bench: what each layer of a hall worker's sandbox costs per verified post, on the clock,
// beside the bare replay's CPU time: zalke-sim --verify TAPE started as a plain child, as the hall's
// workers were started before their sandbox, with the namespaces alone, with the allow-list alone,
// and as the hall starts them now; and the CPU each costs, the starter's with its child's, beside
// the bare replay's.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "machine/os/worker_process.h"
#include "machine/os/worker_syscalls.h"

namespace {

namespace fs = std::filesystem;

constexpr int runs = 40;
constexpr int wall_seconds = 20;
constexpr size_t largest_output = 64 * 1024;
const machine::os::sandbox_limits limits{10, 1024, 16, 32};

// The filter the workers had before their allow-list: socket() refused, all else allowed.
std::vector<sock_filter> socket_rule() {
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    };
}

struct child_setup {
    unsigned long namespaces = 0;  // given to clone
    bool old_worker = false;       // its network namespace, limits and socket() rule
    std::vector<sock_filter> filter;
};

// zalke-sim --verify game.ztape in dir, started as setup says; its exit status.
int run_child(const std::string& sim, const std::string& dir, child_setup& setup) {
    char* const argv[] = {const_cast<char*>("zalke-sim"), const_cast<char*>("--verify"), const_cast<char*>("game.ztape"),
                          nullptr};
    char* const envp[] = {nullptr};
    sock_fprog program{uint16_t(setup.filter.size()), setup.filter.data()};
    const auto pid = pid_t(syscall(SYS_clone, setup.namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null_fd < 0) _exit(127);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (setup.old_worker) {
            unshare(CLONE_NEWNET);
            for (const auto& [resource, value] : {std::pair{RLIMIT_CPU, rlim_t(limits.cpu_seconds)},
                                                  {RLIMIT_AS, rlim_t(limits.memory_mb) << 20},
                                                  {RLIMIT_FSIZE, rlim_t(limits.file_mb) << 20},
                                                  {RLIMIT_NOFILE, rlim_t(limits.open_files)}}) {
                const rlimit r{value, value};
                setrlimit(resource, &r);
            }
        }
        if (!setup.filter.empty() && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0))
            _exit(127);
        execve(sim.c_str(), argv, envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_ms(int who) {
    rusage u{};
    getrusage(who, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1e3;
}

// This process's CPU and its reaped children's: a start's cost falls on either side.
double all_cpu_ms() { return cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN); }

struct measured {
    double wall_ms, cpu_ms;
};

// The medians of one run's time on the clock and of its CPU time, this process's and the child's.
measured measure(const std::function<bool()>& once) {
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_before = all_cpu_ms();
        if (!once()) {
            std::fprintf(stderr, "worker_bench: a replay did not verify\n");
            std::exit(1);
        }
        cpus.push_back(all_cpu_ms() - cpu_before);
        walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: worker_bench ZALKE-SIM TAPE\n");
        return 2;
    }
    const std::string sim = fs::absolute(argv[1]).string();
    std::ifstream in(argv[2], std::ios::binary);
    const std::string tape(std::istreambuf_iterator<char>(in), {});
    const machine::os::private_directory scratch(fs::temp_directory_path().string(), "zalke-worker-bench-");
    std::ofstream(fs::path(scratch.path()) / "game.ztape", std::ios::binary) << tape;
    std::string fault;
    const auto sandbox = machine::os::prepare_sandbox(sim, {"zalke-sim", "--version"}, scratch.path(), fault);
    if (!sandbox) {
        std::fprintf(stderr, "worker_bench: %s\n", fault.c_str());
        return 1;
    }
    const bool root = geteuid() == 0;
    child_setup plain, before, namespaces, allow_list;
    before.old_worker = true;
    before.filter = socket_rule();
    namespaces.namespaces = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP |
                            (root ? 0 : CLONE_NEWUSER);
    allow_list.filter = machine::os::worker_syscalls::allow_list_program();
    const auto child = [&](child_setup& s) { return [&] { return run_child(sim, scratch.path(), s) == 0; }; };
    const measured bare = measure(child(plain));
    const struct {
        const char* what;
        measured m;
    } rows[] = {
        {"before: network namespace, limits, socket() refused", measure(child(before))},
        {"namespaces alone (mount, PID, net, IPC, UTS, cgroup)", measure(child(namespaces))},
        {"system call allow-list alone", measure(child(allow_list))},
        {"now: the whole sandbox (run_worker)", measure([&] {
             const machine::os::private_directory dir(scratch.path(), "worker-");
             std::ofstream(fs::path(dir.path()) / "game.ztape", std::ios::binary) << tape;
             const machine::os::worker_end end = machine::os::run_worker(
                 *sandbox, sim, {"zalke-sim", "--verify", "game.ztape"}, dir.path(), limits, wall_seconds, largest_output);
             return end.ended == machine::os::worker_end::how::exited && end.status == 0;
         })},
    };
    std::printf("hall workers: zalke-sim --verify %s, the median of %d runs each, as %s (%s)\n",
                fs::path(argv[2]).filename().c_str(), runs, root ? "root" : "an ordinary user",
                sandbox->own_ids ? "ids of its own" : "a user namespace");
    std::printf("  bare replay as a plain child: %7.2f ms of CPU, %7.2f ms on the clock\n", bare.cpu_ms, bare.wall_ms);
    for (const auto& r : rows)
        std::printf("  %-54s %7.2f ms on the clock (%+6.2f), %7.2f ms of CPU (%4.2fx)\n", r.what, r.m.wall_ms,
                    r.m.wall_ms - bare.wall_ms, r.m.cpu_ms, r.m.cpu_ms / bare.cpu_ms);
    return 0;
}
