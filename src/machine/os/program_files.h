// The files a program loads when it starts: the hall's workers see those alone.
#pragma once

#include <string>
#include <vector>

namespace machine::os {

// One file a program needs, at the path it is asked for by (a link, often) and the file itself.
struct needed_file {
    std::string path;
    std::string real_path;
};

// The program, its ELF interpreter, the libraries it and they name (found as the loader finds
// them: their run paths, the loader's cache, the system's directories) and that cache; for a
// script, the script and its interpreter's. Empty, with "PROGRAM: cannot be run: why" in fault,
// when the program cannot be executed or one of them cannot be read or found. Called at start.
std::vector<needed_file> program_files(const std::string& program, std::string& fault);

}  // namespace machine::os
