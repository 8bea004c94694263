// The platform's files on POSIX systems (Linux, and the browser's file system): descriptors on
// regular files only, the lock, and the replace through a temporary file renamed over the
// old one or, where that cannot keep the file's owner or its other hard links, or be made at
// all, the rewrite in place.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "machine/os/files.h"
#include "machine/os/slots.h"

namespace machine::os {

namespace {

struct open_file {
    int fd = -1;
    std::string name;
    off_t position = 0;
};

std::vector<open_file> files;
std::vector<int> locks;

constexpr char temp_infix[] = ".new-";
constexpr char temp_pattern[] = "XXXXXX";
constexpr size_t temp_random_chars = sizeof temp_pattern - 1;
constexpr size_t tail_chunk = 4096;
constexpr mode_t permission_bits = 07777;
constexpr mode_t new_file_mode = 0666;  // narrowed by the umask
constexpr int max_symlinks = 40;
// How long an input FIFO may go without a writer before it is refused: long enough for a writer
// started beside the program, well under a second.
constexpr int fifo_writer_wait_ms = 500;
constexpr size_t stream_chunk = 64 * 1024;

// Why the last failed call failed, for file_failure.
std::string last_failure;

void failed_with(int error) { last_failure = std::strerror(error); }

bool file_slot_free(const open_file& f) { return f.fd < 0; }
bool lock_slot_free(const int& fd) { return fd < 0; }

int open_flags(file_mode mode) {
    switch (mode) {
        case file_mode::read: return O_RDONLY;
        case file_mode::update: return O_RDWR;
        case file_mode::create_new: return O_WRONLY | O_CREAT | O_EXCL;  // never an existing one
    }
    return O_RDONLY;
}

// Opened without blocking, so that a FIFO cannot hang the program, and kept only when it is a
// regular file: a FIFO, device, directory or socket counts as a file that cannot be opened.
int open_regular(const char* name, int flags) {
    const int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, new_file_mode);
    struct stat st {};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode))
            last_failure = "a symbolic link to a missing file";
        else
            failed_with(error);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            failed_with(EISDIR);
        else
            last_failure = "not a regular file";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool write_all_at(int fd, const void* bytes, size_t size, off_t offset) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

size_t read_all_at(int fd, void* bytes, size_t size, off_t offset) {
    auto* p = static_cast<unsigned char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, p + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name's chain of symbolic links leads, as far as it leads: a replace renames over the
// file at its end, so that a link stays a link.
struct link_end {
    std::string name;  // the last name reached
    bool resolved;     // it names something other than a link; false for a dangling or unreadable
                       // link, or a chain too long
};

link_end follow_links(const std::string& name) {
    std::string target = name;
    for (int i = 0; i < max_symlinks; ++i) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) return {target, false};
        if (!S_ISLNK(st.st_mode)) return {target, true};
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) return {target, false};
        link[n] = '\0';
        target = link[0] == '/' ? std::string(link) : directory_of(target) + "/" + link;
    }
    return {target, false};
}

// Makes the rename itself durable.
void sync_directory(const std::string& dir_name) {
    const int dir = open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

bool is_temp_name(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + temp_random_chars) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// A rewrite killed between naming its temporary file and renaming it leaves the file behind;
// the next rewrite, holding the same lock, removes such leftovers of ours.
void remove_stale_temps(const std::string& dir_name, const std::string& base) {
    DIR* dir = opendir(dir_name.c_str());
    if (dir == nullptr) return;
    const std::string prefix = base + temp_infix;
    while (const dirent* e = readdir(dir)) {
        if (!is_temp_name(e->d_name, prefix)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

// The new contents, then whatever the old file holds beyond them up to its size.
bool write_contents(int old_fd, const struct stat& old_stat, int out, const void* bytes,
                    size_t size) {
    if (!write_all_at(out, bytes, size, 0)) return false;
    unsigned char chunk[tail_chunk];
    for (off_t at = off_t(size); at < old_stat.st_size;) {
        const size_t want = size_t(std::min<off_t>(off_t(sizeof chunk), old_stat.st_size - at));
        const size_t n = read_all_at(old_fd, chunk, want, at);
        if (n == 0) break;  // the file has shrunk since: what is left of it is carried over
        if (!write_all_at(out, chunk, n, at)) return false;
        at += off_t(n);
    }
    return true;
}

enum class replace_result {
    done,
    failed,       // the file is as it was and must stay so
    unavailable,  // no new file can take the old one's place: rewrite in place instead
};

bool space_ran_out() { return errno == ENOSPC || errno == EDQUOT; }

// A temporary file in the target's directory; on Linux one without a name until it is whole,
// so that a kill leaves nothing behind.
int make_temp(const std::string& dir_name, const std::string& base, std::string& temp_name) {
    temp_name.clear();
#ifdef O_TMPFILE
    const int anonymous = open(dir_name.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (anonymous >= 0) return anonymous;
#endif
    std::string pattern = dir_name + "/" + base + temp_infix + temp_pattern;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) temp_name = pattern;
    return fd;
}

// Gives an anonymous temporary file its name beside the target, ready for the rename.
bool name_temp(int fd, const std::string& dir_name, const std::string& base,
               std::string& temp_name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = dir_name + "/" + base + temp_infix;
        for (size_t i = 0; i < temp_random_chars; ++i)
            pattern += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        // Through /proc; where that fails for another reason than the name, AT_EMPTY_PATH (which
        // needs CAP_DAC_READ_SEARCH). A name that is taken is tried again, whichever call said so.
        int error = 0;
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, pattern.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
            if (error != EEXIST)
                error = linkat(fd, "", AT_FDCWD, pattern.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
        }
        if (error == 0) {
            temp_name = pattern;
            return true;
        }
        if (error != EEXIST) return false;
    }
    return false;
}

replace_result replace_by_rename(int old_fd, const struct stat& old_stat, const std::string& name,
                                 const void* bytes, size_t size) {
    const link_end end = follow_links(name);
    if (!end.resolved) return replace_result::failed;
    const std::string& target = end.name;
    const std::string dir_name = directory_of(target);
    const std::string base = base_of(target);
    remove_stale_temps(dir_name, base);

    std::string temp_name;
    const int fd = make_temp(dir_name, base, temp_name);
    if (fd < 0) return replace_result::unavailable;
    auto discard = [&](replace_result r) {
        close(fd);
        if (!temp_name.empty()) unlink(temp_name.c_str());
        return r;
    };
    // A file whose owner cannot be kept would lock that owner out of their own table.
    if (fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0 ||
        fchmod(fd, old_stat.st_mode & permission_bits) != 0)
        return discard(replace_result::unavailable);
    if (!write_contents(old_fd, old_stat, fd, bytes, size) || fsync(fd) != 0)
        return discard(space_ran_out() ? replace_result::unavailable : replace_result::failed);
    if (temp_name.empty() && !name_temp(fd, dir_name, base, temp_name))
        return discard(replace_result::unavailable);
    if (rename(temp_name.c_str(), target.c_str()) != 0) return discard(replace_result::failed);
    close(fd);
    sync_directory(dir_name);
    return replace_result::done;
}

// The table's bytes written over the old ones in the same file: its name, owner, links and tail
// stay as they are. A crash in the middle can leave these first bytes part old, part new.
bool replace_in_place(int fd, const void* bytes, size_t size) {
    return write_all_at(fd, bytes, size, 0) && fsync(fd) == 0;
}

bool lock_exclusive(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

file_handle file_open(const char* name, file_mode mode) {
    // A name that exists but could not be opened for an update is best explained by that update.
    const std::string before = last_failure;
    const int fd = open_regular(name, open_flags(mode));
    if (fd < 0 && mode == file_mode::create_new && errno == EEXIST && !before.empty())
        last_failure = before;
    if (fd < 0) return {};
    return {take_slot(files, open_file{fd, name, 0}, file_slot_free)};
}

size_t file_read(file_handle f, void* bytes, size_t size) {
    open_file* file = slot_of(files, f.id);
    if (file == nullptr || file->fd < 0) return 0;
    const size_t n = read_all_at(file->fd, bytes, size, file->position);
    file->position += off_t(n);
    return n;
}

bool file_write(file_handle f, const void* bytes, size_t size) {
    open_file* file = slot_of(files, f.id);
    if (file == nullptr || file->fd < 0) return false;
    if (!write_all_at(file->fd, bytes, size, file->position)) {
        failed_with(errno);
        return false;
    }
    file->position += off_t(size);
    return true;
}

// Written beside the file (at a symbolic link's target), so that the rename stays on one file
// system, flushed to disk and renamed over it. A file with other hard links is rewritten in place,
// so that all its names stay one file.
bool file_replace(file_handle f, const void* bytes, size_t size) {
    open_file* file = slot_of(files, f.id);
    if (file == nullptr || file->fd < 0) return false;
    struct stat old_stat {};
    if (fstat(file->fd, &old_stat) != 0 || !S_ISREG(old_stat.st_mode)) {
        last_failure = "not a regular file";
        return false;
    }
    if (old_stat.st_nlink != 1) {
        if (replace_in_place(file->fd, bytes, size)) return true;
        failed_with(errno);
        return false;
    }
    switch (replace_by_rename(file->fd, old_stat, file->name, bytes, size)) {
        case replace_result::done: return true;
        case replace_result::failed: break;
        case replace_result::unavailable:
            if (replace_in_place(file->fd, bytes, size)) return true;
            break;
    }
    failed_with(errno);
    return false;
}

void file_close(file_handle f) {
    open_file* file = slot_of(files, f.id);
    if (file == nullptr || file->fd < 0) return;
    close(file->fd);
    *file = {};
}

// The lock is on the directory that holds the file: it exists before the file does, a rename
// over the file leaves it in place, and nothing is left behind by a program killed holding it.
// Where the directory cannot be opened, the file itself carries the lock.
lock_handle file_lock(const char* name) {
    int fd = open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fd = open_regular(name, O_RDONLY);
    if (fd < 0) return {};
    if (!lock_exclusive(fd)) {
        close(fd);
        return {};
    }
    return {take_slot(locks, fd, lock_slot_free)};
}

void file_unlock(lock_handle lock) {
    int* fd = slot_of(locks, lock.id);
    if (fd == nullptr || *fd < 0) return;
    close(*fd);
    *fd = -1;
}

namespace {

struct identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const identity&) const = default;
};

std::optional<identity> identity_of(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return std::nullopt;
    return identity{st.st_dev, st.st_ino};
}

}  // namespace

bool same_file(const char* a, const char* b) {
    const auto file_a = identity_of(a);
    const auto file_b = identity_of(b);
    if (file_a || file_b) return file_a == file_b;
    // Neither is there: the same name in the same directory, a dangling link standing for the
    // name it gives.
    const std::string name_a = follow_links(a).name;
    const std::string name_b = follow_links(b).name;
    const auto dir_a = identity_of(directory_of(name_a));
    return dir_a && dir_a == identity_of(directory_of(name_b)) && base_of(name_a) == base_of(name_b);
}

// Appended to, so that a file cut short by another program ends short of what was written.
claimed claim_output(const char* name, std::string_view begins_with, std::FILE*& out) {
    out = nullptr;
    const int fd = open(name, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, new_file_mode);
    if (fd < 0) {
        failed_with(errno);
        return claimed::failed;
    }
    auto give_up = [fd](claimed why) {
        if (why == claimed::failed) failed_with(errno);
        close(fd);
        return why;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return give_up(claimed::failed);
    if (!S_ISREG(st.st_mode)) return give_up(claimed::not_regular);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return give_up(errno == EWOULDBLOCK ? claimed::busy : claimed::failed);
    if (st.st_size > 0) {
        std::string start(begins_with.size(), '\0');
        const size_t n = read_all_at(fd, start.data(), start.size(), 0);
        if (n != start.size() || start != begins_with) return give_up(claimed::not_ours);
    }
    if (ftruncate(fd, 0) != 0) return give_up(claimed::failed);
    out = fdopen(fd, "wb");
    return out != nullptr ? claimed::open : give_up(claimed::failed);
}

bool output_kept(std::FILE* out, uint64_t written) {
    struct stat st {};
    return fstat(fileno(out), &st) == 0 && st.st_nlink > 0 && uint64_t(st.st_size) >= written;
}

namespace {

// Waits for a FIFO opened without blocking to have something to read, or a writer come and gone,
// no longer than fifo_writer_wait_ms; false when the wait ran out.
bool fifo_ready(int fd) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(fifo_writer_wait_ms);
    pollfd waiting{fd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        const int n = poll(&waiting, 1, int(std::max<int64_t>(0, left.count())));
        if (n >= 0) return n > 0;
        if (errno != EINTR) return true;  // the read that follows tells what the FIFO holds
    }
}

// Appends to bytes what fd gives, up to most in all, until its end; false on a failed read.
bool read_to_end(int fd, size_t most, std::string& bytes) {
    while (bytes.size() < most) {
        const size_t at = bytes.size();
        const size_t want = std::min(stream_chunk, most - at);
        bytes.resize(at + want);
        const ssize_t n = read(fd, bytes.data() + at, want);
        bytes.resize(at + size_t(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed_with(errno);
            return false;
        }
        if (n == 0) break;
    }
    return true;
}

}  // namespace

// Opened without blocking, so that a FIFO with no writer is not waited on. Once its wait is over,
// a read that finds nothing tells a writer that holds it open but is still silent (a writer there,
// the read to come waits for it) from none at all (the end of input).
stream_read read_stream(const char* name, size_t most, std::string& bytes) {
    bytes.clear();
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failed_with(errno);
        return stream_read::failed;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && most > 0) {
        const bool ready = fifo_ready(fd);
        bytes.resize(std::min(stream_chunk, most));
        const ssize_t n = read(fd, bytes.data(), bytes.size());
        bytes.resize(size_t(std::max<ssize_t>(n, 0)));
        if (n == 0) {
            close(fd);
            return ready ? stream_read::done : stream_read::no_writer;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            failed_with(errno);
            close(fd);
            return stream_read::failed;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool read = read_to_end(fd, most, bytes);
    close(fd);
    return read ? stream_read::done : stream_read::failed;
}

// Opened without blocking: a FIFO that no program reads fails at once (ENXIO) instead of waiting
// for a reader.
std::FILE* open_output(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, new_file_mode);
    if (fd < 0) {
        struct stat st {};
        if (errno == ENXIO && stat(name, &st) == 0 && S_ISFIFO(st.st_mode))
            last_failure = "a FIFO that no program reads";
        else
            failed_with(errno);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        failed_with(errno);
        close(fd);
    }
    return out;
}

std::string file_failure() { return last_failure; }

void files_power_on() {
    last_failure.clear();
    // A file size limit makes a write fail like any other instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    for (size_t i = 0; i < files.size(); ++i) file_close({int(i)});
    files.clear();
    for (int& fd : locks)
        if (fd >= 0) close(fd);
    locks.clear();
}

}  // namespace machine::os
