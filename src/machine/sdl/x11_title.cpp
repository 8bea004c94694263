// The window's title in UTF-8 for the X window manager, through the Xlib that SDL loaded.
#include "machine/sdl/x11_title.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && __has_include(<X11/Xlib.h>) && __has_include(<dlfcn.h>)
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>

namespace machine::sdl {

namespace {

constexpr char xlib_name[] = "libX11.so.6";
// The title properties of the freedesktop managers and of the older ones.
constexpr const char* title_properties[] = {"_NET_WM_NAME", "WM_NAME"};

using intern_atom = Atom (*)(Display*, const char*, Bool);
using change_property = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
using flush = int (*)(Display*);

}  // namespace

void set_x11_title(SDL_Window* window, const char* utf8_title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    void* xlib = dlopen(xlib_name, RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    const auto intern = reinterpret_cast<intern_atom>(dlsym(xlib, "XInternAtom"));
    const auto change = reinterpret_cast<change_property>(dlsym(xlib, "XChangeProperty"));
    const auto send = reinterpret_cast<flush>(dlsym(xlib, "XFlush"));
    if (intern && change && send) {
        Display* display = info.info.x11.display;
        const Atom utf8 = intern(display, "UTF8_STRING", False);
        const auto* bytes = reinterpret_cast<const unsigned char*>(utf8_title);
        const int length = int(std::strlen(utf8_title));
        for (const char* name : title_properties)
            change(display, info.info.x11.window, intern(display, name, False), utf8, 8,
                   PropModeReplace, bytes, length);
        send(display);
    }
    dlclose(xlib);  // SDL's own reference keeps it loaded
}

}  // namespace machine::sdl

#else

namespace machine::sdl {

void set_x11_title(SDL_Window*, const char*) {}

}  // namespace machine::sdl

#endif
