// Classification of the EGA-class adapter from the video BIOS's report, for the mode test.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// The BIOS answers BL = 10h when no EGA-class adapter took the information call.
inline constexpr uint8_t adapter_none = 0x10;
inline constexpr uint8_t info_monochrome = 0x02;
inline constexpr uint8_t info_not_active = 0x08;
// Switch setting of an enhanced colour display running 350 lines.
inline constexpr uint8_t switches_enhanced_350 = 9;

// 0: no usable EGA-class adapter, 1: monochrome display, 2: other colour display,
// 3: enhanced colour display with 350 lines (the only class that shows mode 16).
constexpr int adapter_class(const machine::adapter_report& r) {
    if (r.bl == adapter_none || (r.info & info_not_active) != 0) return 0;
    if ((r.info & info_monochrome) != 0) return 1;
    if ((r.cl & 15) == switches_enhanced_350) return 3;
    return 2;
}

// Display pages of mode 16 that the adapter's memory holds: 64 KB none, 128 and 192 KB one,
// 256 KB two.
constexpr int adapter_pages(const machine::adapter_report& r) { return (r.bl + 1) / 2; }
