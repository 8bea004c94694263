// The replay's private files: the tape's copy of each file the game opens, worked on as the game
// works on its files, so that a replay never touches the player's.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine::tape {

class private_files {
public:
    // Whether the copy of the named file is known: the tape gave it when the game first opened it.
    bool knows(const std::string& name) const { return files_.contains(name); }
    // The file's contents as the tape holds them, or its absence.
    void learn(const std::string& name, bool exists, std::string contents);
    // Opens the copy as the game opens the file; empty when the copy cannot be opened so (it
    // exists and is made new, or it does not exist and is read or updated).
    file_handle open(const std::string& name, file_mode mode);
    size_t read(file_handle f, void* bytes, size_t size);
    void write(file_handle f, const void* bytes, size_t size);
    void replace(file_handle f, const void* bytes, size_t size);
    void close(file_handle f);
    // Each copy that exists, by name, as the game left it.
    std::map<std::string, std::string> left() const;

private:
    struct copy {
        bool exists = false;
        std::string contents;
    };
    struct open_copy {
        std::string name;
        size_t read_at = 0;
        bool open = false;
    };
    open_copy* opened(file_handle f);

    std::map<std::string, copy> files_;
    std::vector<open_copy> open_;
};

}  // namespace machine::tape
