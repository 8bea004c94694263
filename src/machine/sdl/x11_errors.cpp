// SDL wakes a waiting event loop with a ClientMessage sent to the window over a second X
// connection; a close handled during that wait destroys the window over the first connection,
// and the server may see the destroy first. The BadWindow that the second connection then
// reports when it closes, in SDL's video shutdown, is harmless, but Xlib's default handler
// prints it and ends the program.
#include "machine/sdl/x11_errors.h"

#if __has_include(<X11/Xlib.h>) && __has_include(<dlfcn.h>)
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>

namespace machine::sdl {

namespace {

using error_handler = int (*)(Display*, XErrorEvent*);
using set_error_handler = error_handler (*)(error_handler);

constexpr char xlib_name[] = "libX11.so.6";

error_handler previous = nullptr;
bool installed = false;

int pass_over_stale_wakeup(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return previous ? previous(display, error) : 0;
}

}  // namespace

// Xlib is used only when SDL has already loaded it: the program never loads it for this.
void pass_over_stale_wakeups() {
    if (installed) return;
    void* xlib = dlopen(xlib_name, RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    const auto set_handler = reinterpret_cast<set_error_handler>(dlsym(xlib, "XSetErrorHandler"));
    if (set_handler) {
        previous = set_handler(pass_over_stale_wakeup);
        installed = true;
    }
    dlclose(xlib);  // SDL's own reference keeps it loaded
}

}  // namespace machine::sdl

#else

namespace machine::sdl {

void pass_over_stale_wakeups() {}

}  // namespace machine::sdl

#endif
