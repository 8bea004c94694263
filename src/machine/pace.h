// The pace of play and the holds that let the player see what the game draws and erases at once.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr int32_t frame_us = 16'667;             // one 60 Hz frame
inline constexpr int32_t step_us = frame_us;            // one growth or shrink step of an enemy
inline constexpr int32_t present_interval_us = frame_us;  // waits and polls present this often
inline constexpr int32_t shot_hold_us = frame_us;       // the laser shot
inline constexpr int32_t flash_hold_us = frame_us;      // the white ring of a hit
inline constexpr int32_t explosion_hold_us = 3 * frame_us;
inline constexpr int32_t beam_hold_us = 3 * frame_us;

}  // namespace machine
