// The platform's files on Windows: file handles, and the replace through a temporary file moved
// over the old one.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "machine/host/files.h"
#include "machine/host/slots.h"

namespace machine::host {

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
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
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
    return file && size <= MAXDWORD && write_all(file->handle, bytes, DWORD(size));
}

// Written beside the file, flushed to disk and moved over it. Windows refuses to replace a file
// that is open, so the old handle is closed for the move and the file opened again after it.
bool file_replace(file_handle f, const void* bytes, size_t size) {
    open_file* file = file_of(f);
    if (file == nullptr || file->mode != file_mode::update || size > MAXDWORD) return false;

    std::wstring temp_name;
    HANDLE out = create_temp_beside(file->name, temp_name);
    if (out == INVALID_HANDLE_VALUE) return false;
    bool written = write_contents(file->handle, out, bytes, DWORD(size)) && FlushFileBuffers(out);
    written = CloseHandle(out) && written;
    if (!written) {
        DeleteFileW(temp_name.c_str());
        return false;
    }

    CloseHandle(file->handle);
    const bool moved = MoveFileExW(temp_name.c_str(), file->name.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) DeleteFileW(temp_name.c_str());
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

void files_power_on() {
    for (size_t i = 0; i < files.size(); ++i) file_close({int(i)});
    files.clear();
    for (size_t i = 0; i < locks.size(); ++i) file_unlock({int(i)});
    locks.clear();
}

}  // namespace machine::host

#endif
