// The screen scaled to a window's or a page's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/present/area.h"
#include "machine/present/compose.h"

namespace machine {

// The picture for a window: 640x480 for the 640x350 screen, the 4:3 of a 1990s monitor.
inline constexpr int picture_width = 640;
inline constexpr int picture_height = 480;

// The largest 4:3 area of a w x h window, centred: where the picture goes.
area picture_area(int window_w, int window_h);

// The largest area of a w x h window, centred, in which each screen pixel is a whole block of
// device pixels (kx by ky): the 4:3 picture within a tenth of its shape where the window allows,
// else the blocks nearest to it. A window too small for one block per pixel gets picture_area.
area integer_picture_area(int window_w, int window_h);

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
