// Animated GIF of the presented screens on the headless machine's virtual clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/present/compose.h"
#include "machine/present/scale.h"

namespace headless {

// Browsers show a frame of 0 or 1 hundredths for a tenth of a second: frames are kept at least
// this long, a screen that lasted less giving way to the one after it.
inline constexpr int gif_min_frame_cs = 2;
inline constexpr int64_t gif_us_per_cs = 10'000;

// How tall the picture is: the window's 4:3 (640x480, each screen row repeated once or twice as
// the window's sharp scaling gives it, with no blend), or the screen's own 640x350.
enum class gif_shape { four_by_three, native };

// The screen row that a row of a picture of the shape shows, and the picture's height.
int gif_height(gif_shape shape);
int gif_source_row(gif_shape shape, int row);

// Writes the screens shown between two moments as a looping GIF in the 16 colours, each frame
// only the rectangle that changed, each delay the hundredths between the frames' moments on the
// clock counted from the start, so that the rounding never adds up.
class gif_writer {
public:
    // Opens path for the moments from_us..to_us; false when it cannot be created.
    bool open(const std::string& path, int64_t from_us, int64_t to_us,
              gif_shape shape = gif_shape::four_by_three);
    bool is_open() const { return gif_ != nullptr; }
    // The screen as it stands at moment now_us, until the next one.
    void screen(int64_t now_us, const machine::frame& f);
    // Ends the picture at now_us (or at its last moment); false when any write failed.
    bool close(int64_t now_us);

private:
    int64_t hundredths(int64_t us) const;
    void stage(int64_t delay_cs);
    void emit();

    void* gif_ = nullptr;  // GifFileType, kept out of this header
    std::FILE* file_ = nullptr;
    bool ok_ = true;
    int64_t from_us_ = 0, to_us_ = 0;
    gif_shape shape_ = gif_shape::four_by_three;
    bool started_ = false;
    machine::frame shown_{};    // what the picture shows after the frames written so far
    machine::frame pending_{};  // the screen to write next, from pending_cs_
    int64_t pending_cs_ = 0;
    machine::frame staged_{};   // the screen written next, shown for staged_delay_cs_
    int staged_delay_cs_ = 0;
    bool has_staged_ = false;
    bool first_ = true;
};

}  // namespace headless
