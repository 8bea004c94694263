// gen_manual: writes a program's manual page from its own --help and a page of hand-written text.
//
// usage: gen_manual TEMPLATE PROGRAM OUTPUT
// The template is roff with marker lines that stand for what --help says: `.\" --help: name`,
// `synopsis`, `options`, `notes` (the paragraphs between the options and the exit statuses) and
// `exit status`. Each option, its argument and its line come from the program's option table
// through --help, so the page cannot tell of options the program no longer has, or miss one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view marker = ".\\\" --help: ";
constexpr std::string_view usage_prefix = "Usage: ";
constexpr std::string_view exit_status_heading = "Exit status:";
constexpr std::string_view option_indent = "      --";
constexpr size_t help_chunk = 4096;

// Text as roff shows it: backslashes and minus signs escaped, and a line that would start with
// a control character kept as text.
std::string roff(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\') out += "\\e";
        else if (ch == '-') out += "\\-";
        else out += ch;
    }
    const bool control = !out.empty() && (out[0] == '.' || out[0] == '\'');
    return control ? std::string("\\&").append(out) : out;
}

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

struct help_text {
    std::string name, summary, operands;
    struct option {
        std::string name, argument, line;
    };
    std::vector<option> options;
    std::vector<std::string> notes;  // paragraphs
    std::vector<std::pair<std::string, std::string>> statuses;
};

std::optional<help_text> read_help(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    help_text h;
    if (!std::getline(in, line) || line.rfind(usage_prefix, 0) != 0) return std::nullopt;
    const std::string usage = line.substr(usage_prefix.size());
    const size_t space = usage.find(' ');
    h.name = usage.substr(0, space);
    constexpr std::string_view any_options = " [OPTION]...";
    if (space != std::string::npos && usage.compare(space, any_options.size(), any_options) == 0)
        h.operands = trimmed(usage.substr(space + any_options.size()));
    if (!std::getline(in, h.summary)) return std::nullopt;
    enum { options, notes, statuses } part = options;
    std::string paragraph;
    while (std::getline(in, line)) {
        if (part == options && line.rfind(option_indent, 0) == 0) {
            const std::string rest = line.substr(option_indent.size());
            const size_t gap = rest.find("  ");
            if (gap == std::string::npos) return std::nullopt;
            const std::string spelled = rest.substr(0, gap);
            const size_t equals = spelled.find('=');
            h.options.push_back({spelled.substr(0, equals),
                                 equals == std::string::npos ? "" : spelled.substr(equals + 1),
                                 trimmed(rest.substr(gap))});
        } else if (line == exit_status_heading) {
            part = statuses;
        } else if (part == statuses) {
            // " N  meaning", its continuation lines indented further.
            const std::string status = trimmed(line);
            const size_t gap = status.find("  ");
            if (line.rfind("    ", 0) == 0 && !h.statuses.empty())
                h.statuses.back().second.append(" ").append(status);
            else if (gap != std::string::npos)
                h.statuses.emplace_back(status.substr(0, gap), trimmed(status.substr(gap)));
        } else if (line.empty()) {
            if (!h.options.empty()) part = notes;
            if (!paragraph.empty()) h.notes.push_back(paragraph);
            paragraph.clear();
        } else {
            if (!paragraph.empty()) paragraph += '\n';
            paragraph += line;
        }
    }
    if (!paragraph.empty()) h.notes.push_back(paragraph);
    if (h.options.empty() || h.statuses.empty()) return std::nullopt;
    return h;
}

std::string section(const help_text& h, std::string_view which) {
    std::string out;
    if (which == "name") {
        std::string summary = h.summary;
        if (!summary.empty() && summary.back() == '.') summary.pop_back();
        out.append(roff(h.name)).append(" \\- ").append(roff(summary)).append("\n");
    } else if (which == "synopsis") {
        out.append(".B ").append(roff(h.name)).append("\n[\\fIOPTION\\fR]...");
        // Options in bold and the words that stand for something (all capitals) in italics,
        // the brackets around them plain.
        std::istringstream words(h.operands);
        for (std::string word; words >> word;) {
            const size_t first = word.find_first_not_of('[');
            const size_t last = word.find_last_not_of(']');
            const std::string core = first == std::string::npos ? "" : word.substr(first, last - first + 1);
            const bool option = core.rfind("--", 0) == 0;
            out.append(" ").append(word.substr(0, first == std::string::npos ? word.size() : first));
            out.append(option ? "\\fB" : "\\fI").append(roff(core)).append("\\fR");
            if (last != std::string::npos) out.append(word.substr(last + 1));
        }
        out.append("\n");
    } else if (which == "options") {
        for (const help_text::option& o : h.options) {
            out.append(".TP\n\\fB\\-\\-").append(roff(o.name)).append("\\fR");
            if (!o.argument.empty()) out.append("=\\fI").append(roff(o.argument)).append("\\fR");
            out.append("\n").append(roff(o.line)).append("\n");
        }
    } else if (which == "notes") {
        for (size_t i = 0; i < h.notes.size(); ++i) {
            if (i > 0) out += ".PP\n";
            std::istringstream lines(h.notes[i]);
            for (std::string line; std::getline(lines, line);) out.append(roff(line)).append("\n");
        }
    } else if (which == "exit status") {
        for (const auto& [status, meaning] : h.statuses)
            out.append(".TP\n.B ").append(roff(status)).append("\n").append(roff(meaning)).append("\n");
    }
    return out;
}

std::optional<std::string> output_of(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[help_chunk];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The program's path quoted for the shell.
std::string quoted(const std::string& path) {
    std::string out = "'";
    for (const char ch : path) out.append(ch == '\'' ? "'\\''" : std::string(1, ch));
    return out.append("'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: gen_manual TEMPLATE PROGRAM OUTPUT\n";
        return 2;
    }
    std::ifstream template_file(argv[1]);
    const auto help_output = output_of(quoted(argv[2]) + " --help");
    const auto help = help_output ? read_help(*help_output) : std::nullopt;
    if (!template_file || !help) {
        std::cerr << "gen_manual: cannot read " << (template_file ? "the --help of " : "")
                  << (template_file ? argv[2] : argv[1]) << "\n";
        return 1;
    }
    std::ostringstream page;
    for (std::string line; std::getline(template_file, line);) {
        if (line.rfind(marker, 0) == 0) {
            const std::string which = line.substr(marker.size());
            const std::string text = section(*help, which);
            if (text.empty()) {
                std::cerr << "gen_manual: " << argv[1] << ": no part of --help called " << which << "\n";
                return 1;
            }
            page << text;
        } else {
            page << line << "\n";
        }
    }
    // Written afresh: an older build may have left a link of that name to another page.
    std::error_code ignored;
    std::filesystem::remove(argv[3], ignored);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << page.str();
    if (!out.flush()) {
        std::cerr << "gen_manual: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
