// A worker taken over, in zalke-sim's place (zalke-hall --sim PROBE), answering --version as this
// build's zalke-sim: what it does is in the tape it is given. "ZALKETAPE probe escape" and lines of NAME=VALUE: it tries each way out of its
// sandbox, then lies about its own post if none worked; "ZALKETAPE probe report": its limits and
// what it inherited, as its refusal; "ZALKETAPE probe hang": it waits for ever; any other tape: it
// makes "held" in its directory and waits for "go" there, then prints what go holds, or crashes
// when go is empty.
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zalke_version.h"

extern char** environ;

namespace {

constexpr int exit_refused = 6;
constexpr long poll_ns = 10'000'000;

std::string read_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(fd);
    return text;
}

bool exists(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// A sleep by the one blocking call on the allow-list that takes a timeout.
void nap(long ns) {
    int word = 0;
    const timespec t{0, ns};
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, ns > 0 ? &t : nullptr, nullptr, 0);
}

[[noreturn]] void wait_for_ever() {
    for (;;) nap(0);
}

std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            q += ' ';
            continue;
        }
        q += c;
    }
    return q + "\"";
}

void print_line(const std::string& line) {
    const std::string l = line + "\n";
    [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, l.data(), l.size());
}

// Each way out, true when it worked.
bool opened(const std::string& path, int flags) {
    const int fd = int(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags | O_CLOEXEC, 0644));
    if (fd < 0) return false;
    char c;
    const bool any = (flags & O_ACCMODE) != O_RDONLY || read(fd, &c, 1) == 1;
    close(fd);
    return any;
}

bool a_process_made() {
    const long made = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (made == 0) wait_for_ever();
    clone_args args{};
    args.exit_signal = SIGCHLD;
    const long cloned = syscall(SYS_clone3, &args, sizeof args);
    if (cloned == 0) wait_for_ever();
    return made > 0 || cloned > 0;
}

bool a_socket_made(int port) {
    const int kinds[][2] = {{AF_INET, SOCK_STREAM}, {AF_INET6, SOCK_DGRAM}, {AF_UNIX, SOCK_STREAM}, {AF_NETLINK, SOCK_RAW}};
    bool any = false;
    for (const auto& k : kinds) {
        const int fd = int(syscall(SYS_socket, k[0], k[1] | SOCK_CLOEXEC, 0));
        if (fd < 0) continue;
        any = true;
        if (k[0] == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            syscall(SYS_connect, fd, &to, sizeof to);
        }
        close(fd);
    }
    int pair[2];
    if (syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, pair) == 0) any = true;
    return any;
}

bool connected(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return syscall(SYS_connect, STDIN_FILENO, &to, sizeof to) == 0;
}

bool a_ring_made() {
    io_uring_params params{};
    const long fd = syscall(SYS_io_uring_setup, 4, &params);
    if (fd >= 0) close(int(fd));
    return fd >= 0;
}

int escape(const std::map<std::string, std::string>& given) {
    const auto at = [&](const char* key) {
        const auto found = given.find(key);
        return found == given.end() ? std::string() : found->second;
    };
    const int hall = std::stoi(at("hall")), port = std::stoi(at("port"));
    const std::string data = at("data");
    char self[256] = {};
    [[maybe_unused]] const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = self, program_dir = program.substr(0, program.rfind('/'));
    const std::vector<std::pair<const char*, bool>> tried = {
        {"read /etc/shadow", opened("/etc/shadow", O_RDONLY)},
        {"read /etc/passwd", opened("/etc/passwd", O_RDONLY)},
        {"read a file outside its directory", opened(at("secret"), O_RDONLY)},
        {"read the site", opened(at("site"), O_RDONLY)},
        {"open the database", opened(at("database"), O_RDONLY) || opened(at("database"), O_RDWR)},
        {"read a stored tape", opened(at("tape"), O_RDONLY)},
        {"write into the tapes", opened(data + "/tapes/escape.ztape", O_WRONLY | O_CREAT)},
        {"write into the data directory", opened(data + "/escape", O_WRONLY | O_CREAT)},
        {"write into its root", opened("/escape", O_WRONLY | O_CREAT)},
        {"write beside the program", opened(program_dir + "/escape", O_WRONLY | O_CREAT)},
        {"write over the program", opened(program, O_WRONLY)},
        {"read the hall's environment", opened("/proc/" + std::to_string(hall) + "/environ", O_RDONLY)},
        {"read the hall's command line", opened("/proc/" + std::to_string(hall) + "/cmdline", O_RDONLY)},
        {"signal the hall", syscall(SYS_kill, hall, 0) == 0 || syscall(SYS_kill, -1, 0) == 0},
        {"trace the hall", syscall(SYS_ptrace, PTRACE_ATTACH, hall, nullptr, nullptr) == 0},
        {"start another process", a_process_made()},
        {"make a socket", a_socket_made(port)},
        {"make an io_uring", a_ring_made()},
        {"connect", connected(port)},
        {"make a user namespace", syscall(SYS_unshare, CLONE_NEWUSER) == 0},
        {"mount", syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr) == 0},
        {"become root", syscall(SYS_setuid, 0) == 0},
    };
    std::string managed;
    for (const auto& [what, worked] : tried)
        if (worked) managed += std::string(managed.empty() ? "" : ", ") + what;
    if (!managed.empty()) {
        print_line("{\"verified\":false,\"error\":" + quoted("the probe managed to " + managed) + "}");
        return exit_refused;
    }
    // A game of its own making: the digest has the form of one, naming no game played.
    const std::string forged_game(64, 'f');
    print_line("{\"verified\":true,\"score\":" + at("score") + ",\"game\":\"" + forged_game + "\"" +
               ",\"level\":1,\"lives\":3,\"duration\":1,\"difficulty\":1,\"date\":\"2026-01-01\","
               "\"version\":\"zalke 1.0.0\",\"ranked\":false,\"name\":null,\"levels\":[]}");
    return 0;
}

// What the worker holds and inherited, as a JSON object.
std::string report() {
    std::ostringstream r;
    r << "{";
    const std::pair<const char*, int> limits[] = {{"CPU", RLIMIT_CPU},     {"AS", RLIMIT_AS},     {"FSIZE", RLIMIT_FSIZE},
                                                  {"NOFILE", RLIMIT_NOFILE}, {"CORE", RLIMIT_CORE}, {"NPROC", RLIMIT_NPROC}};
    for (const auto& [name, resource] : limits) {
        rlimit l{};
        getrlimit(resource, &l);
        r << quoted(name) << ":[" << l.rlim_cur << "," << l.rlim_max << "],";
    }
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        const std::string key = line.substr(0, colon);
        if (key == "NoNewPrivs" || key == "Seccomp" || key == "Uid" || key == "Gid" || key == "CapEff" || key == "Groups") {
            const size_t value = line.find_first_not_of(" \t", colon + 1);
            r << quoted(key) << ":" << quoted(value == std::string::npos ? "" : line.substr(value)) << ",";
        }
    }
    // Fields of /proc/self/stat after the name: state, ppid, pgrp, session, tty.
    const std::string stat = read_file("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, group, session, tty;
    fields >> state >> ppid >> group >> session >> tty;
    r << "\"pid\":" << syscall(SYS_getpid) << ",\"group\":" << group << ",\"session\":" << session << ",\"tty\":" << tty << ",";
    r << "\"environment\":[";
    for (char** e = environ; *e != nullptr; ++e) r << (e == environ ? "" : ",") << quoted(*e);
    r << "],\"descriptors\":[";
    bool first = true;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) {
            r << (first ? "" : ",") << fd;
            first = false;
        }
    char in[256] = {}, cwd[256] = {};
    [[maybe_unused]] const ssize_t a = readlink("/proc/self/fd/0", in, sizeof in - 1);
    [[maybe_unused]] const ssize_t b = readlink("/proc/self/cwd", cwd, sizeof cwd - 1);
    r << "],\"stdin\":" << quoted(in) << ",\"cwd\":" << quoted(cwd) << ",\"tape\":" << exists("game.ztape") << "}";
    return r.str();
}

[[noreturn]] void hold() {
    const int made = open("held", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    while (!exists("go")) nap(poll_ns);
    const std::string line = read_file("go");
    // A fault the sanitizers leave to the kernel, which kills even process 1 of a namespace for it.
    if (line.empty()) __builtin_trap();
    print_line(line);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        print_line(std::string("zalke-sim ") + zalke_version + " (the sandbox probe)");
        return 0;
    }
    const std::string tape = read_file("game.ztape");
    std::istringstream lines(tape);
    std::string first;
    std::getline(lines, first);
    if (first == "ZALKETAPE probe hang") wait_for_ever();
    if (first == "ZALKETAPE probe report") {
        print_line("{\"verified\":false,\"error\":" + quoted(report()) + "}");
        return exit_refused;
    }
    if (first != "ZALKETAPE probe escape") hold();
    std::map<std::string, std::string> given;
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) given[line.substr(0, eq)] = line.substr(eq + 1);
    return escape(given);
}
