// The show, hold and blank of a filled polygon.
#include "play/polygon_flash.h"

#include "gfx/graphlib.h"
#include "machine/machine.h"

// Shows a polygon by painting it and hides it by painting the same points in colour 0. Nothing
// beneath is restored, so explode redraws the status bar afterwards.
void flash_polygon(int16_t colour, int16_t count, const int16_t* points, int32_t hold_us) {
    graphlib::set_color(colour);
    graphlib::set_fill_solid(colour);
    graphlib::fill_polygon(count, points);
    machine::hold(hold_us);
    graphlib::set_color(0);
    graphlib::set_fill_solid(0);
    graphlib::fill_polygon(count, points);
    graphlib::set_color(0);
    graphlib::outline_polygon(count, points);
}
