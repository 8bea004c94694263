// The window's key translation: key positions to PC keystrokes, typed UTF-8 to code page 437.
#include <gtest/gtest.h>

#include <string>

#include "machine/keymap.h"

namespace {

namespace usage = machine::keymap::usage;
using machine::keymap::cp437_from_utf8;
using machine::keymap::key_press;

struct key_case {
    const char* name;
    int key_usage;
    bool ctrl;
    uint8_t ch, scan;
};

TEST(SdlKeymap, KeysWithoutTextGiveTheirPcCodes) {
    const key_case cases[] = {
        {"Enter", usage::enter, false, 13, 0x1C},
        {"Ctrl+Enter", usage::enter, true, 10, 0x1C},
        {"keypad Enter", usage::keypad_enter, false, 13, 0x1C},
        {"Escape", usage::escape, false, 27, 0x01},
        {"Ctrl+Escape", usage::escape, true, 27, 0x01},
        {"Backspace", usage::backspace, false, 8, 0x0E},
        {"Tab", usage::tab, false, 9, 0x0F},
        {"F1", usage::f1, false, 0, 0x3B},
        {"F2", usage::f1 + 1, false, 0, 0x3C},
        {"F10", usage::f10, false, 0, 0x44},
        {"F11", usage::f11, false, 0, 0x85},
        {"F12", usage::f12, false, 0, 0x86},
        {"Up", usage::up, false, 0, 0x48},
        {"Down", usage::down, false, 0, 0x50},
        {"Left", usage::left, false, 0, 0x4B},
        {"Right", usage::right, false, 0, 0x4D},
        {"Home", usage::home, false, 0, 0x47},
        {"End", usage::end, false, 0, 0x4F},
        {"PgUp", usage::page_up, false, 0, 0x49},
        {"PgDn", usage::page_down, false, 0, 0x51},
        {"Ins", usage::insert, false, 0, 0x52},
        {"Del", usage::del, false, 0, 0x53},
    };
    for (const auto& c : cases) {
        const auto k = key_press(c.key_usage, c.ctrl);
        ASSERT_TRUE(k.has_value()) << c.name;
        EXPECT_EQ(k->ch, c.ch) << c.name;
        EXPECT_EQ(k->scan, c.scan) << c.name;
    }
}

// Keys that type text arrive once, as text; a key event for them must add nothing.
TEST(SdlKeymap, TypingKeysAndUnknownKeysGiveNoKeystroke) {
    const int typing[] = {
        0x04,  // A
        0x1D,  // Z
        0x1E,  // 1
        0x2C,  // space
        0x38,  // slash
        0x59,  // keypad 1
        0xE0,  // left Ctrl
        0x39,  // Caps Lock
        0,     // unknown
    };
    for (const int u : typing) {
        EXPECT_FALSE(key_press(u, false).has_value()) << "usage " << u;
        EXPECT_FALSE(key_press(u, true).has_value()) << "usage " << u << " with Ctrl";
    }
}

TEST(SdlKeymap, TypedTextBecomesTheDisplaysCharacterCodes) {
    const struct {
        const char* utf8;
        std::string cp437;
    } cases[] = {
        {"a", "a"},
        {"Zz 9~!", "Zz 9~!"},
        {"\xC3\xA9", "\x82"},                    // é
        {"\xC3\xBC", "\x81"},                    // ü
        {"\xC3\x87", "\x80"},                    // Ç, the first of the upper half
        {"\xC2\xA3", "\x9C"},                    // £
        {"\xC3\xB1", "\xA4"},                    // ñ
        {"\xC3\x9F", "\xE1"},                    // ß
        {"\xC2\xB0", "\xF8"},                    // °
        {"\xC2\xBD", "\xAB"},                    // ½
        {"\xC2\xA0", "\xFF"},                    // no-break space, the last
        {"\xE2\x96\x91", "\xB0"},                // light shade, three bytes
        {"\xE2\x82\xAC", ""},                    // €, not in the set
        {"\xC3\x80", ""},                        // À, Latin-1 but not in the set
        {"\xF0\x9F\x98\x80", ""},                // an emoji, four bytes
        {"\t\x7F", ""},                          // controls
        {"a\xC3\xA9\xE2\x82\xAC" "b", "a\x82" "b"},
        {"\xC3", ""},                            // cut short
        {"\xC3(", "("},                          // lead byte without its continuation
        {"\x80" "a", "a"},                       // stray continuation byte
        {"\xE2\x96", ""},                        // three-byte sequence cut short
    };
    for (const auto& c : cases) EXPECT_EQ(cp437_from_utf8(c.utf8), c.cp437) << c.utf8;
}

std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Every character of the upper half can be typed and lands on its own code.
TEST(SdlKeymap, EveryUpperHalfCharacterComesBackToItsCode) {
    for (int code = 0x80; code < 0x100; ++code) {
        const char32_t cp = machine::keymap::cp437_upper[code - 0x80];
        EXPECT_EQ(cp437_from_utf8(utf8(cp)), std::string(1, char(code))) << "code " << code;
    }
}

}  // namespace
