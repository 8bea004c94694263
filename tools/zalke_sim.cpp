// zalke-sim: runs the game on the headless machine from a script of timed input.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "machine/headless/headless.h"
#include "machine/options.h"
#include "shell/spine.h"
#include "zalke_version.h"

namespace {

constexpr int status_bad_script = 2;
static_assert(headless::status_snapshot_failed == 5, "the usage names the snapshot's status");
static_assert(status_bad_script == options::status_usage, "the usage names one status for both");
constexpr size_t largest_script = size_t(64) << 20;
constexpr size_t script_chunk = 65536;

enum option_id { trace };

constexpr options::option table[] = {
    {trace, "trace", "", "write one line per game event to standard error"},
};

constexpr options::program program = {
    "zalke-sim",
    "SCRIPT",
    1,
    1,
    "Run ORB of ZALKE on a virtual clock, driven by the timed input of SCRIPT.",
    table,
    "The game reads and writes zalke.dat in the current directory.\n"
    "\n"
    "Exit status:\n"
    " 0  for --help and --version\n"
    " 1  when the game ends\n"
    " 2  for a script that cannot be read, or a command line that cannot be run\n"
    " 3  when the script stops the run\n"
    " 5  when a snapshot cannot be written\n",
};

}  // namespace

int main(int argc, char** argv) {
    const options::command_line line = options::parse(program, argc, argv);
    const std::string version = std::string("zalke-sim (ORB of ZALKE) ") + zalke_version + "\n";
    if (const auto status = options::answer(program, line, version)) return *status;
    bool trace_events = false;
    for (const options::given& g : line.options) {
        switch (g.id) {
            case trace: trace_events = true; break;
        }
    }
    const std::string& path = line.operands[0];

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
    return headless::run(start_program, trace_events);
}
