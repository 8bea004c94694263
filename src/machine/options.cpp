// Reads a command line against a program's option table, in the manner of getopt_long.
#include "machine/options.h"

#include <algorithm>
#include <cstdio>

namespace options {

namespace {

// Caps only the padding, not the text: a longer option is printed whole and its help follows two
// spaces after it.
constexpr size_t help_column_max = 30;  // the option column's width at most; help starts after it

// What find returns: exactly one of the three members is set. A row points into the program's
// table, so it is good only while that table lives.
struct lookup {
    const option* row = nullptr;
    std::string_view standard;  // help_option or version_option when one of those was named
    std::string error;
};

std::string quoted(std::string_view s) {
    std::string out = "'";
    out += s;
    return out += "'";
}

// An option's name as written: built by appending, which also keeps GCC 12's -Wrestrict quiet.
std::string dashed(std::string_view name) {
    std::string out = "--";
    return out += name;
}

// The row an option's name (without "--") names: exact, else the one row it is a prefix of.
lookup find(const program& p, std::string_view name) {
    // Table rows and the two standard names are counted together, so a prefix they share is
    // refused: with a row "verbose", "--ver" is ambiguous, while "--vers" can only be version.
    std::vector<const option*> prefixed;
    std::vector<std::string_view> standard_prefixed;
    for (const option& o : p.table) {
        // An exact name wins at once, even after longer rows were collected as candidates;
        // otherwise "log" could never be chosen beside "log-file".
        if (o.name == name) return {&o, {}, {}};
        if (o.name.starts_with(name)) prefixed.push_back(&o);
    }
    for (const std::string_view s : {help_option, version_option}) {
        if (s == name) return {nullptr, s, {}};
        if (s.starts_with(name)) standard_prefixed.push_back(s);
    }
    // An empty name, as in "--=x", is a prefix of everything, so it ends up here as ambiguous.
    const size_t matches = prefixed.size() + standard_prefixed.size();
    if (matches == 1) return prefixed.empty() ? lookup{nullptr, standard_prefixed[0], {}}
                                              : lookup{prefixed[0], {}, {}};
    if (matches == 0) return {nullptr, {}, "unrecognized option " + quoted(dashed(name))};
    std::string error = "option " + quoted(dashed(name)) + " is ambiguous; possibilities:";
    for (const option* o : prefixed) error.append(" ").append(quoted(dashed(o->name)));
    for (const std::string_view s : standard_prefixed) error.append(" ").append(quoted(dashed(s)));
    return {nullptr, {}, error};
}

// Starts from a fresh command_line, so options and operands read before the error are dropped.
command_line failed(std::string message) {
    command_line c;
    c.what = command_line::request::error;
    c.error = std::move(message);
    return c;
}

}  // namespace

// One pass from left to right. The first error, --help or --version returns at once, so later
// words are not looked at and --help works without the required operands.
command_line parse(const program& p, int argc, const char* const* argv) {
    command_line c;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" and an empty word are operands too.
        if (options_ended || word == "-" || !word.starts_with("-")) {
            c.operands.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        // There are no short options: "-xy" is refused naming 'x'. The word has at least two
        // characters here, since "-" was taken above.
        if (!word.starts_with("--")) return failed("invalid option -- " + quoted(word.substr(1, 1)));
        const std::string_view body = word.substr(2);
        // Only the first '=' splits, so "--out=a=b" gives the value "a=b". Without one, equals is
        // npos and the name is the whole body.
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const lookup found = find(p, name);
        if (!found.error.empty()) return failed(found.error);
        const std::string_view full = found.row ? found.row->name : found.standard;
        const bool takes_argument = found.row && !found.row->argument.empty();
        // Covers the standard options as well, whose row is null: "--help=x" is an error.
        if (!takes_argument && equals != std::string_view::npos)
            return failed("option " + quoted(dashed(full)) + " doesn't allow an argument");
        // No error and no row means a standard option; returning here keeps the null row from
        // being dereferenced below.
        if (found.row == nullptr) {
            c.what = found.standard == help_option ? command_line::request::help
                                                   : command_line::request::version;
            return c;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            // "--name=" gives an empty value and does not take the next word.
            value = body.substr(equals + 1);
        } else if (takes_argument) {
            if (i + 1 >= argc)
                return failed("option " + quoted(dashed(full)) + " requires an argument");
            // The next word is taken whatever it looks like, even "--"; advancing i keeps the loop
            // from reading it again.
            value = argv[++i];
        }
        // A repeated option is added again, not replaced.
        c.options.push_back({found.row->id, std::move(value)});
    }
    if (c.operands.size() < p.min_operands) {
        return failed(c.operands.empty() ? "missing " + std::string(p.operands) + " operand"
                                         : "missing operand after " + quoted(c.operands.back()));
    }
    // The index max_operands is the first operand too many: with a maximum of 1, "a b" names 'b'.
    if (c.operands.size() > p.max_operands) return failed("extra operand " + quoted(c.operands[p.max_operands]));
    return c;
}

std::string usage(const program& p) {
    struct line {
        std::string left;
        std::string_view help;
    };
    // All left columns are built before any output, because the padding depends on the longest.
    std::vector<line> lines;
    for (const option& o : p.table) {
        std::string left = dashed(o.name);
        if (!o.argument.empty()) left += "=" + std::string(o.argument);
        lines.push_back({std::move(left), o.help});
    }
    lines.push_back({dashed(help_option), "display this help and exit"});
    lines.push_back({dashed(version_option), "output version information and exit"});
    size_t column = 0;
    for (const line& l : lines) column = std::max(column, l.left.size());
    column = std::min(column, help_column_max);

    std::string out = "Usage: " + std::string(p.name) + " [OPTION]...";
    if (!p.operands.empty()) out += " " + std::string(p.operands);
    out += "\n" + std::string(p.summary) + "\n\n";
    for (const line& l : lines) {
        out += "      " + l.left;
        // The sizes are unsigned, so the comparison must come first: 30 - 34 would wrap to a huge
        // count.
        out += l.left.size() < column ? std::string(column - l.left.size(), ' ') : "";
        out += "  " + std::string(l.help) + "\n";
    }
    // Notes are written as they stand, with no newline added after them.
    if (!p.notes.empty()) out += "\n" + std::string(p.notes);
    return out;
}

std::string error_text(const program& p, std::string_view message) {
    const std::string name(p.name);
    return name + ": " + std::string(message) + "\nTry '" + name + " --help' for more information.\n";
}

std::optional<int> answer(const program& p, const command_line& c, std::string_view version_text) {
    switch (c.what) {
        case command_line::request::help: std::fputs(usage(p).c_str(), stdout); return 0;
        case command_line::request::version:
            // Written by length, because a string_view need not end in a null character.
            std::fwrite(version_text.data(), 1, version_text.size(), stdout);
            return 0;
        case command_line::request::error: return refuse(p, c.error);
        case command_line::request::run: break;
    }
    return std::nullopt;
}

int refuse(const program& p, std::string_view message) {
    std::fputs(error_text(p, message).c_str(), stderr);
    return status_usage;
}

// For "level", "99" and "1 to 20" this gives: invalid argument '99' for '--level' (1 to 20).
std::string invalid_argument(std::string_view option_name, std::string_view value,
                             std::string_view expected) {
    return "invalid argument " + quoted(value) + " for " + quoted(dashed(option_name)) +
           " (" + std::string(expected) + ")";
}

}  // namespace options
