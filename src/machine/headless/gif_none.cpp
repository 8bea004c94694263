// The animated GIF in the builds without giflib (the browser's and the Windows builds): refused.
#include <cstdio>

#include "machine/headless/gif.h"

namespace headless {

bool gif_writer::open(const std::string& path, int64_t, int64_t, gif_shape) {
    std::fprintf(stderr, "zalke-sim: %s: this build writes no GIF (it is built without giflib)\n",
                 path.c_str());
    return false;
}

void gif_writer::screen(int64_t, const machine::frame&) {}

bool gif_writer::close(int64_t) { return true; }

}  // namespace headless
