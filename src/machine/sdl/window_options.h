// How the window machine opens its window, as the command line asks.
#pragma once

namespace machine {

struct window_options {
    static constexpr int min_scale = 1;
    static constexpr int max_scale = 8;
    bool fullscreen = false;
    int scale = 2;  // the window's first size in multiples of the 640x480 picture
    bool integer_scaling = false;
    int width = 0;  // the window's first size as remembered, used in place of scale; 0 for none
    int height = 0;
};

// Called by main before the game starts; the window opens with these when the game sets it up.
void set_window_options(const window_options& o);
// Called by main once a replayed game has ended by itself: the window stays on its last frame,
// saying so, until the viewer presses Escape or closes it. Nothing when the viewer stopped it.
void show_replay_end();
// Called by main as the program ends: closes the window, which a replay keeps open until then.
void close_window();

}  // namespace machine
