// The X11 video shutdown made quiet about the wake-up SDL sends to a window it then destroys.
#pragma once

namespace machine::sdl {

// Called before SDL's video starts, so that SDL keeps this handler as the one it chains to and
// restores before its last X connection closes: an X error that says a ClientMessage went to a
// window no longer there is passed over, any other goes to the handler set before. Does nothing
// where the program does not use Xlib.
void pass_over_stale_wakeups();

}  // namespace machine::sdl
