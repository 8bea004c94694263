// Weak placeholders that keep the link whole while the real routines are being written;
// each real definition overrides its placeholder. This file goes once all have landed.
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "play/wave.h"
#include "topten/score_file.h"

// A GCC and Clang attribute: an ordinary definition in another object file wins at link time
// without a duplicate symbol error, and callers here are not bound to the weak body early. A weak
// definition already satisfies the linker, so a routine in a static library is not pulled in just
// to replace it.
#define WEAK __attribute__((weak))

WEAK int16_t gx_getmode() { return 0; }
WEAK int16_t gx_testmode(int16_t, int16_t) { return 0; }
WEAK int16_t gx_setmode(int16_t) { return 0; }
WEAK int16_t gx_reset() { return 0; }
WEAK int16_t gx_getmaxx() { return 0; }
WEAK int16_t gx_getmaxy() { return 0; }
WEAK int16_t gx_getx() { return 0; }
WEAK int16_t gx_gety() { return 0; }
WEAK int16_t gx_setcolor(int16_t) { return 0; }
WEAK int16_t gx_moveto(int16_t, int16_t) { return 0; }
WEAK int16_t gx_lineto(int16_t, int16_t) { return 0; }
WEAK int16_t gx_polygon(const int16_t*, const int16_t*, int16_t) { return 0; }
WEAK int16_t gx_fillrect(int16_t, int16_t, int16_t, int16_t) { return 0; }
WEAK int16_t gx_ellipse(int16_t, int16_t) { return 0; }
WEAK int16_t gx_circle(int16_t) { return 0; }
WEAK int16_t gx_getpixel(int16_t, int16_t) { return 0; }
WEAK int16_t gx_regwrite(uint8_t, uint8_t) { return 0; }
WEAK int16_t gx_locate(int16_t, int16_t) { return 0; }
WEAK int16_t gx_text(const char*, int16_t) { return 0; }
WEAK int16_t gx_mouseinit() { return 0; }
WEAK int16_t gx_mousevis(int16_t) { return 0; }
WEAK int16_t gx_mousemove(int16_t, int16_t) { return 0; }
// Returns without writing through its pointers, so move_bomber would test the ship against
// whatever mouse_x held before the call.
WEAK int16_t gx_mousepos(int16_t*, int16_t*, int16_t*) { return 0; }
WEAK int16_t gx_mousebut(int16_t, int16_t*, int16_t*, int16_t*) { return 0; }
WEAK int16_t gx_mouseptr(const uint16_t*, int16_t, int16_t) { return 0; }
// The two key bytes are left unwritten too; a caller has just the returned 0 to go by.
WEAK int16_t gx_getkey(uint8_t*, uint8_t*) { return 0; }
WEAK int16_t gx_intkey(uint8_t*, uint8_t*) { return 0; }
WEAK int16_t gx_waitkey() { return 0; }
WEAK void mouse_show() {  }
WEAK void mouse_hide() {  }
// Leaves both positions as they were, so enemy_beam would judge a hit by the last known mouse_x.
WEAK void mouse_status(int16_t*, int16_t*) {  }
WEAK int16_t mouse_presses(int16_t*, int16_t*, int16_t) { return 0; }
WEAK void mouse_xrange(int16_t, int16_t) {  }
WEAK void mouse_yrange(int16_t, int16_t) {  }
WEAK void mouse_setpos(int16_t, int16_t) {  }
WEAK int16_t gx_initworld() { return 0; }
WEAK int16_t gx_setworld(double, double, double, double) { return 0; }
WEAK int16_t gx_getworld(double*, double*, double*, double*) { return 0; }
WEAK int16_t gx_movew(double, double) { return 0; }
WEAK int16_t gx_linew(double, double) { return 0; }
WEAK int16_t gx_moverw(double, double) { return 0; }
WEAK int16_t gx_linerw(double, double) { return 0; }
WEAK int16_t gx_setcharsize(double) { return 0; }
WEAK int16_t gx_setcharaspect(double) { return 0; }
WEAK double gx_strokewidth(const char*, int16_t) { return 0.0; }
WEAK int16_t gx_stroketext(char*, int16_t, int16_t) { return 0; }
WEAK void gx_power_on() {  }
// Data rather than a routine: this gives the object storage that starts zeroed, and an ordinary
// definition elsewhere replaces it, so all users share one object.
WEAK gx_state gx;

namespace graphlib {
WEAK int16_t register_driver() { return 0; }
WEAK int16_t mode() { return 0; }
WEAK void open(int16_t, int16_t, const char*) {  }
WEAK int16_t result() { return 0; }
// An empty text rather than null, so a caller can print or measure the result without a test.
WEAK const char* error_text(int16_t) { return ""; }
WEAK void set_mode(int16_t) {  }
WEAK void close() {  }
WEAK void set_color(int16_t) {  }
WEAK void set_fill_solid(int16_t) {  }
WEAK void fill_polygon(int16_t, const int16_t*) {  }
WEAK void outline_polygon(int16_t, const int16_t*) {  }
WEAK void power_on() {  }
}  // namespace graphlib

WEAK void run_wave() {}
WEAK void fire_laser() {}
// beam.cpp defines this one, and bomber.cpp defines move_bomber and draw_barrier, all without the
// weak mark, so a link that includes those files uses theirs.
WEAK void enemy_beam() {}
WEAK void move_bomber() {}
WEAK void draw_barrier() {}
WEAK void record_score() {}
WEAK void create_table() {}
