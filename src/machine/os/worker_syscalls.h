// The system calls a replay makes: the workers' allow-list, every other call refused.
//
// Measured with `strace -f` of `zalke-sim --verify` on every tape in tests/tapes/, a cut tape, a
// file that is no tape and a missing file, each under an empty environment, in the GCC build and
// in the ASan+UBSan build (which reads /proc/self/maps, keeps a signal stack, marks its shadow
// memory and probes memory through a pipe). The calls a process makes as it ends (a crash's
// report, abort) are added; where x86-64 has an old call and arm64 only its *at form, both are
// listed and the one the machine lacks drops out. arm64 was not measured here: its names are
// those glibc uses there for the same calls.
#pragma once

#include <linux/filter.h>
#include <sys/syscall.h>

#include <initializer_list>
#include <vector>

namespace machine::os::worker_syscalls {

// Allowed whatever their arguments.
constexpr std::initializer_list<long> allowed = {
    // reading the tape and writing the line
    SYS_read, SYS_write, SYS_pread64, SYS_openat, SYS_close, SYS_lseek, SYS_newfstatat, SYS_dup,
#ifdef SYS_open
    SYS_open, SYS_access, SYS_dup2, SYS_readlink,
#endif
    SYS_faccessat, SYS_dup3, SYS_readlinkat, SYS_pipe2,
    // memory
    SYS_brk, SYS_mmap, SYS_munmap, SYS_mprotect, SYS_madvise,
    // the C library's start and its threads' bookkeeping
    SYS_execve, SYS_set_tid_address, SYS_set_robust_list, SYS_rseq, SYS_futex, SYS_getrandom,
#ifdef SYS_arch_prctl
    SYS_arch_prctl,
#endif
    SYS_clock_gettime, SYS_sigaltstack, SYS_sched_yield, SYS_getpid, SYS_gettid,
    // signals to itself and the end
    SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_exit, SYS_exit_group,
};

// Allowed only with the given argument among the values; refused with EPERM otherwise.
struct argument_rule {
    long call;
    int argument;
    std::initializer_list<unsigned> values;
};

// The worker is process 1 of its own PID namespace: signals to itself alone. Its limits may be
// read and lowered, not another process's. The terminal question the C library asks of its
// standard output, and no other ioctl. Descriptor flags, and no owner for signals on input.
constexpr unsigned self = 1, this_process = 0;
constexpr unsigned tcgets = 0x5401;
constexpr unsigned f_dupfd = 0, f_getfd = 1, f_setfd = 2, f_getfl = 3, f_setfl = 4, f_dupfd_cloexec = 1030;
constexpr argument_rule with_arguments[] = {
    {SYS_kill, 0, {self}},
    {SYS_tgkill, 0, {self}},
    {SYS_tkill, 0, {self}},
    {SYS_prlimit64, 0, {this_process, self}},
    {SYS_ioctl, 1, {tcgets}},
    {SYS_fcntl, 1, {f_dupfd, f_getfd, f_setfd, f_getfl, f_setfl, f_dupfd_cloexec}},
};

// The list as a seccomp program: the machine's own calls only, each listed call allowed (some for
// given arguments alone), every other refused with ENOSYS, as a kernel without it would, so that the
// C library falls back where it can. Made by the parent before each worker starts, and by the
// workers' benchmark.
std::vector<sock_filter> allow_list_program();

}  // namespace machine::os::worker_syscalls
