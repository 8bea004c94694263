// The platform graphics library beside the layer: mode open and close, result codes, polygons.
#pragma once

#include <cstdint>

namespace graphlib {

inline constexpr int16_t driver_ega = 3;
inline constexpr int16_t mode_ega_hi = 1;  // 640x350, 16 colours, 2 pages

inline constexpr int16_t ok = 0;
inline constexpr int16_t error_not_initialised = -1;
inline constexpr int16_t error_not_detected = -2;
inline constexpr int16_t error_invalid_driver = -4;
inline constexpr int16_t error_invalid_mode = -10;

// Registers the display driver held in the program's memory; negative on error.
int16_t register_driver();
// The library's graphics mode: -1 before the open (and the result code says so).
int16_t mode();
// Opens the display for the driver and mode; the result code tells how it went.
void open(int16_t driver, int16_t mode, const char* directory);
// The result code of the last operation; reading it clears it.
int16_t result();
// The library's text for a result code.
const char* error_text(int16_t code);
// Sets the library's mode (the game hands back the mode it saved at start-up).
void set_mode(int16_t mode);
// Closes the library; the display returns to text mode.
void close();

void set_color(int16_t c);
void set_fill_solid(int16_t c);
// Fills the polygon of n points (x, y pairs), closed from the last to the first, border included.
void fill_polygon(int16_t n, const int16_t* points);
// Draws the n - 1 segments between consecutive points.
void outline_polygon(int16_t n, const int16_t* points);

// Puts the library back to its state at program start.
void power_on();

}  // namespace graphlib
