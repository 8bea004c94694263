// A server's files on POSIX systems: the durable write through mkostemp, fsync and rename, and
// files opened for sending by descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "machine/os/server_files.h"

namespace machine::os {

namespace {

namespace fs = std::filesystem;

// Reads errno, so call it before close or unlink, which may overwrite the cause.
durable_failure failed(durable_failure::step at) { return {at, std::strerror(errno)}; }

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
    // For "/data/a.txt" this builds "/data/.a.txt.XXXXXX"; staying in the same directory lets the
    // rename replace the path in one step.
    std::string temp = target.parent_path() / ".";
    temp += target.filename().string();
    temp += ".XXXXXX";
    // Fills in the six X's within temp itself, so the later rename and unlink use the real name.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed(durable_failure::step::write);
    size_t done = 0;
    // One write may take only part of the bytes, so each round goes on from done; empty bytes skip
    // the loop and give an empty file.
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
    // The contents must reach the disk before the rename, or a crash could leave path naming an
    // incomplete file.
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
    // A failure from here on is still reported, though path already holds the new bytes: only the
    // rename's durability is in doubt.
    return sync_directory(target.parent_path());
}

std::optional<file_to_send> open_to_send(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asking the descriptor, not the path, ties the size to the opened file even if a rename
    // replaces the path meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return std::nullopt;
    }
    return file_to_send{fd, uint64_t(st.st_size)};
}

}  // namespace machine::os
