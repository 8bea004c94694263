// The platform's files on POSIX systems (Linux, and the browser's file system): stdio streams,
// and the replace through a temporary file renamed over the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host/files.h"

namespace machine::host {

namespace {

struct open_file {
    std::FILE* stream = nullptr;
    std::string name;
};

std::vector<open_file> files;

constexpr char temp_suffix[] = ".XXXXXX";
constexpr size_t tail_chunk = 4096;
constexpr mode_t permission_bits = 07777;

std::FILE* stream_of(file_handle f) {
    if (f.id < 0 || size_t(f.id) >= files.size()) return nullptr;
    return files[size_t(f.id)].stream;
}

const char* stdio_mode(file_mode mode) {
    switch (mode) {
        case file_mode::read: return "rb";
        case file_mode::update: return "r+b";
        case file_mode::create_new: return "wbx";  // only a file that does not exist is created
    }
    return "rb";
}

// The new contents, then whatever the old file holds beyond them, carried over unchanged.
bool write_contents(std::FILE* old_file, std::FILE* out, const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, out) != size) return false;
    if (std::fseek(old_file, long(size), SEEK_SET) != 0) return false;
    unsigned char chunk[tail_chunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, old_file)) > 0)
        if (std::fwrite(chunk, 1, n, out) != n) return false;
    return std::ferror(old_file) == 0;
}

std::string directory_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

// Makes the rename itself durable.
void sync_directory(const std::string& name) {
    const int dir = open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

}  // namespace

file_handle file_open(const char* name, file_mode mode) {
    std::FILE* stream = std::fopen(name, stdio_mode(mode));
    if (stream == nullptr) return {};
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].stream == nullptr) {
            files[i] = {stream, name};
            return {int(i)};
        }
    }
    files.push_back({stream, name});
    return {int(files.size() - 1)};
}

size_t file_read(file_handle f, void* bytes, size_t size) {
    std::FILE* stream = stream_of(f);
    return stream ? std::fread(bytes, 1, size, stream) : 0;
}

bool file_write(file_handle f, const void* bytes, size_t size) {
    std::FILE* stream = stream_of(f);
    return stream && std::fwrite(bytes, 1, size, stream) == size;
}

// Written beside the file, so that the rename stays on one file system, flushed to disk and
// renamed over it.
bool file_replace(file_handle f, const void* bytes, size_t size) {
    std::FILE* file = stream_of(f);
    if (file == nullptr) return false;
    const std::string& name = files[size_t(f.id)].name;
    struct stat old_stat {};
    if (fstat(fileno(file), &old_stat) != 0) return false;

    std::string temp_name = name + temp_suffix;
    const int fd = mkstemp(temp_name.data());
    if (fd < 0) return false;
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(temp_name.c_str());
        return false;
    }
    bool written = write_contents(file, out, bytes, size) &&
                   fchmod(fd, old_stat.st_mode & permission_bits) == 0 &&
                   std::fflush(out) == 0 && fsync(fd) == 0;
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(temp_name.c_str(), name.c_str()) != 0) {
        unlink(temp_name.c_str());
        return false;
    }
    sync_directory(name);
    return true;
}

void file_close(file_handle f) {
    std::FILE* stream = stream_of(f);
    if (stream == nullptr) return;
    std::fclose(stream);
    files[size_t(f.id)] = {};
}

void files_power_on() {
    for (size_t i = 0; i < files.size(); ++i) file_close({int(i)});
    files.clear();
}

}  // namespace machine::host
