// Animated GIFs of a run: frames equal the snapshots of their moments, exact palette and time.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/present/compose.h"
#include "sim_run.h"

namespace {

constexpr int w = machine::screen_width, h = machine::screen_height;

const std::string game =
    "start 2026-03-05 08:00:00\n"
    "100 key a\n200 key 1\n300 key 5\n400 press right\n500 press right\n"
    "600 move 100\n700 press left\n1000 move 500\n1200 press left\n6000 key Esc\n"
    "30000 key x\n30100 key B\n30200 key Enter\n";
// Moments at which the screen has stood still for a while: title, choices, controls, the wave
// under way with the pointer shown, the final screen and the table.
const std::vector<int> still_ms = {80, 180, 480, 20000, 29900};

// One image of the file: its place and size on the canvas, its delay in hundredths of a second,
// and w * h palette indices row by row.
struct frame {
    int x, y, w, h, delay_cs;
    std::vector<uint8_t> pixels;
};

// Holds copies of all it needs, so it stays valid after the library's file is closed. The width is
// not kept, since decode checks it against the screen's.
struct decoded_gif {
    int height = 0;
    std::vector<uint32_t> palette;
    bool loops = false;
    std::vector<frame> frames;
};

// An endless loop is two blocks in a row: the application block with its 11-byte name, then a
// 3-byte block of 1 and a 16-bit repeat count, where 0 means forever. The bound i + 1 < count
// keeps the second block within the array, and an empty list is never read.
bool is_loop(const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i)
        if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
            std::equal(blocks[i].Bytes, blocks[i].Bytes + 11, "NETSCAPE2.0") &&
            blocks[i + 1].ByteCount == 3 && blocks[i + 1].Bytes[0] == 1 &&
            blocks[i + 1].Bytes[1] == 0 && blocks[i + 1].Bytes[2] == 0)
            return true;
    return false;
}

decoded_gif decode(const std::string& path) {
    decoded_gif out;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr) << path;
    // EXPECT_NE does not leave the function, so without this return the null pointer would be used
    // below. The empty result then fails the caller's checks.
    if (!gif) return out;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, w);
    out.height = gif->SHeight;
    if (const ColorMapObject* map = gif->SColorMap)
        for (int i = 0; i < map->ColorCount; ++i)
            out.palette.push_back(uint32_t(map->Colors[i].Red) << 16 |
                                  uint32_t(map->Colors[i].Green) << 8 | map->Colors[i].Blue);
    // The library keeps blocks that precede an image with that image and the trailing ones with
    // the file, so both places are searched.
    out.loops = is_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        out.loops = out.loops || is_loop(im.ExtensionBlocks, im.ExtensionBlockCount);
        // Zeroed first, so that a frame without a control block still has a defined delay.
        GraphicsControlBlock gcb{};
        EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK) << "frame " << i << " has no delay";
        // With one palette for the whole file, the pixel indices of different frames can be
        // compared directly, as shown_at and the edge check below do.
        EXPECT_EQ(im.ImageDesc.ColorMap, nullptr) << "frame " << i << " brings its own palette";
        const GifImageDesc& d = im.ImageDesc;
        // The pixels are copied here because closing the file frees the raster.
        out.frames.push_back({d.Left, d.Top, d.Width, d.Height, gcb.DelayTime,
                              std::vector<uint8_t>(im.RasterBits, im.RasterBits + d.Width * d.Height)});
    }
    DGifCloseFile(gif, &error);
    return out;
}

// The picture the GIF shows at a moment, in hundredths from its start.
std::vector<uint8_t> shown_at(const decoded_gif& g, int cs) {
    // Starts with index 0 everywhere, which is also the result for a moment before the first
    // frame.
    std::vector<uint8_t> canvas(size_t(w) * size_t(g.height), 0);
    int start = 0;
    for (const frame& f : g.frames) {
        // A frame is visible from its start on: with delays of 8 and 10, moment 7 shows the first
        // frame and moment 8 the second.
        if (start > cs) break;
        for (int y = 0; y < f.h; ++y)
            std::copy_n(f.pixels.begin() + y * f.w, f.w, canvas.begin() + (f.y + y) * w + f.x);
        // Frames are laid over one another, each replacing only its own rectangle. Disposal and
        // transparency are not looked at.
        start += f.delay_cs;
    }
    return canvas;
}

// A 640x350 screen at the picture's height, each row the screen row nearest its centre.
std::vector<uint8_t> at_height(const std::vector<uint8_t>& screen, int height) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        // At 480 rows, y 0 to 3 give 0.36, 1.09, 1.82 and 2.55, so screen rows 0, 1, 1, 2. At 350
        // rows each y gives itself.
        const auto row = size_t(std::floor((y + 0.5) * h / height));
        out.insert(out.end(), screen.begin() + long(row * w), screen.begin() + long((row + 1) * w));
    }
    return out;
}

// The GIF of a run with the shape's option, at the shape's height.
void expect_frames_are_the_snapshots(const char* option, int height) {
    const auto dir = test::scratch();
    test::write_file(dir / "game.txt", game);
    std::string args = "--trace --gif run.gif " + std::string(option);
    // Each snapshot is named after its moment, which is how the comparison below finds it.
    for (const int ms : still_ms) args += " --snap " + std::to_string(ms) + ":" + std::to_string(ms) + ".png";
    const test::sim_run run = test::sim(dir, args + " game.txt");
    // A run that plays to its end leaves with status 1 here, so 1 is the success value in these
    // tests.
    ASSERT_EQ(run.status, 1) << run.err;
    const decoded_gif g = decode((dir / "run.gif").string());
    ASSERT_EQ(g.height, height);

    EXPECT_EQ(g.palette, std::vector<uint32_t>(machine::palette_rgb.begin(), machine::palette_rgb.end()));
    EXPECT_TRUE(g.loops) << "the picture plays in a loop";
    ASSERT_GT(g.frames.size(), 20u);
    // The last trace line carries the time of the end. The search runs backwards for it, and stoi
    // stops at the first character that is not a digit; without --trace there would be nothing to
    // find.
    const size_t exit_at = run.err.rfind("t=");
    const int end_ms = std::stoi(run.err.substr(exit_at + 2));
    int total = 0;
    for (const frame& f : g.frames) total += f.delay_cs;
    // The GIF counts in hundredths, so the last odd milliseconds are cut off: an end at 30215 ms
    // would give 3021.
    EXPECT_EQ(total, end_ms / 10) << "the delays add up to the run's time";

    for (const int ms : still_ms)
        EXPECT_EQ(shown_at(g, ms / 10),
                  at_height(test::snapshot((dir / (std::to_string(ms) + ".png")).string()), height))
            << "the picture at " << ms << " ms";

    // Each frame after the first is the rectangle of what changed: every edge of it holds a
    // change, and no delay is short enough for a browser to stretch it.
    std::vector<uint8_t> before = shown_at(g, -1);
    int start = 0;
    for (size_t i = 0; i < g.frames.size(); ++i) {
        const frame& f = g.frames[i];
        std::vector<uint8_t> after = shown_at(g, start);
        // The last frame is exempt, since its delay is whatever remains until the end of the run.
        if (i + 1 < g.frames.size()) {
            EXPECT_GE(f.delay_cs, 2) << "frame " << i;
        }
        // The first frame has nothing to be compared with. A frame of one pixel is let through as
        // well, so one that only carries time and changes nothing is allowed.
        if (i > 0 && f.w * f.h > 1) {
            auto differs = [&](int x, int y) { return before[y * w + x] != after[y * w + x]; };
            bool top = false, bottom = false, left = false, right = false;
            for (int x = f.x; x < f.x + f.w; ++x) {
                top = top || differs(x, f.y);
                bottom = bottom || differs(x, f.y + f.h - 1);
            }
            for (int y = f.y; y < f.y + f.h; ++y) {
                left = left || differs(f.x, y);
                right = right || differs(f.x + f.w - 1, y);
            }
            EXPECT_TRUE(top && bottom && left && right) << "frame " << i << " is larger than its change";
        }
        before = after;
        // Moves on only after the checks, so that shown_at(g, start) above takes in frame i and
        // stops before frame i + 1. That needs delays above zero.
        start += f.delay_cs;
    }
}

// At the window's 4:3 by default, each screen row once or twice in its order; 640x350 native.
TEST(Gif, FramesAreTheSnapshotsOfTheirMomentsInTheSixteenColoursForTheRunsWholeTime) {
    {
        // The block ends this trace before the native run, so a failure there is not labelled with
        // both shapes.
        SCOPED_TRACE("4:3");
        expect_frames_are_the_snapshots("", 480);
    }
    SCOPED_TRACE("native");
    expect_frames_are_the_snapshots("--gif-scale native", 350);
}

TEST(Gif, AReplayMakesTheSamePictureAndAWindowOfTimeAPartOfIt) {
    const auto dir = test::scratch();
    test::write_file(dir / "game.txt", game);
    ASSERT_EQ(test::sim(dir, "--record game.ztape --gif whole.gif game.txt").status, 1);
    ASSERT_EQ(test::sim(dir, "--replay game.ztape --gif replayed.gif").status, 1);
    // Compared inside EXPECT_TRUE, so that a failure does not print both files' bytes.
    EXPECT_TRUE(test::read_file(dir / "replayed.gif") == test::read_file(dir / "whole.gif"))
        << "the replay made another picture";

    ASSERT_EQ(test::sim(dir, "--replay game.ztape --gif part.gif --gif-from 150 --gif-to 20000").status, 1);
    const decoded_gif whole = decode((dir / "whole.gif").string());
    const decoded_gif part = decode((dir / "part.gif").string());
    int total = 0;
    for (const frame& f : part.frames) total += f.delay_cs;
    EXPECT_EQ(total, (20000 - 150) / 10);
    // The part starts at 150 ms, so the same picture sits 15 hundredths earlier in it: 480 ms is
    // moment 33 there and 48 in the whole.
    for (const int ms : {150, 480, 20000})
        EXPECT_EQ(shown_at(part, (ms - 150) / 10), shown_at(whole, ms / 10)) << ms << " ms";
}

TEST(Gif, APictureThatCannotBeWrittenEndsTheRunWithStatusFive) {
    // On Linux this device accepts an open but fails writes as if the disk were full. Systems
    // without it skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const auto dir = test::scratch();
    test::write_file(dir / "game.txt", game);
    const auto run = test::sim(dir, "--gif /dev/full game.txt");
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.err.find("the GIF could not be written"), std::string::npos) << run.err;
}

TEST(Gif, MomentsPastTheVirtualClocksReachAreRefused) {
    const auto dir = test::scratch();
    test::write_file(dir / "game.txt", game);
    // The first value is the largest signed 64-bit number. The second, turned into microseconds,
    // is 9223372036854776000, which is 193 past that limit, while one millisecond less would still
    // fit. The last case is refused for its minus sign, although its value is zero.
    for (const char* args : {"--gif x.gif --gif-to 9223372036854775807 game.txt",
                             "--gif x.gif --gif-from 9223372036854776 game.txt",
                             "--snap 9223372036854776:x.png game.txt", "--snap -0:x.png game.txt"}) {
        const auto run = test::sim(dir, args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("invalid argument"), std::string::npos) << args << ": " << run.err;
    }
}

}  // namespace
