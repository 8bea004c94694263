// The test's own reading of the Hershey font and of the stroke text drawing.
#include "hershey_reference.h"

#include <cmath>
#include <string>

#include "gfx/gx.h"

namespace reference {

namespace {
// Turns font records into pen strokes and draws text from them by calculation of its own.
// draw_text places each vertex in world units, and px_of and py_of round it to a pixel, flipping y
// because world y grows upward while rows grow downward.
constexpr int maxx = 639, maxy = 349;
}

std::vector<glyph> read_jhf(std::istream& in, size_t count) {
    std::vector<glyph> glyphs;
    std::string line;
    while (glyphs.size() < count && std::getline(in, line)) {
        if (line.size() < 8) continue;
        // The count includes the leading pair, which holds the left and right edges and not a
        // vertex, so the loop below starts at 1.
        const int pairs = std::stoi(line.substr(5, 3));
        std::string body = line.substr(8);
        std::string more;
        while (body.size() < 2u * pairs && std::getline(in, more)) body += more;
        // Input that ends inside a record drops that record, and the caller gets fewer than count
        // glyphs.
        if (body.size() < 2u * pairs) break;
        glyph g{body[0] - 'R', body[1] - 'R', {}};
        for (int i = 1; i < pairs; ++i) {
            const char a = body[2 * i], b = body[2 * i + 1];
            if (a == ' ' && b == 'R') {
                g.points.emplace_back(std::nullopt);
            } else {
                g.points.emplace_back(std::pair{a - 'R', b - 'R'});
            }
        }
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

int16_t px_of(double x) { return static_cast<int16_t>(std::trunc(x / window_xmax * maxx + 0.5)); }
int16_t py_of(double y) {
    return static_cast<int16_t>(std::trunc((window_ymax - y) / window_ymax * maxy + 0.5));
}
double wx_of(int px) { return px * window_xmax / maxx; }
double wy_of(int py) { return window_ymax - py * window_ymax / maxy; }

double draw_text(const std::function<glyph(unsigned char)>& glyph_of, std::string_view text,
                 double x, double y, double size, double aspect) {
    const double unit = size / 21.0;
    // Both axes come to 0.01 units a pixel, so the ratio is 1 and kx is in effect just aspect.
    const double kx = (window_xmax / maxx) / (window_ymax / maxy) * aspect;
    for (unsigned char c : text) {
        const glyph g = glyph_of(c);
        bool pen_up = true;
        for (const auto& p : g.points) {
            if (!p) {
                pen_up = true;
                continue;
            }
            const int16_t px = px_of(x + (p->first - g.left) * unit * kx);
            // Font y grows downward with the baseline at 9: a vertex at 9 lands on y, and one at
            // -12 lies 21 units, exactly size, above it.
            const int16_t py = py_of(y + (9 - p->second) * unit);
            if (pen_up) {
                gx_moveto(px, py);
            } else {
                gx_lineto(px, py);
            }
            pen_up = false;
        }
        x += (g.right - g.left) * unit * kx;
    }
    return x;
}

}  // namespace reference
