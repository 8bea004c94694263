// A rectangle of the screen, the picture or the window, as presenting measures them.
#pragma once

namespace machine {

struct area {
    int x, y, w, h;
};

}  // namespace machine
