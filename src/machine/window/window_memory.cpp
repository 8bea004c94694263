// The window's memory: its file's text both ways, and the file in the configuration directory.
#include "machine/window/window_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "machine/options.h"

namespace machine::window {

namespace {

constexpr std::string_view yes = "yes";
constexpr std::string_view no = "no";
// A file larger than this is no file of ours.
constexpr std::uintmax_t largest_file = 4096;

// Returns a view into s, not a copy, so the caller's text must outlive it. Taking \r as blank lets
// lines that end in \r\n parse. For " width \r" the first kept index is 1 and the last 5, so 5 - 1
// + 1 = 5 characters stay.
std::string_view trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// What was loaded, so that an unchanged window writes nothing.
std::optional<remembered_window> loaded;

// A variable that is set but empty counts as unset. The empty path means no place is known, and
// both loading and saving then do nothing.
std::filesystem::path config_home() {
#ifdef _WIN32
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return appdata;
#else
    // A relative XDG_CONFIG_HOME is not to be used, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
#endif
    return {};
}

// A path given as UTF-8.
std::filesystem::path as_path(const std::string& utf8) {
    // The char8_t string makes the path read its bytes as UTF-8; from a plain std::string Windows
    // would take them in its own code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string format_remembered(const remembered_window& w) {
    std::ostringstream out;
    out << "# ORB of ZALKE's window as it was last left; options on the command line win.\n"
           "# Full screen (Alt+Enter switches): yes or no.\n"
        << "fullscreen = " << (w.fullscreen ? yes : no) << "\n";
    // Written as a pair or not at all, because parse_remembered refuses one side alone and a 0 is
    // below its minimum.
    if (w.width > 0 && w.height > 0)
        out << "# The window's size out of full screen, in pixels.\n"
            << "width = " << w.width << "\nheight = " << w.height << "\n";
    return out.str();
}

// All or nothing: the first bad line discards the values read before it. A repeated key takes its
// last value, and empty text gives the defaults.
std::optional<remembered_window> parse_remembered(std::string_view text, std::string& reason) {
    remembered_window w;
    bool seen_width = false, seen_height = false;
    int number = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number in reason matches the
        // line an editor shows.
        ++number;
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline leaves end at npos: substr(0, end) has taken all the rest,
        // and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            reason = where + "no key = value";
            return std::nullopt;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "fullscreen") {
            if (value != yes && value != no) {
                reason = where + "fullscreen is neither yes nor no";
                return std::nullopt;
            }
            w.fullscreen = value == yes;
        } else if (key == "width" || key == "height") {
            const bool wide = key == "width";
            // The lower bound depends on the key: 500 is accepted as a height (from 480) but
            // refused as a width (from 640).
            const auto n = options::whole_number<int>(
                value, wide ? remembered_window::min_width : remembered_window::min_height,
                remembered_window::max_side);
            if (!n) {
                reason = where + std::string(key) + " is not a whole number from " +
                         std::to_string(wide ? remembered_window::min_width
                                             : remembered_window::min_height) +
                         " to " + std::to_string(remembered_window::max_side);
                return std::nullopt;
            }
            (wide ? w.width : w.height) = *n;
            (wide ? seen_width : seen_height) = true;
        } else {
            reason = where + "no such key as " + std::string(key);
            return std::nullopt;
        }
    }
    // Neither key is fine and leaves both sides 0, meaning no known size.
    if (seen_width != seen_height) {
        reason = "a width without a height, or a height without a width";
        return std::nullopt;
    }
    return w;
}

std::string remembered_path() {
    const std::filesystem::path home = config_home();
    if (home.empty()) return {};
    const std::u8string path = (home / "zalke" / "zalke.conf").u8string();
    return {path.begin(), path.end()};
}

std::optional<remembered_window> load_remembered() {
    const std::string path = remembered_path();
    std::error_code error;
    // With an error code exists does not throw; a path that cannot be examined gives false and is
    // silently treated as no file.
    if (path.empty() || !std::filesystem::exists(as_path(path), error)) return std::nullopt;
    std::string reason;
    std::optional<remembered_window> w;
    if (std::filesystem::file_size(as_path(path), error) > largest_file || error) {
        reason = "not a small regular file";
    } else {
        std::ifstream in(as_path(path), std::ios::binary);
        std::ostringstream text;
        // An empty file sets the fail bit on text, not on in, so it is still parsed and yields the
        // defaults.
        text << in.rdbuf();
        if (!in.is_open() || (!in && !in.eof()))
            reason = std::string("cannot be read: ") + std::strerror(errno);
        else
            w = parse_remembered(text.str(), reason);
    }
    if (!w) {
        std::fprintf(stderr, "zalke: %s: %s; the window opens as the command line says\n",
                     path.c_str(), reason.c_str());
        return std::nullopt;
    }
    loaded = w;
    return w;
}

void save_remembered(const remembered_window& w) {
    // When nothing was loaded, loaded is empty and equals no window, so even the default values
    // are written, replacing a damaged file.
    if (loaded == w) return;
    const std::string path = remembered_path();
    if (path.empty()) return;
    const std::filesystem::path file = as_path(path);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // Kept in the same directory so that the rename stays within one file system and swaps the
    // whole file at once.
    const std::filesystem::path temp = file.parent_path() / "zalke.conf.new";
    {
        // The inner block closes the stream before the rename, which Windows can refuse for an
        // open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << format_remembered(w);
        // Also catches a directory that could not be made, since the stream never opened; the old
        // file is left untouched.
        if (!out.flush()) return;
    }
    std::filesystem::rename(temp, file, error);
    if (error) std::filesystem::remove(temp, error);
    loaded = w;
}

}  // namespace machine::window
