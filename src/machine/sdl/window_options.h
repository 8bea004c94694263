// How the window machine opens its window, as the command line asks.
#pragma once

#include <string>

namespace machine {

// The window program's status when no window can open at all: no display to reach, no video
// driver. The machine lacks it, not the game, whose own graphics errors end with its status 1.
inline constexpr int status_no_window = 3;

struct window_options {
    static constexpr int min_scale = 1;
    static constexpr int max_scale = 8;
    bool fullscreen = false;
    int scale = 2;  // the window's first size in multiples of the 640x480 picture
    bool integer_scaling = false;
    int width = 0;  // the window's first size as remembered, used in place of scale; 0 for none
    int height = 0;
};

// Called by main before the game starts: brings up the video driver the window will open on, or
// gives the driver's words for why none can be had. Once up, later calls are true at once.
bool start_video(std::string& reason);
// Called by main before the game starts; the window opens with these when the game sets it up.
void set_window_options(const window_options& o);
// Called by main once a replayed game has ended by itself: the window stays on its last frame,
// saying so, until the viewer presses Escape or closes it. Nothing when the viewer stopped it.
void show_replay_end();
// Called by main as the program ends: closes the window, which a replay keeps open until then.
void close_window();

}  // namespace machine
