// The page's key translation: a DOM keydown's code and key to the PC's keystroke.
#include <gtest/gtest.h>

#include <optional>

#include "machine/web/dom_keys.h"

namespace {

using machine::dom_keys::keeps_browser_meaning;
using machine::dom_keys::keystroke_from_code_point;
using machine::dom_keys::keystroke_from_keydown;

struct keydown_case {
    const char* code;
    const char* key;
    bool ctrl, alt;
    std::optional<machine::keystroke> expected;
};

machine::keystroke pc(uint8_t ch, uint8_t scan) { return {ch, scan}; }

TEST(WebKeys, KeydownsGiveTheWindowsCodes) {
    const keydown_case cases[] = {
        {"Enter", "Enter", false, false, pc(13, 0x1C)},
        {"Enter", "Enter", true, false, pc(10, 0x1C)},
        {"NumpadEnter", "Enter", false, false, pc(13, 0x1C)},
        {"Escape", "Escape", false, false, pc(27, 0x01)},
        {"Backspace", "Backspace", false, false, pc(8, 0x0E)},
        {"Tab", "Tab", false, false, pc(9, 0x0F)},
        {"F1", "F1", false, false, pc(0, 0x3B)},
        {"F5", "F5", false, false, pc(0, 0x3F)},
        {"F10", "F10", false, false, pc(0, 0x44)},
        {"F12", "F12", false, false, pc(0, 0x86)},
        {"ArrowUp", "ArrowUp", false, false, pc(0, 0x48)},
        {"ArrowDown", "ArrowDown", false, false, pc(0, 0x50)},
        {"ArrowLeft", "ArrowLeft", false, false, pc(0, 0x4B)},
        {"ArrowRight", "ArrowRight", false, false, pc(0, 0x4D)},
        {"Delete", "Delete", false, false, pc(0, 0x53)},
        // Typed characters go by what the key typed, whatever the layout put there.
        {"KeyA", "a", false, false, pc('a', 0)},
        {"KeyA", "A", false, false, pc('A', 0)},
        {"KeyQ", "a", false, false, pc('a', 0)},
        {"Digit1", "1", false, false, pc('1', 0)},
        {"Numpad7", "7", false, false, pc('7', 0)},
        {"Space", " ", false, false, pc(' ', 0)},
        {"Semicolon", "\xC3\xA9", false, false, pc(0x82, 0)},        // é
        {"Digit2", "@", true, true, pc('@', 0)},                      // AltGr types
        {"KeyE", "\xE2\x82\xAC", true, true, std::nullopt},           // € is not in the set
        {"KeyC", "c", true, false, std::nullopt},                     // Ctrl+C is the browser's
        {"ShiftLeft", "Shift", false, false, std::nullopt},
        {"Quote", "Dead", false, false, std::nullopt},
        {"", "Unidentified", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.key);
        const auto got = keystroke_from_keydown(c.code, c.key, c.ctrl, c.alt);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->ch, c.expected->ch);
        EXPECT_EQ(got->scan, c.expected->scan);
    }
}

// The touch keys and the text input send code points; each gives what its keyboard key does.
TEST(WebKeys, TouchCodePointsGiveTheKeyboardsKeystrokes) {
    const struct {
        char32_t code_point;
        std::optional<machine::keystroke> expected;
    } cases[] = {
        {U'\x1B', pc(27, 0x01)},
        {U'\r', pc(13, 0x1C)},
        {U'\b', pc(8, 0x0E)},
        {U' ', pc(' ', 0)},
        {U'7', pc('7', 0)},
        {U'Z', pc('Z', 0)},
        {U'\u00E9', pc(0x82, 0)},    // é
        {U'\u00A0', pc(0xFF, 0)},    // the no-break space a phone's keyboard may type
        {U'\u20AC', std::nullopt},   // € is not in the set
        {U'\U0001F600', std::nullopt},
        {U'\t', std::nullopt},       // no other control code is a touch key
        {U'\n', std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(uint32_t(c.code_point));
        const auto got = keystroke_from_code_point(c.code_point);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->ch, c.expected->ch);
        EXPECT_EQ(got->scan, c.expected->scan);
    }
}

TEST(WebKeys, OnlyReloadFullScreenAndDeveloperToolsStayTheBrowsers) {
    for (const char* code : {"F5", "F11", "F12"}) EXPECT_TRUE(keeps_browser_meaning(code)) << code;
    for (const char* code : {"F1", "Escape", "Tab", "Backspace", "KeyA", "Enter"})
        EXPECT_FALSE(keeps_browser_meaning(code)) << code;
}

}  // namespace
