// zalke-sim: runs the game on the headless machine from a script of timed input.
#include <fstream>
#include <iostream>
#include <sstream>

#include "machine/headless/headless.h"
#include "machine/options.h"
#include "shell/spine.h"
#include "zalke_version.h"

namespace {

constexpr int status_bad_script = 2;
static_assert(status_bad_script == options::status_usage, "the usage names one status for both");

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
    " 3  when the script stops the run\n",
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
    return headless::run(start_program, trace_events);
}
