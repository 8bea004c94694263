// Key translation for the page: a DOM keydown's code and key to the PC's keystroke.
//
// Plain values in, plain values out, so the table can be tested without a browser. The keys
// that type no text go by their physical position (the event's code) through the window's own
// table; every other key gives the character it typed (the event's key), in code page 437.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/keymap.h"

namespace machine::dom_keys {

struct code_usage {
    std::string_view code;
    int usage;
};

// DOM codes of the keys that type no text, with their USB HID usages.
inline constexpr std::array<code_usage, 27> control_keys = {{
    {"Enter", keymap::usage::enter},
    {"NumpadEnter", keymap::usage::keypad_enter},
    {"Escape", keymap::usage::escape},
    {"Backspace", keymap::usage::backspace},
    {"Tab", keymap::usage::tab},
    {"F1", keymap::usage::f1},
    {"F2", keymap::usage::f1 + 1},
    {"F3", keymap::usage::f1 + 2},
    {"F4", keymap::usage::f1 + 3},
    {"F5", keymap::usage::f1 + 4},
    {"F6", keymap::usage::f1 + 5},
    {"F7", keymap::usage::f1 + 6},
    {"F8", keymap::usage::f1 + 7},
    {"F9", keymap::usage::f1 + 8},
    {"F10", keymap::usage::f10},
    {"F11", keymap::usage::f11},
    {"F12", keymap::usage::f12},
    {"Insert", keymap::usage::insert},
    {"Home", keymap::usage::home},
    {"PageUp", keymap::usage::page_up},
    {"Delete", keymap::usage::del},
    {"End", keymap::usage::end},
    {"PageDown", keymap::usage::page_down},
    {"ArrowRight", keymap::usage::right},
    {"ArrowLeft", keymap::usage::left},
    {"ArrowDown", keymap::usage::down},
    {"ArrowUp", keymap::usage::up},
}};

// The HID usage of a key that types no text; -1 for any other code.
inline int usage_from_code(std::string_view code) {
    for (const auto& entry : control_keys) {
        if (entry.code == code) return entry.usage;
    }
    return -1;
}

// Whether a DOM key value is one typed character rather than a key name ("Shift", "Dead").
inline bool is_one_character(std::string_view key) {
    if (key.empty()) return false;
    const auto lead = static_cast<unsigned char>(key[0]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0) length = 2;
    else if ((lead & 0xF0) == 0xE0) length = 3;
    else if ((lead & 0xF8) == 0xF0) length = 4;
    return key.size() == length;
}

// The keystroke of one keydown; none for modifiers, key names and characters the set lacks.
// Ctrl with a character is a browser shortcut, not typing; Ctrl with Alt is AltGr, which types.
inline std::optional<keystroke> keystroke_from_keydown(std::string_view code, std::string_view key,
                                                       bool ctrl, bool alt) {
    if (const int usage = usage_from_code(code); usage >= 0) return keymap::key_press(usage, ctrl);
    if (!is_one_character(key) || (ctrl && !alt)) return std::nullopt;
    const std::string typed = keymap::cp437_from_utf8(key);
    if (typed.empty()) return std::nullopt;
    return keystroke{static_cast<uint8_t>(typed[0]), 0};
}

struct control_point {
    char32_t code_point;
    int usage;
};

// The keys without a character that the page's touch keys and text input send, by the control
// code each stands for.
inline constexpr std::array<control_point, 3> touch_control_keys = {{
    {U'\x1B', keymap::usage::escape},
    {U'\r', keymap::usage::enter},
    {U'\b', keymap::usage::backspace},
}};

// The keystroke of one key from the page's touch input, which sends every key as a code point:
// one of touch_control_keys, or a typed character; none for characters the set lacks.
inline std::optional<keystroke> keystroke_from_code_point(char32_t code_point) {
    for (const auto& entry : touch_control_keys) {
        if (entry.code_point == code_point) return keymap::key_press(entry.usage, false);
    }
    if (const uint8_t ch = keymap::cp437_from_code_point(code_point)) return keystroke{ch, 0};
    return std::nullopt;
}

// Keys that reach the game and keep their meaning for the browser too: reload, full screen and
// the developer tools stay the player's.
inline bool keeps_browser_meaning(std::string_view code) {
    return code == "F5" || code == "F11" || code == "F12";
}

}  // namespace machine::dom_keys
