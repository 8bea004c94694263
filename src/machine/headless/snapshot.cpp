// Snapshots as paletted PNG files in the 16 standard colours.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "machine/headless/headless.h"
#include "machine/os/files.h"
#include "machine/present/compose.h"

namespace headless {

namespace {

// Writing lets libpng encode row by row straight into the open file, then hands that file to
// close_complete, whose result decides success. Reading goes the other way: libpng expands the
// picture to RGB, and each colour is looked up in machine::palette_rgb to get back an index. Both
// directions use that same palette and the fixed screen size, so a written picture reads back as
// the same indices as long as the palette's colours differ.
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A snapshot is written only when its last bytes reach the file: a full device shows at the
// flush or the close, not at the buffered writes.
bool close_complete(file_ptr f, std::string& why) {
    const bool flushed = std::fflush(f.get()) == 0 && std::ferror(f.get()) == 0;
    // Saved at once, since fclose may overwrite errno and the first failure is the one to report.
    const int flush_error = errno;
    // release() gives up ownership, so the deleter cannot close the stream a second time.
    const bool closed = std::fclose(f.release()) == 0;
    if (!flushed || !closed) why = std::strerror(flushed ? errno : flush_error);
    return flushed && closed;
}

}  // namespace

bool write_snapshot(const std::string& path, const uint8_t* pixels, std::string& why) {
    file_ptr f{machine::os::open_output(path.c_str())};
    if (!f) {
        why = machine::os::file_failure();
        return false;
    }
    // Set ahead for every libpng failure below; a successful write leaves this text in place.
    why = "the PNG could not be made";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports an error by jumping back here, so a failure in any png_ call below ends in
    // this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, machine::screen_width, machine::screen_height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    for (int i = 0; i < 16; ++i) {
        const uint32_t rgb = machine::palette_rgb[i];
        // The casts keep the low byte: 0xAA5500 gives 170, 85, 0.
        colours[i] = {png_byte(rgb >> 16), png_byte(rgb >> 8), png_byte(rgb)};
    }
    png_set_PLTE(png, info, colours, 16);
    png_write_info(png, info);
    for (int y = 0; y < machine::screen_height; ++y)
        png_write_row(png, pixels + y * machine::screen_width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return close_complete(std::move(f), why);
}

bool read_snapshot(const std::string& path, std::vector<uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    if (image.width != unsigned(machine::screen_width) ||
        image.height != unsigned(machine::screen_height)) {
        // A begun read holds memory until it is freed; png_image_finish_read frees it itself, even
        // on failure.
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    // 0xFF stays where a pixel matches none of the 16 colours.
    pixels.assign(size_t(machine::screen_width) * machine::screen_height, 0xFF);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t c = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        for (uint8_t k = 0; k < 16; ++k)
            if (machine::palette_rgb[k] == c) pixels[i] = k;
    }
    return true;
}

}  // namespace headless
