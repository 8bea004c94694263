// The platform's files on Windows: file handles, and the replace through a temporary file moved
// over the old one at the file's final path, so that a link stays a link; a file with other hard
// links is rewritten in place.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "machine/os/files.h"
#include "machine/os/slots.h"

namespace machine::os {

namespace {

struct open_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
    file_mode mode = file_mode::read;
};

std::vector<open_file> files;
// The lock files' handles, by lock_handle id; INVALID_HANDLE_VALUE marks a free slot.
std::vector<HANDLE> locks;

// Windows cannot lock a directory: the lock is held on a file of its own beside the table.
constexpr wchar_t lock_suffix[] = L".lock";

constexpr DWORD tail_chunk = 4096;
// A temporary name already taken is tried again with the next number, up to this many times.
constexpr int temp_name_attempts = 100;
// Other programs may read and write the file while it is open, and the replace may remove it.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why the last failed call failed, for file_failure.
std::string last_failure;

// The system's own words for an error, without the line end it ends them with.
void failed_with(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    last_failure = n > 0 ? std::string(text, n) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!last_failure.empty() && (last_failure.back() == '\n' || last_failure.back() == '\r' ||
                                     last_failure.back() == '.' || last_failure.back() == ' '))
        last_failure.pop_back();
}

bool file_slot_free(const open_file& f) { return f.handle == INVALID_HANDLE_VALUE; }
bool lock_slot_free(const HANDLE& h) { return h == INVALID_HANDLE_VALUE; }

open_file* file_of(file_handle f) {
    open_file* file = slot_of(files, f.id);
    return file == nullptr || file_slot_free(*file) ? nullptr : file;
}

// File names reach the machine as UTF-8.
std::wstring wide_name(const char* name) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), n);
    wide.resize(size_t(n - 1));
    return wide;
}

// Only a file on disk counts: a device name such as NUL or COM1 is no score file.
HANDLE open_disk_file(const std::wstring& name, file_mode mode) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (mode == file_mode::update) access |= GENERIC_WRITE;
    if (mode == file_mode::create_new) {
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;  // only a file that does not exist is created
    }
    HANDLE h = CreateFileW(name.c_str(), access, share_all, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A name that exists but could not be opened for an update is best explained by that.
        const DWORD error = GetLastError();
        if (!(error == ERROR_FILE_EXISTS && mode == file_mode::create_new && !last_failure.empty()))
            failed_with(error);
    } else if (GetFileType(h) != FILE_TYPE_DISK) {
        last_failure = "not a file on disk";
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool read_all(HANDLE h, void* bytes, DWORD size, DWORD& got) {
    got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!ReadFile(h, static_cast<char*>(bytes) + got, size - got, &n, nullptr)) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

bool write_all(HANDLE h, const void* bytes, DWORD size) {
    DWORD done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!WriteFile(h, static_cast<const char*>(bytes) + done, size - done, &n, nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

// The new contents, then whatever the old file holds beyond them, carried over unchanged.
bool write_contents(HANDLE old_file, HANDLE out, const void* bytes, DWORD size) {
    if (!write_all(out, bytes, size)) return false;
    LARGE_INTEGER offset{};
    offset.QuadPart = size;
    if (!SetFilePointerEx(old_file, offset, nullptr, FILE_BEGIN)) return false;
    char chunk[tail_chunk];
    for (;;) {
        DWORD n = 0;
        if (!read_all(old_file, chunk, sizeof chunk, n)) return false;
        if (n == 0) return true;
        if (!write_all(out, chunk, n)) return false;
    }
}

// The path the open file finally stands at, through any links; the name itself where the system
// cannot tell.
std::wstring final_path_of(HANDLE h, const std::wstring& name) {
    const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return name;
    std::wstring path(n, L'\0');
    const DWORD written =
        GetFinalPathNameByHandleW(h, path.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (written == 0 || written >= n) return name;
    path.resize(written);
    return path;
}

std::wstring directory_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool all_digits(const std::wstring& s) {
    return !s.empty() && s.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// One of our temporary names for the file base: base.PROCESS.ATTEMPT.tmp.
bool is_temp_name(const std::wstring& entry, const std::wstring& base) {
    const std::wstring suffix = L".tmp";
    if (entry.size() <= base.size() + 1 + suffix.size() || entry.compare(0, base.size(), base) != 0 ||
        entry[base.size()] != L'.' ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::wstring middle =
        entry.substr(base.size() + 1, entry.size() - base.size() - 1 - suffix.size());
    const size_t dot = middle.find(L'.');
    return dot != std::wstring::npos && all_digits(middle.substr(0, dot)) &&
           all_digits(middle.substr(dot + 1));
}

// A rewrite killed between making its temporary file and moving it leaves the file behind; the
// next rewrite, holding the same lock, removes such leftovers of ours.
void remove_stale_temps(const std::wstring& target) {
    const std::wstring dir = directory_of(target);
    const std::wstring base = target.substr(dir.size());
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((target + L".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            is_temp_name(found.cFileName, base))
            DeleteFileW((dir + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The table's bytes written over the old ones in the same file: its names and tail stay.
bool replace_in_place(HANDLE h, const void* bytes, DWORD size) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && write_all(h, bytes, size) &&
           FlushFileBuffers(h);
}

// A new file beside the old one, so that the move stays on one volume.
HANDLE create_temp_beside(const std::wstring& name, std::wstring& temp_name) {
    const std::wstring stem = name + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
        temp_name = stem + std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

file_handle file_open(const char* name, file_mode mode) {
    const std::wstring wide = wide_name(name);
    if (wide.empty()) return {};
    HANDLE h = open_disk_file(wide, mode);
    if (h == INVALID_HANDLE_VALUE) return {};
    return {take_slot(files, open_file{h, wide, mode}, file_slot_free)};
}

size_t file_read(file_handle f, void* bytes, size_t size) {
    open_file* file = file_of(f);
    DWORD got = 0;
    if (file == nullptr || size > MAXDWORD) return 0;
    read_all(file->handle, bytes, DWORD(size), got);
    return got;
}

bool file_write(file_handle f, const void* bytes, size_t size) {
    open_file* file = file_of(f);
    if (file && size <= MAXDWORD && write_all(file->handle, bytes, DWORD(size))) return true;
    failed_with(GetLastError());
    return false;
}

// Written beside the file, flushed to disk and moved over it. Windows refuses to replace a file
// that is open, so the old handle is closed for the move and the file opened again after it.
bool file_replace(file_handle f, const void* bytes, size_t size) {
    open_file* file = file_of(f);
    if (file == nullptr || file->mode != file_mode::update || size > MAXDWORD) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file->handle, &info)) return false;
    if (info.nNumberOfLinks > 1) {
        if (replace_in_place(file->handle, bytes, DWORD(size))) return true;
        failed_with(GetLastError());
        return false;
    }

    const std::wstring target = final_path_of(file->handle, file->name);
    remove_stale_temps(target);
    std::wstring temp_name;
    HANDLE out = create_temp_beside(target, temp_name);
    if (out == INVALID_HANDLE_VALUE) {
        failed_with(GetLastError());
        return false;
    }
    bool written = write_contents(file->handle, out, bytes, DWORD(size)) && FlushFileBuffers(out);
    if (!written) failed_with(GetLastError());
    written = CloseHandle(out) && written;
    if (!written) {
        DeleteFileW(temp_name.c_str());
        return false;
    }

    CloseHandle(file->handle);
    const bool moved = MoveFileExW(temp_name.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) {
        failed_with(GetLastError());
        DeleteFileW(temp_name.c_str());
    }
    file->handle = open_disk_file(file->name, file->mode);
    return moved;
}

void file_close(file_handle f) {
    open_file* file = file_of(f);
    if (file == nullptr) return;
    CloseHandle(file->handle);
    *file = {};
}

// LockFileEx waits while another program holds the lock; the system releases it when the
// holder's handle closes, also when that program dies.
lock_handle file_lock(const char* name) {
    const std::wstring wide = wide_name(name);
    if (wide.empty()) return {};
    HANDLE h = CreateFileW((wide + lock_suffix).c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        return {};
    }
    return {take_slot(locks, h, lock_slot_free)};
}

void file_unlock(lock_handle lock) {
    HANDLE* h = slot_of(locks, lock.id);
    if (h == nullptr || lock_slot_free(*h)) return;
    CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
}

namespace {

struct identity {
    DWORD volume = 0;
    DWORD high = 0, low = 0;
    bool operator==(const identity&) const = default;
};

// The volume and file number of the file a name stands for, links followed.
std::optional<identity> identity_of(const std::wstring& name) {
    HANDLE h = CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known) return std::nullopt;
    return identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring full_path(const std::wstring& name) {
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return name;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    full.resize(written < n ? written : 0);
    return full;
}

}  // namespace

// Names are alike whatever their case, as the file system takes them.
bool same_file(const char* a, const char* b) {
    const std::wstring wide_a = wide_name(a);
    const std::wstring wide_b = wide_name(b);
    if (wide_a.empty() || wide_b.empty()) return false;
    const auto file_a = identity_of(wide_a);
    const auto file_b = identity_of(wide_b);
    if (file_a || file_b) return file_a == file_b;
    const std::wstring full_a = full_path(wide_a);
    const std::wstring full_b = full_path(wide_b);
    return !full_a.empty() &&
           CompareStringOrdinal(full_a.c_str(), int(full_a.size()), full_b.c_str(),
                                int(full_b.size()), TRUE) == CSTR_EQUAL;
}

// The file is opened for no other program to write while it stays open: that is its lock.
claimed claim_output(const char* name, std::string_view begins_with, std::FILE*& out) {
    out = nullptr;
    const std::wstring wide = wide_name(name);
    if (wide.empty()) {
        failed_with(ERROR_INVALID_NAME);
        return claimed::failed;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return claimed::busy;
        failed_with(error);
        return claimed::failed;
    }
    auto give_up = [h](claimed why) {
        if (why == claimed::failed) failed_with(GetLastError());
        CloseHandle(h);
        return why;
    };
    if (GetFileType(h) != FILE_TYPE_DISK) return give_up(claimed::not_regular);
    {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h, &size)) return give_up(claimed::failed);
        if (size.QuadPart > 0) {
            std::string start(begins_with.size(), '\0');
            DWORD got = 0;
            if (!read_all(h, start.data(), DWORD(start.size()), got) || got != start.size() ||
                start != begins_with)
                return give_up(claimed::not_ours);
            LARGE_INTEGER zero{};
            if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
                return give_up(claimed::failed);
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) return give_up(claimed::failed);
    out = _fdopen(fd, "wb");
    if (out == nullptr) {
        last_failure = std::strerror(errno);
        _close(fd);
    }
    return out != nullptr ? claimed::open : claimed::failed;
}

// No other program can cut the file short or remove it: the claim shares it for reading only.
bool output_kept(std::FILE*, uint64_t) { return true; }

// Windows has no FIFO that an open could wait on: a pipe with no server fails to open at once.
stream_read read_stream(const char* name, size_t most, std::string& bytes) {
    bytes.clear();
    std::FILE* in = std::fopen(name, "rb");
    if (in == nullptr) {
        last_failure = std::strerror(errno);
        return stream_read::failed;
    }
    constexpr size_t chunk = 64 * 1024;
    size_t n = 0;
    do {
        const size_t at = bytes.size();
        bytes.resize(at + (most - at < chunk ? most - at : chunk));
        n = std::fread(bytes.data() + at, 1, bytes.size() - at, in);
        bytes.resize(at + n);
    } while (n > 0 && bytes.size() < most);
    const bool failed = std::ferror(in) != 0;
    if (failed) last_failure = std::strerror(errno);
    std::fclose(in);
    return failed ? stream_read::failed : stream_read::done;
}

std::FILE* open_output(const char* name) {
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) last_failure = std::strerror(errno);
    return out;
}

std::string file_failure() { return last_failure; }

void files_power_on() {
    last_failure.clear();
    for (size_t i = 0; i < files.size(); ++i) file_close({int(i)});
    files.clear();
    for (size_t i = 0; i < locks.size(); ++i) file_unlock({int(i)});
    locks.clear();
}

}  // namespace machine::os

#endif
