// Shared helpers of the tests.
#include "fixture.h"

#include "shell/spine.h"

namespace test {

// Powers the machine on, runs a script to its end and hands back the trace, whose lines the other
// helpers filter by event and search for numbers. The trace and console are read only once the run
// has returned.
run_result run_game(const std::string& text) {
    power_on(script_of(text));
    const int status = headless::run(start_program, false);
    return {status, headless::trace_lines(), headless::console_output()};
}

std::vector<std::string> events(const std::vector<std::string>& trace, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        // The event name is the second word, matched whole, so "level" does not pick up "levels".
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, name.size() + 1, name + " ") == 0)
            out.push_back(line);
        else if (space != std::string::npos && line.substr(space + 1) == name)
            out.push_back(line);
    }
    return out;
}

long field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no field " << key << " in: " << line;
        return 0;
    }
    // The 2 skips the space and the '=': in "x lives=10", at is 1 and the number starts at 1 + 5 +
    // 2 = 8.
    return std::stol(line.substr(at + key.size() + 2));
}

}  // namespace test
