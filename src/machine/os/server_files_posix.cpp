// A server's files on POSIX systems: the durable write through mkostemp, fsync and rename, and
// files opened for sending by descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "machine/os/server_files.h"

namespace machine::os {

namespace {

namespace fs = std::filesystem;

// Reads errno, so it has to run before close or unlink, which may change it.
durable_failure failed(durable_failure::step at) { return {at, std::strerror(errno)}; }

// A rename changes the directory, so it is sure to outlast a crash only once the directory is
// synced.
std::optional<durable_failure> sync_directory(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(durable_failure::step::open_directory);
    std::optional<durable_failure> failure;
    if (fsync(fd) != 0) failure = failed(durable_failure::step::sync_directory);
    close(fd);
    return failure;
}

}  // namespace

std::optional<durable_failure> write_durably(const std::string& path, std::string_view bytes) {
    const fs::path target(path);
    // Beside the target, because rename cannot cross file systems: /srv/a/b.txt gives
    // /srv/a/.b.txt.XXXXXX.
    std::string temp = target.parent_path() / ".";
    temp += target.filename().string();
    temp += ".XXXXXX";
    // Fills in the Xs within temp, which names the real file from here on. The file's mode is
    // 0600, and the rename keeps it.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed(durable_failure::step::write);
    size_t done = 0;
    // A write may take less than asked: if 4096 of 10000 bytes go first, the next starts at 4096
    // with 5904 left.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const durable_failure failure = failed(durable_failure::step::write);
            close(fd);
            unlink(temp.c_str());
            return failure;
        }
        done += size_t(n);
    }
    // Comes before the rename, or a crash could leave path naming a file whose bytes never reached
    // the disk.
    if (fsync(fd) != 0) {
        const durable_failure failure = failed(durable_failure::step::sync);
        close(fd);
        unlink(temp.c_str());
        return failure;
    }
    close(fd);
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const durable_failure failure = failed(durable_failure::step::rename);
        unlink(temp.c_str());
        return failure;
    }
    // A failure here comes after the rename: path already holds the new bytes.
    return sync_directory(target.parent_path());
}

std::optional<file_to_send> open_to_send(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asked of the descriptor, so the size is the opened file's even if a rename has replaced path
    // meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return std::nullopt;
    }
    return file_to_send{fd, uint64_t(st.st_size)};
}

// Raises the soft limit to the hard one: 1024 under 4096 gives 4096, or 1024 if refused. Returns 0
// when the limit cannot be read.
uint64_t raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = was;
    }
    return uint64_t(limit.rlim_cur);
}

namespace {

constexpr const char* lock_name = "hall.lock";

}  // namespace

directory_lock::directory_lock(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string path = (fs::path(dir) / lock_name).string();
    // A file left from an earlier run is no obstacle: the lock is the flock, not the file's
    // existence. O_CLOEXEC keeps an exec'd program from holding it on.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason_ = path + ": " + std::strerror(errno);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason_ = errno == EWOULDBLOCK ? dir + " is another hall's: its lock " + path + " is held"
                                       : path + ": " + std::strerror(errno);
        close(fd);
        return;
    }
    descriptor_ = fd;
}

// Closing gives up the lock. The file stays, since removing it could let two processes lock
// different files of one name.
directory_lock::~directory_lock() {
    if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace machine::os
