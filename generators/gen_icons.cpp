// gen_icons: draws the desktop icons from the game's own graphics, an enemy ring and the ship.
//
// The ring is drawn by the layer's midpoint ellipse into the display memory and the ship is the
// mouse pointer composited over it, as the game shows them; the icons are that picture in the
// 16 colours, enlarged by nearest neighbour, and the same pixels as squares of an SVG.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "machine/machine.h"
#include "machine/devices/pc.h"
#include "machine/present/compose.h"

namespace {

constexpr int canvas = 32;        // the picture the icons are drawn from, in screen pixels
constexpr int ship_canvas = 16;   // the smallest icon shows the ship alone, pixel for pixel
constexpr int ship_left = 8;      // the pointer's box on the canvas: the ship centred, at the foot
constexpr int ship_top = canvas - 16;
constexpr int ring_x = 16, ring_y = 8;  // the enemy's centre
constexpr int outer_ring = 6, inner_ring = 3;  // ring steps: radii 2n across, n down
constexpr int outer_color = 11, inner_color = 3;
constexpr int sizes[] = {16, 32, 48, 64, 128, 256};
constexpr int svg_size = 256;

using picture = std::vector<uint8_t>;  // colour numbers, row after row

// The game's screen with the rings and the ship, cut to the canvas.
picture draw_canvas() {
    headless::configure(headless::script{});
    gx_power_on();
    gx_setmode(16);
    for (const auto& [step, color] : {std::pair{outer_ring, outer_color}, {inner_ring, inner_color}}) {
        gx_setcolor(int16_t(color));
        gx_moveto(ring_x, ring_y);
        gx_ellipse(int16_t(2 * step), int16_t(step));
    }
    int16_t buttons = 0;
    machine::mouse_reset(buttons);
    machine::mouse_pointer_shape(ship_pointer, 9, 16);
    machine::mouse_set_position(ship_left + 9, ship_top + 16);
    machine::mouse_show();
    machine::frame shown;
    machine::compose_frame(machine::pc(), shown);
    picture out;
    for (int y = 0; y < canvas; ++y)
        for (int x = 0; x < canvas; ++x) out.push_back(shown[size_t(y) * machine::screen_width + x]);
    return out;
}

picture ship_only(const picture& c) {
    picture out;
    for (int y = 0; y < ship_canvas; ++y)
        for (int x = 0; x < ship_canvas; ++x) out.push_back(c[size_t(ship_top + y) * canvas + ship_left + x]);
    return out;
}

bool write_png(const std::string& path, const picture& p, int from, int size) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t c = machine::palette_rgb[p[size_t(y * from / size) * from + x * from / size]];
            rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// One square per pixel, a row's run of one colour as one rectangle, on the black screen.
bool write_svg(const std::string& path, const picture& p) {
    std::ofstream out(path);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svg_size << "\" height=\""
        << svg_size << "\" viewBox=\"0 0 " << canvas << " " << canvas
        << "\" shape-rendering=\"crispEdges\">\n<rect width=\"" << canvas << "\" height=\""
        << canvas << "\" fill=\"#000000\"/>\n";
    for (int y = 0; y < canvas; ++y) {
        for (int x = 0; x < canvas;) {
            const uint8_t c = p[size_t(y) * canvas + x];
            int end = x + 1;
            while (end < canvas && p[size_t(y) * canvas + end] == c) ++end;
            if (c != 0) {
                char fill[8];
                std::snprintf(fill, sizeof fill, "#%06X", unsigned(machine::palette_rgb[c]));
                out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << fill << "\"/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    return bool(out.flush());
}

// The window's icon as a source file of the game: the picture's colour numbers.
bool write_window_icon(const std::string& path, const picture& p) {
    std::ofstream out(path);
    out << "// Drawn by gen_icons from the game's ring and ship: the window's icon, as colour numbers.\n"
           "#include \"machine/sdl/window_icon.h\"\n\n"
           "namespace machine::sdl {\n\n"
           "const std::array<uint8_t, window_icon_size * window_icon_size> window_icon = {\n";
    for (int y = 0; y < canvas; ++y) {
        out << "   ";
        for (int x = 0; x < canvas; ++x) out << " " << int(p[size_t(y) * canvas + x]) << ",";
        out << "\n";
    }
    out << "};\n\n}  // namespace machine::sdl\n";
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    const bool window_icon = argc == 3 && std::string(argv[1]) == "--window-icon";
    if (argc != 2 && !window_icon) {
        std::fputs("usage: gen_icons OUTDIR | gen_icons --window-icon FILE.cpp\n", stderr);
        return 2;
    }
    const picture c = draw_canvas();
    if (window_icon) {
        if (write_window_icon(argv[2], c)) return 0;
        std::fprintf(stderr, "gen_icons: %s: cannot write the window's icon\n", argv[2]);
        return 1;
    }
    const std::string dir = argv[1];
    const picture ship = ship_only(c);
    for (const int size : sizes) {
        const std::string path = dir + "/zalke-" + std::to_string(size) + ".png";
        const bool ok = size == ship_canvas ? write_png(path, ship, ship_canvas, size)
                                            : write_png(path, c, canvas, size);
        if (!ok) {
            std::fprintf(stderr, "gen_icons: %s: cannot write the icon\n", path.c_str());
            return 1;
        }
    }
    if (!write_svg(dir + "/zalke.svg", c)) {
        std::fprintf(stderr, "gen_icons: %s/zalke.svg: cannot write the icon\n", dir.c_str());
        return 1;
    }
    return 0;
}
