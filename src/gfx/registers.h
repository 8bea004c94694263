// The graphics-controller registers the layer writes through gx_regwrite.
#pragma once

#include <cstdint>

#include "gfx/gx.h"

inline constexpr uint8_t reg_set_reset = 0;
inline constexpr uint8_t reg_enable_set_reset = 1;
inline constexpr uint8_t reg_bit_mask = 8;
inline constexpr uint8_t all_planes = 0x0F;

// Every drawing of the layer takes its colour from set/reset with all planes enabled.
inline void load_drawing_registers() {
    gx_regwrite(reg_set_reset, gx.color);
    gx_regwrite(reg_enable_set_reset, all_planes);
}
