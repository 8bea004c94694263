// What the window remembers: its file's text read back as written, and damaged files refused.
#include <gtest/gtest.h>

#include <string>

#include "machine/window/window_memory.h"

namespace {

using machine::window::parse_remembered;
using machine::window::remembered_window;

TEST(WindowMemory, WhatIsWrittenReadsBackAndCommentsAndBlanksArePassedOver) {
    // The 0 by 0 case stands for no remembered size: it must come back equal although a width of 0
    // is below the accepted 640, and 640 by 480 is the smallest size taken.
    for (const remembered_window& w : {remembered_window{true, 1280, 960}, remembered_window{false, 0, 0},
                                       remembered_window{false, 640, 480}}) {
        const std::string text = machine::window::format_remembered(w);
        std::string reason;
        const auto back = parse_remembered(text, reason);
        // Stops the test here on a refusal, since the next line dereferences the optional.
        ASSERT_TRUE(back) << text << reason;
        EXPECT_EQ(*back, w) << text;
    }
    std::string reason;
    const auto spaced = parse_remembered("\n  # mine\r\n\tfullscreen=yes  \r\nwidth =700\nheight= 500\n", reason);
    ASSERT_TRUE(spaced) << reason;
    EXPECT_EQ(*spaced, (remembered_window{true, 700, 500}));
}

TEST(WindowMemory, ADamagedFileIsRefusedWithItsLineAndReason) {
    struct row {
        const char* text;
        const char* reason;
    };
    const row rows[] = {
        {"fullscreen = maybe\n", "line 1: fullscreen is neither yes nor no"},
        {"# ok\nwidth = 639\nheight = 480\n", "line 2: width is not a whole number from 640 to 16384"},
        {"width = 800\nheight = -5\n", "line 2: height is not a whole number from 480 to 16384"},
        {"width = 99999999999999999999\nheight = 480\n", "line 1: width is not a whole number from 640 to 16384"},
        {"width = 800\n", "a width without a height, or a height without a width"},
        {"fullscreen\n", "line 1: no key = value"},
        {"colour = green\n", "line 1: no such key as colour"},
        {"\x7f" "ELF\x02\x01", "line 1: no key = value"},
    };
    for (const row& r : rows) {
        // Fresh for each row, so an earlier row's message cannot satisfy this one.
        std::string reason;
        EXPECT_FALSE(parse_remembered(r.text, reason)) << r.text;
        EXPECT_EQ(reason, r.reason) << r.text;
    }
}

}  // namespace
