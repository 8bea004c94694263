// The graphics and input layer: display mode, primitives, cell text, mouse, keyboard, world text.
#pragma once

#include <cstdint>

// --- screen, modes and drawing primitives ------------------------------------------------------

int16_t gx_getmode();
int16_t gx_testmode(int16_t m, int16_t pages);
int16_t gx_setmode(int16_t m);
int16_t gx_reset();
int16_t gx_getmaxx();
int16_t gx_getmaxy();
int16_t gx_getx();
int16_t gx_gety();
int16_t gx_setcolor(int16_t c);
int16_t gx_moveto(int16_t x, int16_t y);
int16_t gx_lineto(int16_t x, int16_t y);
int16_t gx_polygon(const int16_t* xs, const int16_t* ys, int16_t n);
int16_t gx_fillrect(int16_t x1, int16_t x2, int16_t y1, int16_t y2);
int16_t gx_ellipse(int16_t rx, int16_t ry);
int16_t gx_circle(int16_t r);
int16_t gx_getpixel(int16_t x, int16_t y);
int16_t gx_regwrite(uint8_t index, uint8_t value);

// --- cell text ---------------------------------------------------------------------------------

int16_t gx_locate(int16_t row, int16_t col);
int16_t gx_text(const char* s, int16_t n);

// --- mouse and keyboard ------------------------------------------------------------------------

int16_t gx_mouseinit();
int16_t gx_mousevis(int16_t on);
int16_t gx_mousemove(int16_t x, int16_t y);
int16_t gx_mousepos(int16_t* x, int16_t* y, int16_t* buttons);
int16_t gx_mousebut(int16_t n, int16_t* count, int16_t* x, int16_t* y);
int16_t gx_mouseptr(const uint16_t* masks, int16_t hx, int16_t hy);
int16_t gx_getkey(uint8_t* c, uint8_t* aux);
int16_t gx_intkey(uint8_t* c, uint8_t* aux);
int16_t gx_waitkey();

// The game's thin wrappers over the mouse driver: they reach it whether or not the layer has
// initialised the mouse.
void mouse_show();
void mouse_hide();
void mouse_status(int16_t* x, int16_t* y);
int16_t mouse_presses(int16_t* x, int16_t* y, int16_t button);
void mouse_xrange(int16_t min, int16_t max);
void mouse_yrange(int16_t min, int16_t max);
void mouse_setpos(int16_t x, int16_t y);

// The ship: screen mask then cursor mask, 16 words each, hot spot (9, 16).
extern const uint16_t ship_pointer[32];

// --- world coordinates and stroke text ---------------------------------------------------------

int16_t gx_initworld();
int16_t gx_setworld(double xmin, double xmax, double ymin, double ymax);
int16_t gx_getworld(double* xmin, double* xmax, double* ymin, double* ymax);
int16_t gx_movew(double x, double y);
int16_t gx_linew(double x, double y);
int16_t gx_moverw(double dx, double dy);
int16_t gx_linerw(double dx, double dy);
int16_t gx_setcharsize(double h);
int16_t gx_setcharaspect(double f);
double gx_strokewidth(const char* s, int16_t n);
int16_t gx_stroketext(char* s, int16_t n, int16_t justify);

// --- layer state -------------------------------------------------------------------------------

// The layer's own state, kept apart from the game's variables.
struct gx_state {
    int8_t mode = -1;
    uint8_t page = 0;
    uint8_t color = 0;
    int16_t x = 0, y = 0;
    int16_t clip_xmin = 0, clip_xmax = 0, clip_ymin = 0, clip_ymax = 0;
    int16_t width = 0, height = 0, colors = 0, bytes_per_row = 0;
    int16_t text_cols = 0, text_rows = 0;
    uint8_t color_map[256] = {};
    bool regwrite_to_driver = false;  // false: straight to the controller's ports
    uint8_t mouse_present = 0;
    uint8_t pointer_shown = 0;
    uint8_t mouse_xshift = 0, mouse_yshift = 0;
};

extern gx_state gx;

// Puts the layer back to its state at program start.
void gx_power_on();
// Puts the world window, pen and text settings back to their state at program start.
void gx_world_power_on();
