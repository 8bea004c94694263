// Composes the visible screen from the display memory and the mouse pointer.
#include "machine/present/compose.h"

namespace machine {

// Builds the visible frame in two steps, a full copy of the display memory and then the pointer
// blended in place, so the pointer pass needs the copy already in the frame.
const std::array<uint32_t, 16> palette_rgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void compose_frame(const pc_state& state, frame& out) {
    out = state.vram;
    draw_pointer(state.mouse, out);
}

void draw_pointer(const mouse_driver& m, frame& out) {
    if (!m.pointer_visible()) return;
    // The hot spot, not the shape's corner, sits at the mouse position, so left and top can be
    // negative near an edge.
    const int left = m.x - m.hot_x;
    const int top = m.y - m.hot_y;
    for (int row = 0; row < 16; ++row) {
        const int y = top + row;
        if (y < 0 || y >= screen_height) continue;
        const uint16_t screen_mask = m.masks[row];
        const uint16_t cursor_mask = m.masks[16 + row];
        for (int col = 0; col < 16; ++col) {
            const int x = left + col;
            // Clipped per pixel: x = -1 would otherwise land on the last pixel of the row above.
            if (x < 0 || x >= screen_width) continue;
            // Bit 15 is the leftmost column.
            const uint16_t bit = uint16_t(0x8000u >> col);
            uint8_t& p = out[y * screen_width + x];
            const uint8_t keep = (screen_mask & bit) ? 15 : 0;
            const uint8_t flip = (cursor_mask & bit) ? 15 : 0;
            // With pixel 5, keep 15 and flip 15 give 10, the inverse; keep 0 gives plain 0 or 15.
            p = uint8_t((p & keep) ^ flip);
        }
    }
}

}  // namespace machine
