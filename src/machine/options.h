// The programs' command lines: GNU-style long options read against one table, and the usage from it.
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace options {

// One option a program takes: --name, or --name=ARGUMENT (also --name ARGUMENT) when argument is
// not empty. The id tells the program's handling which row was given.
struct option {
    int id;
    std::string_view name;
    std::string_view argument;
    std::string_view help;  // one line for the usage
};

struct program {
    std::string_view name;
    std::string_view operands;  // the synopsis after [OPTION]..., e.g. "SCRIPT"
    size_t min_operands, max_operands;
    std::string_view summary;  // the line under the synopsis
    std::span<const option> table;
    std::string_view notes;  // what follows the options: files, exit status
};

struct given {
    int id;
    std::string value;
};

struct command_line {
    // What the line asks for: run with the options given, or --help, or --version (the first of
    // them wins), or nothing, because of the error.
    enum class request { run, help, version, error } what = request::run;
    std::vector<given> options;  // in the order given
    std::vector<std::string> operands;
    std::string error;  // the message, without the program's name
};

// Every program answers these two, after its own options.
inline constexpr std::string_view help_option = "help";
inline constexpr std::string_view version_option = "version";

// The status of a command line that cannot be run.
inline constexpr int status_usage = 2;

// Reads argv[1..argc-1]. Options come before, after or between the operands; "--" ends them; an
// option may be shortened to any prefix that names it alone.
command_line parse(const program& p, int argc, const char* const* argv);

// The --help text: synopsis, summary, one line per option, notes.
std::string usage(const program& p);

// What goes to standard error for a command line that cannot be run: "NAME: MESSAGE" and the hint.
std::string error_text(const program& p, std::string_view message);

// Answers what every program answers alike: --help and --version on standard output (status 0),
// an error on standard error (status_usage). Nothing when the program is to run.
std::optional<int> answer(const program& p, const command_line& c, std::string_view version_text);

// Reports a command line whose option the program's handling refuses; returns status_usage.
int refuse(const program& p, std::string_view message);

// A whole number from min to max written in decimal digits, or nothing.
template <typename Int>
std::optional<Int> whole_number(std::string_view text, Int min, Int max) {
    Int n = 0;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < min || n > max) return std::nullopt;
    return n;
}

// The message for an option's value that its handling refuses, with why it must be otherwise.
std::string invalid_argument(std::string_view option_name, std::string_view value,
                             std::string_view expected);

}  // namespace options
