// Files as a server keeps and sends them: written whole and synced before it answers, and opened
// for a library that sends a file by its descriptor. The hall's; the game's builds have none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine::os {

// Where a durable write stopped, and why in the platform's words ("No space left on device").
struct durable_failure {
    enum class step {
        write,             // the new file could not be made or written
        sync,              // the new file could not be synced
        rename,            // the new file could not take the path's place
        open_directory,    // the path's directory could not be opened to be synced
        sync_directory,    // the path's directory could not be synced
    } at;
    std::string reason;
};

// Writes the bytes to a new file beside path, named "." + the file's name + a random suffix,
// syncs it, renames it onto path and syncs the directory: path then holds all of the bytes or is
// not there, and a crash can leave only a dot file behind. Nothing on success.
std::optional<durable_failure> write_durably(const std::string& path, std::string_view bytes);

// A file opened to be sent: its descriptor, which the sender closes, and its size.
struct file_to_send {
    int descriptor;
    uint64_t size;
};

// Opens the file at path for reading; nothing when it cannot be opened or its size read.
std::optional<file_to_send> open_to_send(const std::string& path);

// Raises the limit on open descriptors as far as the system lets this process, for a server that
// holds thousands of connections; the limit then.
uint64_t raise_open_file_limit();

// A lock on a directory, held by one process at a time (a file in it, locked), given up when this
// goes or the process ends however it ends.
class directory_lock {
public:
    // Takes the lock on dir, making dir if need be; held() tells whether it was had.
    explicit directory_lock(const std::string& dir);
    ~directory_lock();
    directory_lock(const directory_lock&) = delete;
    directory_lock& operator=(const directory_lock&) = delete;

    bool held() const { return descriptor_ >= 0; }
    // Why it is not held: another process has it, or the platform's words.
    const std::string& reason() const { return reason_; }

private:
    int descriptor_ = -1;
    std::string reason_;
};

}  // namespace machine::os
