// Key translation for the window: key positions and typed text to the PC's keystrokes.
//
// Plain values in, plain values out, so the tables can be tested without a window. Key
// positions are USB HID keyboard usages, which is what SDL's scancodes are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace machine::keymap {

// USB HID usages (keyboard page) of the keys that type no text.
namespace usage {
inline constexpr int enter = 0x28;
inline constexpr int escape = 0x29;
inline constexpr int backspace = 0x2A;
inline constexpr int tab = 0x2B;
inline constexpr int f1 = 0x3A;  // F1..F12 follow one another
inline constexpr int f10 = 0x43;
inline constexpr int f11 = 0x44;
inline constexpr int f12 = 0x45;
inline constexpr int insert = 0x49;
inline constexpr int home = 0x4A;
inline constexpr int page_up = 0x4B;
inline constexpr int del = 0x4C;
inline constexpr int end = 0x4D;
inline constexpr int page_down = 0x4E;
inline constexpr int right = 0x4F;
inline constexpr int left = 0x50;
inline constexpr int down = 0x51;
inline constexpr int up = 0x52;
inline constexpr int keypad_enter = 0x58;
}  // namespace usage

// PC scan codes (set 1) of those keys.
namespace scan {
inline constexpr uint8_t escape = 0x01;
inline constexpr uint8_t backspace = 0x0E;
inline constexpr uint8_t tab = 0x0F;
inline constexpr uint8_t enter = 0x1C;
inline constexpr uint8_t f1 = 0x3B;  // F1..F10 follow one another
inline constexpr uint8_t home = 0x47;
inline constexpr uint8_t up = 0x48;
inline constexpr uint8_t page_up = 0x49;
inline constexpr uint8_t left = 0x4B;
inline constexpr uint8_t right = 0x4D;
inline constexpr uint8_t end = 0x4F;
inline constexpr uint8_t down = 0x50;
inline constexpr uint8_t page_down = 0x51;
inline constexpr uint8_t insert = 0x52;
inline constexpr uint8_t del = 0x53;
inline constexpr uint8_t f11 = 0x85;
inline constexpr uint8_t f12 = 0x86;
}  // namespace scan

// The keystroke of a key that types no text (control keys, function keys, the cursor block);
// none for the keys whose characters arrive as typed text, and for keys the PC had no code for.
inline std::optional<keystroke> key_press(int key_usage, bool ctrl) {
    switch (key_usage) {
        case usage::enter:
        case usage::keypad_enter: return keystroke{uint8_t(ctrl ? 10 : 13), scan::enter};
        case usage::escape: return keystroke{27, scan::escape};
        case usage::backspace: return keystroke{8, scan::backspace};
        case usage::tab: return keystroke{9, scan::tab};
        case usage::f11: return keystroke{0, scan::f11};
        case usage::f12: return keystroke{0, scan::f12};
        case usage::insert: return keystroke{0, scan::insert};
        case usage::home: return keystroke{0, scan::home};
        case usage::page_up: return keystroke{0, scan::page_up};
        case usage::del: return keystroke{0, scan::del};
        case usage::end: return keystroke{0, scan::end};
        case usage::page_down: return keystroke{0, scan::page_down};
        case usage::right: return keystroke{0, scan::right};
        case usage::left: return keystroke{0, scan::left};
        case usage::down: return keystroke{0, scan::down};
        case usage::up: return keystroke{0, scan::up};
        default: break;
    }
    if (key_usage >= usage::f1 && key_usage <= usage::f10)
        return keystroke{0, uint8_t(scan::f1 + (key_usage - usage::f1))};
    return std::nullopt;
}

// The Unicode code points of code page 437's upper half, 80h..FFh.
inline constexpr std::array<char32_t, 128> cp437_upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// The display's character code for a typed code point; 0 for controls and characters the
// set lacks, which the keyboard then drops.
inline uint8_t cp437_from_code_point(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return uint8_t(cp);
    for (int i = 0; i < 128; ++i) {
        if (cp437_upper[i] == cp) return uint8_t(0x80 + i);
    }
    return 0;
}

// The display's character codes for typed UTF-8 text, one per character it has; malformed
// bytes are skipped.
inline std::string cp437_from_utf8(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        int length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07u;
        }
        bool whole = length > 0 && i + size_t(length) <= text.size();
        for (int k = 1; whole && k < length; ++k) {
            const auto next = uint8_t(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80) whole = false;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!whole) {
            ++i;
            continue;
        }
        i += size_t(length);
        if (const uint8_t ch = cp437_from_code_point(cp)) out.push_back(char(ch));
    }
    return out;
}

}  // namespace machine::keymap
