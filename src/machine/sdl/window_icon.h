// The window's icon: the desktop icons' picture, which gen_icons draws from the game's ring and
// ship and writes as a source file at build time.
#pragma once

#include <array>
#include <cstdint>

namespace machine::sdl {

inline constexpr int window_icon_size = 32;
// Colour numbers of the 16-colour palette, row after row.
extern const std::array<uint8_t, window_icon_size * window_icon_size> window_icon;

}  // namespace machine::sdl
