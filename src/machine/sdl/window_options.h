// How the window machine opens its window, as the command line asks.
#pragma once

namespace machine {

struct window_options {
    static constexpr int min_scale = 1;
    static constexpr int max_scale = 8;
    bool fullscreen = false;
    int scale = 2;  // the window's first size in multiples of the 640x480 picture
    bool integer_scaling = false;
};

// Called by main before the game starts; the window opens with these when the game sets it up.
void set_window_options(const window_options& o);

}  // namespace machine
