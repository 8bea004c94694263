// Animated GIF of the presented screens: giflib, the 16-colour palette, changed rectangles.
#include "machine/headless/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>

#include "machine/os/files.h"

namespace headless {

namespace {

constexpr int colour_bits = 4;
constexpr int colours = 1 << colour_bits;
// The graphics control block: packed fields, delay low, delay high, transparent index.
constexpr int control_size = 4;
// Disposal 1 (leave the frame in place), no transparency: each frame paints over the last.
constexpr uint8_t keep_frame = 1 << 2;
constexpr uint8_t loop_block[] = {1, 0, 0};  // sub-block 1: loop forever
constexpr char loop_application[] = "NETSCAPE2.0";
constexpr int max_delay_cs = 0xFFFF;

GifFileType* as_gif(void* p) { return static_cast<GifFileType*>(p); }

// giflib's own file opening makes the file private to its owner; a picture is for sharing.
int write_to_file(GifFileType* gif, const GifByteType* bytes, int size) {
    return int(std::fwrite(bytes, 1, size_t(size), static_cast<std::FILE*>(gif->UserData)));
}

struct rect {
    int x0 = machine::screen_width, y0 = machine::screen_height, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
};

rect changed(const machine::frame& a, const machine::frame& b) {
    rect r;
    for (int y = 0; y < machine::screen_height; ++y) {
        const uint8_t* pa = a.data() + y * machine::screen_width;
        const uint8_t* pb = b.data() + y * machine::screen_width;
        if (std::equal(pa, pa + machine::screen_width, pb)) continue;
        int left = 0, right = machine::screen_width - 1;
        while (pa[left] == pb[left]) ++left;
        while (pa[right] == pb[right]) --right;
        r = {std::min(r.x0, left), std::min(r.y0, y), std::max(r.x1, right), y};
    }
    return r;
}

}  // namespace

int gif_height(gif_shape shape) {
    return shape == gif_shape::native ? machine::screen_height : machine::picture_height;
}

// The screen row nearest to the picture row's centre, as nearest-neighbour scaling picks it.
int gif_source_row(gif_shape shape, int row) {
    return (2 * row + 1) * machine::screen_height / (2 * gif_height(shape));
}

bool gif_writer::open(const std::string& path, int64_t from_us, int64_t to_us, gif_shape shape) {
    shape_ = shape;
    file_ = machine::os::open_output(path.c_str());
    if (file_ == nullptr) return false;
    int error = 0;
    GifFileType* gif = EGifOpen(file_, write_to_file, &error);
    if (gif == nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    GifColorType map[colours];
    for (int i = 0; i < colours; ++i) {
        const uint32_t rgb = machine::palette_rgb[size_t(i)];
        map[i] = {GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
    }
    ColorMapObject* palette = GifMakeMapObject(colours, map);
    EGifSetGifVersion(gif, true);
    ok_ = palette != nullptr &&
          EGifPutScreenDesc(gif, machine::screen_width, gif_height(shape), colour_bits, 0,
                            palette) == GIF_OK;
    GifFreeMapObject(palette);
    ok_ = ok_ && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
          EGifPutExtensionBlock(gif, int(sizeof loop_application - 1), loop_application) == GIF_OK &&
          EGifPutExtensionBlock(gif, int(sizeof loop_block), loop_block) == GIF_OK &&
          EGifPutExtensionTrailer(gif) == GIF_OK;
    gif_ = gif;
    from_us_ = from_us;
    to_us_ = to_us;
    started_ = false;
    has_staged_ = false;
    first_ = true;
    return true;
}

int64_t gif_writer::hundredths(int64_t us) const {
    return (std::clamp(us, from_us_, to_us_) - from_us_) / gif_us_per_cs;
}

void gif_writer::screen(int64_t now_us, const machine::frame& f) {
    if (!gif_ || now_us > to_us_) return;
    const int64_t cs = hundredths(now_us);
    if (!started_) {
        started_ = true;
        pending_ = f;
        pending_cs_ = cs;
        return;
    }
    if (f == pending_) return;
    if (cs - pending_cs_ >= gif_min_frame_cs) {
        stage(cs - pending_cs_);
        pending_cs_ = cs;
    }
    pending_ = f;
}

// The pending screen is held back one frame with its delay, so that a last screen too short to
// show can still join the one before it.
void gif_writer::stage(int64_t delay_cs) {
    if (has_staged_) emit();
    staged_ = pending_;
    staged_delay_cs_ = int(std::min<int64_t>(delay_cs, max_delay_cs));
    has_staged_ = true;
}

void gif_writer::emit() {
    const int delay_cs = staged_delay_cs_;
    has_staged_ = false;
    GifFileType* gif = as_gif(gif_);
    rect r = first_ ? rect{0, 0, machine::screen_width - 1, machine::screen_height - 1}
                    : changed(shown_, staged_);
    // A screen that came back to the last one written still needs its time: one pixel repainted.
    if (r.empty()) r = {0, 0, 0, 0};
    first_ = false;
    const GifByteType control[control_size] = {keep_frame, GifByteType(delay_cs & 0xFF),
                                               GifByteType(delay_cs >> 8), 0};
    ok_ = ok_ && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, control_size, control) == GIF_OK;
    // The picture's rows that show the screen rows of the rectangle.
    int top = 0;
    while (gif_source_row(shape_, top) < r.y0) ++top;
    int bottom = top;
    while (bottom + 1 < gif_height(shape_) && gif_source_row(shape_, bottom + 1) <= r.y1) ++bottom;
    const int w = r.x1 - r.x0 + 1;
    ok_ = ok_ && EGifPutImageDesc(gif, r.x0, top, w, bottom - top + 1, false, nullptr) == GIF_OK;
    for (int y = top; y <= bottom && ok_; ++y) {
        GifPixelType* line =
            staged_.data() + gif_source_row(shape_, y) * machine::screen_width + r.x0;
        ok_ = EGifPutLine(gif, line, w) == GIF_OK;
    }
    shown_ = staged_;
}

bool gif_writer::close(int64_t now_us) {
    if (!gif_) return false;
    if (started_) {
        const int64_t last_cs = hundredths(now_us) - pending_cs_;
        if (last_cs > 0 || !has_staged_) stage(std::max<int64_t>(last_cs, 1));
        else staged_ = pending_;
        emit();
    }
    int error = 0;
    bool closed = EGifCloseFile(as_gif(gif_), &error) == GIF_OK;
    closed = std::fclose(file_) == 0 && closed;
    gif_ = nullptr;
    file_ = nullptr;
    return ok_ && closed && started_;
}

}  // namespace headless
