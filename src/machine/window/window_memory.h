// What the window remembers between runs: full screen or not, and its size, in a short file of
// commented key = value lines under the player's configuration directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace machine::window {

struct remembered_window {
    static constexpr int min_width = 640;  // the picture at 1x
    static constexpr int min_height = 480;
    static constexpr int max_side = 16384;
    bool fullscreen = false;
    int width = 0;  // the window's size when not in full screen; 0 when none is known
    int height = 0;
    bool operator==(const remembered_window&) const = default;
};

// The file's text for what is remembered.
std::string format_remembered(const remembered_window& w);
// What a file's text says, or nothing, with why in reason ("line 3: width is not ...").
std::optional<remembered_window> parse_remembered(std::string_view text, std::string& reason);

// ${XDG_CONFIG_HOME:-~/.config}/zalke/zalke.conf, or %APPDATA%\zalke\zalke.conf on Windows;
// empty when neither the variable nor a home is known.
std::string remembered_path();
// Called once before the window opens: what the file says, nothing when there is no file, and
// one line on standard error when it cannot be read or is damaged.
std::optional<remembered_window> load_remembered();
// Called as the window closes: writes the file when what is remembered changed.
void save_remembered(const remembered_window& w);

}  // namespace machine::window
