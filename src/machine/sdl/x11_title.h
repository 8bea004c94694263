// The window's title given to the X window manager in UTF-8, whatever the program's locale.
#pragma once

#include <SDL.h>

namespace machine::sdl {

// Called after SDL_SetWindowTitle: SDL converts a title through the C library's locale, and the
// "C" locale the program runs in cannot hold every character (an em dash), so SDL leaves the
// title the manager shows as it was. This stores the title as UTF-8 itself. Does nothing where
// the window is not an X11 one.
void set_x11_title(SDL_Window* window, const char* utf8_title);

}  // namespace machine::sdl
