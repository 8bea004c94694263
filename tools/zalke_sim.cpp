// zalke-sim: runs the game on the headless machine from a script of timed input.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "machine/headless/headless.h"
#include "shell/spine.h"

namespace {

constexpr int status_bad_script = 2;
constexpr size_t largest_script = size_t(64) << 20;
constexpr size_t script_chunk = 65536;

int usage() {
    std::cerr << "usage: zalke-sim [--trace] SCRIPT\n";
    return status_bad_script;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0 && !trace) trace = true;
        else if (path == nullptr) path = argv[i];
        else return usage();
    }
    if (path == nullptr) return usage();

    // Only a regular file is a script: a directory would read as an empty one, a FIFO or device
    // could block or never end.
    std::error_code error_code;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, error_code)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "zalke-sim: " << path << ": cannot read the script\n";
        return status_bad_script;
    }
    std::string text;
    char chunk[script_chunk];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        if (text.size() > largest_script) {
            std::cerr << "zalke-sim: " << path << ": the script is larger than "
                      << (largest_script >> 20) << " MiB\n";
            return status_bad_script;
        }
    }

    headless::parse_error error;
    const auto script = headless::parse_script(text, error);
    if (!script) {
        std::cerr << "zalke-sim: " << path << ":" << error.line << ": " << error.message << "\n";
        return status_bad_script;
    }
    headless::configure(*script);
    return headless::run(start_program, trace);
}
