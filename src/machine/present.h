// What the player sees: the display memory with the mouse pointer over it, in the 16 colours.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/pc.h"

namespace machine {

// The standard 16-colour palette as 0xRRGGBB.
extern const std::array<uint32_t, 16> palette_rgb;

using frame = std::array<uint8_t, screen_width * screen_height>;

// Copies the display memory and draws the pointer over the copy where the driver shows it:
// each pixel under the shape becomes (pixel AND screen bit) XOR cursor bit, all four planes.
void compose_frame(const pc_state& state, frame& out);

// The picture for a window: 640x480 for the 640x350 screen, the 4:3 of a 1990s monitor.
inline constexpr int picture_width = 640;
inline constexpr int picture_height = 480;

// A rectangle of the screen, the picture or the window.
struct area {
    int x, y, w, h;
};
// The largest 4:3 area of a w x h window, centred: where the picture goes.
area picture_area(int window_w, int window_h);

// The largest area of a w x h window, centred, in which each screen pixel is a whole block of
// device pixels (kx by ky): the 4:3 picture within a tenth of its shape where the window allows,
// else the blocks nearest to it. A window too small for one block per pixel gets picture_area.
area integer_picture_area(int window_w, int window_h);

// What changed is found in tiles of the screen, joined into rectangles: along a row of tiles,
// and down where the row below has the same span. A tile sets the least that is redrawn around
// a change; each rectangle costs a request to the display server.
inline constexpr int change_tile_width = 32;
inline constexpr int change_tile_height = 8;
inline constexpr int max_change_rects = 64;
// More rectangles than that, and the rows that changed are sent as at most max_bands bands,
// rows closer than band_gap_rows joined.
inline constexpr int max_bands = 8;
inline constexpr int band_gap_rows = 8;

// What changed from one frame to the next as screen rectangles, each shrunk to the pixels that
// changed in it: every changed pixel lies in one. Empty when the frames are equal.
std::vector<area> changed_rects(const frame& before, const frame& after);

// Scales a frame to a picture of any size, sharp: each axis is first enlarged by the whole factor
// that covers the picture (nearest neighbour), then filtered linearly down to the picture, so
// pixel edges stay crisp and only the last fraction of a pixel is blended.
class picture_scaler {
public:
    // Prepares the taps for a picture of w x h pixels.
    void resize(int w, int h);
    int width() const { return w_; }
    int height() const { return h_; }
    // Writes the picture as 0xFFRRGGBB pixels, pitch counted in pixels.
    void scale(const frame& f, uint32_t* out, int pitch) const;
    // The picture's pixels that read any screen pixel of the rectangle: the filter blends each
    // with its neighbour, so this reaches a little past the rectangle's own place.
    area picture_rect(const area& screen_rect) const;
    // Writes only the picture's pixels of picture_rect(screen_rect), exactly as scale writes
    // them; out and pitch are the whole picture's. Returns that picture rectangle.
    area scale_rect(const frame& f, const area& screen_rect, uint32_t* out, int pitch) const;

private:
    struct tap {
        uint16_t a, b;  // the two source pixels (or rows) the output blends
        uint16_t wb;    // b's weight in 1/256
    };
    static std::vector<tap> taps(int source, int picture);
    // The outputs [first, end) of the axis whose taps read a source pixel in [from, to).
    static void reach(const std::vector<tap>& axis, int from, int to, int& first, int& end);
    int w_ = 0, h_ = 0;
    std::vector<tap> columns_, rows_;
    // The two blended source rows scale_rect works from, kept so a present allocates nothing.
    mutable std::vector<uint32_t> upper_pixels_, lower_pixels_;
};

}  // namespace machine
