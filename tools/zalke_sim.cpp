// zalke-sim: runs the game on the headless machine from a script of timed input.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "machine/headless/headless.h"
#include "shell/spine.h"

namespace {

constexpr int status_bad_script = 2;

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

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "zalke-sim: " << path << ": cannot read the script\n";
        return status_bad_script;
    }
    std::stringstream text;
    text << in.rdbuf();

    headless::parse_error error;
    const auto script = headless::parse_script(text.str(), error);
    if (!script) {
        std::cerr << "zalke-sim: " << path << ":" << error.line << ": " << error.message << "\n";
        return status_bad_script;
    }
    headless::configure(*script);
    return headless::run(start_program, trace);
}
