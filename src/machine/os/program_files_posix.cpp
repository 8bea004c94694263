// A program's loaded files on Linux, from its ELF headers: PT_INTERP, and DT_NEEDED found through
// DT_RUNPATH (or DT_RPATH), /etc/ld.so.cache and the system's library directories; for a script,
// its interpreter's.
#include "machine/os/program_files.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

namespace machine::os {

namespace {

namespace fs = std::filesystem;

constexpr const char* loader_cache = "/etc/ld.so.cache";
constexpr std::string_view cache_magic = "glibc-ld.so.cache1.1";
// The low byte of an entry's flags is its type, the next its machine: on x86-64, 0x0303 matches as
// 0x0003 and 0x0300.
constexpr int32_t cache_libc6 = 0x0003, cache_type_mask = 0x00ff, cache_arch_mask = 0xff00;
#if defined(__x86_64__)
constexpr int32_t cache_arch = 0x0300;
constexpr const char* multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr int32_t cache_arch = 0x0a00;
constexpr const char* multiarch = "aarch64-linux-gnu";
#else
constexpr int32_t cache_arch = 0;
constexpr const char* multiarch = "";
#endif

// What read_elf takes from one file. The interpreter is empty without a PT_INTERP; search keeps
// the run path's order, with $ORIGIN already replaced.
struct elf_needs {
    std::string interpreter;
    std::vector<std::string> needed, search;
};

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies a T out of the bytes, or returns false when it would run past the end. Subtracting from
// the size cannot wrap, as offset + sizeof(T) could: of 100 bytes, an 8-byte value fits at 92 but
// not at 96.
template <typename T>
bool read_at(const std::string& bytes, uint64_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// Stops at the first NUL or the end of the bytes, so an unterminated string stays within them; an
// offset past the end gives an empty string.
std::string string_at(const std::string& bytes, uint64_t offset) {
    if (offset >= bytes.size()) return {};
    return std::string(bytes.c_str() + offset, strnlen(bytes.data() + offset, bytes.size() - offset));
}

// A 64-bit ELF file's interpreter, the libraries it names and where it asks them to be looked for.
std::optional<elf_needs> read_elf(const std::string& path, const std::string& bytes) {
    Elf64_Ehdr header;
    if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i)
        if (!read_at(bytes, header.e_phoff + i * sizeof(Elf64_Phdr), segments[i])) return std::nullopt;
    // Dynamic entries name addresses; the loaded segments say where those are in the file.
    const auto file_offset = [&](uint64_t address) -> std::optional<uint64_t> {
        // Only the part of a segment that the file holds counts, hence p_filesz. With p_vaddr
        // 0x1000, p_filesz 0x200 and p_offset 0x400, address 0x1010 is at 0x410.
        for (const Elf64_Phdr& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return address - s.p_vaddr + s.p_offset;
        return std::nullopt;
    };
    elf_needs needs;
    // Collected before use, since names are offsets into a string table whose own entry may come
    // after them.
    std::vector<Elf64_Dyn> dynamic;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type == PT_INTERP) needs.interpreter = string_at(bytes, s.p_offset);
        if (s.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            if (!read_at(bytes, at, d) || d.d_tag == DT_NULL) break;
            dynamic.push_back(d);
        }
    }
    std::optional<uint64_t> strings;
    for (const Elf64_Dyn& d : dynamic)
        if (d.d_tag == DT_STRTAB) strings = file_offset(d.d_un.d_ptr);
    // A static program has no dynamic entries and passes with nothing needed. Entries without a
    // string table are refused, so the loop below can dereference strings.
    if (!dynamic.empty() && !strings) return std::nullopt;
    std::string runpath, rpath;
    for (const Elf64_Dyn& d : dynamic) {
        if (d.d_tag == DT_NEEDED) needs.needed.push_back(string_at(bytes, *strings + d.d_un.d_val));
        if (d.d_tag == DT_RUNPATH) runpath = string_at(bytes, *strings + d.d_un.d_val);
        if (d.d_tag == DT_RPATH) rpath = string_at(bytes, *strings + d.d_un.d_val);
    }
    std::istringstream dirs(runpath.empty() ? rpath : runpath);
    const std::string origin = fs::path(path).parent_path().string();
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // The directory is that of the path asked for, links unresolved: for /opt/app/bin/tool,
        // $ORIGIN/../lib becomes /opt/app/bin/../lib.
        for (size_t at; (at = dir.find("$ORIGIN")) != std::string::npos;) dir.replace(at, 7, origin);
        if (!dir.empty()) needs.search.push_back(dir);
    }
    return needs;
}

// The loader's cache: a library's name to its path, for this machine's libraries.
std::optional<std::string> in_cache(const std::string& cache, const std::string& name) {
    // The count follows the 20-byte magic and the entries the 48-byte header: entry 2 is at 48 + 2
    // * 24 = 96, its key at 100 and its value at 104. Both are offsets of strings from the start
    // of the cache.
    constexpr size_t header_size = 48, entry_size = 24;
    uint32_t count = 0;
    if (cache.compare(0, cache_magic.size(), cache_magic) != 0 || !read_at(cache, cache_magic.size(), count))
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        int32_t flags = 0;
        uint32_t key = 0, value = 0;
        const uint64_t at = header_size + i * entry_size;
        if (!read_at(cache, at, flags) || !read_at(cache, at + 4, key) || !read_at(cache, at + 8, value)) break;
        if ((flags & cache_type_mask) == cache_libc6 && (flags & cache_arch_mask) == cache_arch &&
            string_at(cache, key) == name)
            return string_at(cache, value);
    }
    return std::nullopt;
}

// The first hit wins, so the order of the searches decides between libraries of one name. A name
// with a slash and a cached path are returned unchecked: program_files learns whether they exist
// when it reads them.
std::optional<std::string> find_library(const std::string& name, const elf_needs& by, const std::string& cache) {
    if (name.find('/') != std::string::npos) return name;
    std::error_code ec;
    for (const std::string& dir : by.search)
        if (fs::is_regular_file(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
    if (const auto cached = in_cache(cache, name)) return cached;
    const std::string system_dirs[] = {std::string("/lib/") + multiarch, std::string("/usr/lib/") + multiarch,
                                       "/lib64", "/usr/lib64", "/lib", "/usr/lib"};
    for (const std::string& dir : system_dirs)
        if (fs::is_regular_file(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
    return std::nullopt;
}

}  // namespace

// Works through a list of paths still to read: each file is recorded and adds its interpreter and
// libraries to the list, until none is left. A file that cannot be read or found discards what was
// gathered, since prepare_sandbox knows failure by the empty result.
std::vector<needed_file> program_files(const std::string& program, std::string& fault) {
    std::error_code ec;
    const std::string absolute = fs::absolute(program, ec).string();
    if (access(absolute.c_str(), X_OK) != 0 || !fs::is_regular_file(absolute, ec)) {
        fault = program + ": cannot be run: " + (errno != 0 ? std::strerror(errno) : "not a file");
        return {};
    }
    // An empty string, when there is no cache to read, fails in_cache's magic check, and
    // find_library goes on to the system's directories.
    const std::string cache = read_whole(loader_cache).value_or("");
    std::vector<needed_file> files;
    std::set<std::string> seen;
    std::vector<std::string> todo = {absolute};
    if (!cache.empty()) files.push_back({loader_cache, fs::canonical(loader_cache).string()});
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        // Ends the loop when libraries name each other. It compares paths as asked for, so two
        // links to one file are both listed.
        if (!seen.insert(path).second) continue;
        const fs::path real = fs::canonical(path, ec);
        const auto bytes = ec ? std::nullopt : read_whole(real.string());
        // A script: its interpreter, named on its first line, is what the system runs.
        if (bytes && bytes->starts_with("#!")) {
            // In "#!/bin/sh -e" the newline is at 12, so 10 characters are taken from 2 on, and
            // the first word is /bin/sh. Without a newline, substr stops at the end of the bytes.
            std::istringstream line(bytes->substr(2, bytes->find('\n') - 2));
            std::string interpreter;
            line >> interpreter;
            files.push_back({path, real.string()});
            todo.push_back(interpreter);
            continue;
        }
        const auto needs = bytes ? read_elf(path, *bytes) : std::nullopt;
        if (!needs) {
            fault = program + ": cannot be run: " + path + " is no 64-bit ELF program, library or script that can be read";
            return {};
        }
        files.push_back({path, real.string()});
        if (!needs->interpreter.empty()) todo.push_back(needs->interpreter);
        for (const std::string& name : needs->needed) {
            const auto found = find_library(name, *needs, cache);
            if (!found) {
                fault = program + ": cannot be run: " + name + ", which " + path + " needs, is nowhere the loader looks";
                return {};
            }
            todo.push_back(*found);
        }
    }
    return files;
}

}  // namespace machine::os
