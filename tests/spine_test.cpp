// The start-up checks, the level loop and the simulator's exits, run as whole programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fixture.h"
#include "machine/font8x14.h"

namespace {

// Through the title, the choices (duration 1, difficulty 1) and the controls into play.
const std::string into_play =
    "100 key Space\n"
    "200 key 1\n"
    "300 key 1\n"
    "400 press right\n"
    "500 press right\n";

// A right click on each bonus screen: one every 20 virtual seconds covers 24 levels of 20 s.
std::string bonus_clicks() {
    // Times are in milliseconds: 21500, 42500 and so on to 504500. The second beyond a level's 20
    // lets the wave in progress finish before the click.
    std::string s;
    for (int i = 1; i <= 24; ++i) s += std::to_string(500 + i * 21000) + " press right\n";
    return s;
}

// A trace line begins with two characters and then the time in milliseconds; stol stops at the
// space after the digits and throws if no number stands there.
long time_of(const std::string& line) { return std::stol(line.substr(2)); }

struct sim_output {
    int status;
    std::string out;
};

// Runs the zalke-sim binary on a script and collects its standard output and status.
sim_output run_sim(const std::string& script, const std::string& flags = "") {
    const std::string path = "script.txt";
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before the simulator opens it.
    std::ofstream(path) << script;
    // The error stream is dropped so that the standard output can be compared exactly.
    FILE* p = popen((std::string(ZALKE_SIM) + " " + flags + " " + path + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the program and gives its wait status, from which WEXITSTATUS takes the
    // exit code. It comes after the reading loop, because closing early could break the pipe under
    // a program still writing.
    const int status = pclose(p);
    return {WEXITSTATUS(status), out};
}

TEST(StartUp, MissingDisplayHardwarePrintsTheExactMessagesAndExitsOne) {
    struct row {
        const char* display;
        const char* output;
    };
    // The first message ends in a prompt, but the script holds no key: the wait meets the end of
    // input and the program still exits with 1.
    const row rows[] = {
        {"none", "Graphics error:  graphics hardware not detected\nPress any key to halt:"},
        {"ega128k", "Sorry, this program requires a 640 x 350 EGA graphics mode.\n"},
        {"mono", "Sorry, this program requires a 640 x 350 EGA graphics mode.\n"},
    };
    for (const row& r : rows) {
        const sim_output o = run_sim(std::string("display ") + r.display + "\n");
        EXPECT_EQ(o.status, 1) << r.display;
        EXPECT_EQ(o.out, r.output) << r.display;
    }
}

TEST(StartUp, GraphicsErrorWaitsForAKeyBeforeItExits) {
    const auto r = test::run_game("display none\n5000 key x\n");
    EXPECT_EQ(r.status, 1);
    // The virtual clock must have reached the key's 5000 ms; an exit without waiting would leave
    // it lower.
    EXPECT_GE(headless::now_us(), 5'000'000);
}

TEST(StartUp, WithoutADisplayAKeyWithoutACharacterIsReadInTwoCalls) {
    test::power_on(test::script_of("display none\n10 key F1\n"));
    EXPECT_EQ(machine::console_read_key(), 0);
    // A first result of 0 means that the key's scan code, 0x3B for F1, waits for the next call.
    EXPECT_EQ(machine::console_read_key(), 0x3B);
    EXPECT_EQ(machine::console_read_key(), -1) << "then the end of input";
}

TEST(StartUp, NoMouseDriverStopsAfterTheControlsScreen) {
    const auto r = test::run_game("mouse none\n" + into_play);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "Sorry, mouse required for this program.\n");
    EXPECT_TRUE(test::events(r.trace, "level").empty());
    EXPECT_EQ(test::count_not(0, 639, 0, 349, 0), 0) << "the mode set leaves a blank screen";
}

TEST(Simulator, ExitStatusesAndBadLines) {
    EXPECT_EQ(run_sim("100 end\n").status, 3);
    EXPECT_EQ(run_sim("").status, 3) << "the title waits and nothing is left";
    struct row {
        const char* script;
        const char* line;
    };
    // The message must name the line at fault. Comments and blank lines count: in the second
    // script it is the fourth line, whose time 50 is earlier than the 100 before it. Dates are
    // checked against the calendar, so 29 February 2027 and 31 April are refused, and a key code
    // must fit in a byte.
    const row bad[] = {
        {"display cga\n", ":1:"},
        {"# fine\n\n100 key Space\n50 key 1\n", ":4:"},
        {"100 jump\n", ":1:"},
        {"100 key Home\n", ":1:"},
        {"start 2026-13-01 00:00:00\n", ":1:"},
        {"# a date the calendar lacks\nstart 2026-02-31 00:00:00\n", ":2:"},
        {"start 2027-02-29 12:00:00\n", ":1:"},
        {"start 2026-04-31 12:00:00\n", ":1:"},
        {"start 2026-01-01 24:00:00\n", ":1:"},
        {"start 2026-01-01 12:00\n", ":1:"},
        {"start 2026-01-01 12:00:0x\n", ":1:"},
        {"10 press middle\n", ":1:"},
        {"10 key code 256 0\n", ":1:"},
    };
    for (const row& b : bad) {
        const std::string path = "bad.txt";
        std::ofstream(path) << b.script;
        // The message goes to the error stream, so here that stream is joined to the output
        // instead of dropped.
        FILE* p = popen((std::string(ZALKE_SIM) + " " + path + " 2>&1").c_str(), "r");
        std::string out;
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(WEXITSTATUS(pclose(p)), 2) << b.script;
        EXPECT_NE(out.find(std::string("bad.txt") + b.line), std::string::npos) << out;
    }
    EXPECT_EQ(run_sim("", "--trace missing-file.txt").status, 2);
}

TEST(Simulator, KeysParseToTheirCodes) {
    struct row {
        const char* key;
        uint8_t ch, scan;
    };
    // A letter gets scan code 0, while a named key gets its real one; Ctrl+Enter keeps Enter's
    // scan code and changes only the character. The code form gives both numbers directly,
    // character first.
    const row rows[] = {{"a", 'a', 0},         {"Esc", 27, 0x01},       {"Enter", 13, 0x1C},
                        {"Backspace", 8, 0x0E}, {"Tab", 9, 0x0F},        {"Space", 32, 0x39},
                        {"Ctrl+Enter", 10, 0x1C}, {"F1", 0, 0x3B},       {"F10", 0, 0x44},
                        {"Up", 0, 0x48},        {"Right", 0, 0x4D},      {"code 200 7", 200, 7}};
    for (const row& r : rows) {
        const auto s = test::script_of(std::string("5 key ") + r.key + "\n");
        ASSERT_EQ(s.events.size(), 1u);
        EXPECT_EQ(s.events[0].key.ch, r.ch) << r.key;
        EXPECT_EQ(s.events[0].key.scan, r.scan) << r.key;
    }
}

TEST(LevelLoop, LevelsOfTheirLengthUntilTheLastLevelOrTheLastLife) {
    // The keys at 600 s come after the last bonus click at 504.5 s, so they serve the screens that
    // follow the game, however early it ended.
    const auto r = test::run_game(into_play + bonus_clicks() + "600000 key Space\n600100 key Space\n600200 key Enter\n");
    const auto levels = test::events(r.trace, "level");
    const auto final = test::events(r.trace, "final");
    ASSERT_EQ(final.size(), 1u);
    ASSERT_FALSE(levels.empty());
    ASSERT_LE(levels.size(), 24u);
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(test::field(levels[i], "n"), long(i + 1));
        // Level 1 starts half a second into a second; the later ones on their bonus click.
        EXPECT_EQ(time_of(levels[i]), 500 + long(i) * 21000);
    }
    EXPECT_EQ(test::field(levels[0], "lives"), 10);
    const long played = long(levels.size());
    // A final level of 25 means that all 24 levels were played. The last one starts at 483500 ms,
    // within second 483, so its 20 whole seconds are reached at 503000, not 503500.
    if (test::field(final[0], "level") == 25) {
        EXPECT_EQ(played, 24);
        // The last level ends at the first test after its whole seconds reached 20: the wave
        // that began before that moment runs to its end, and no wave begins after it.
        EXPECT_GE(time_of(final[0]), 483000 + 20000);
        for (const std::string& wave : test::events(r.trace, "wave"))
            EXPECT_LT(time_of(wave), 503000);
    } else {
        EXPECT_EQ(test::field(final[0], "level"), played);
        EXPECT_EQ(test::field(final[0], "lives"), 0) << "only the last life ends a level early";
    }
    EXPECT_EQ(r.status, 1);
}

TEST(LevelLoop, SnapshotShowsTheGroundBandInDarkGreyUnderTheShip) {
    const auto r = test::run_game(into_play + "5000 snap play.png\n6000 end\n");
    EXPECT_EQ(r.status, 3);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(headless::read_snapshot("play.png", shown));
    int wrong = 0;
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t p = shown[y * 640 + x];
            // The hot spot is (320, 315): the box reaches 9 pixels left of it, 6 right, and covers
            // the 16 rows above it.
            const bool ship = y >= 299 && y <= 314 && x >= 320 - 9 && x <= 320 + 6;
            // From row 316 down every pixel must be dark grey, and rows 299 to 315 must be black
            // outside the ship's box. Rows 14 to 298 may show anything.
            if (y >= 316 ? p != 8 : (y >= 299 && !ship && p != 0)) ++wrong;
            if (y < 14 && p != 0) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shown[315 * 640 + 320], 0) << "the hot spot is just below the ship";
    EXPECT_EQ(shown[314 * 640 + 314], 15) << "the left pod";
    EXPECT_EQ(shown[299 * 640 + 319], 15) << "the tip, one pixel left of the hot spot";
}

TEST(LevelLoop, StatusBarShowsLevelOneFromTheFirstWave) {
    // Difficulty 9 keeps every ring below y 42, clear of the status bar: centres from y 96,
    // at most 53 steps.
    const auto r = test::run_game(
        "100 key Space\n200 key 1\n300 key 9\n400 press right\n500 press right\n"
        "600 snap first_wave.png\n19000 snap late.png\n19100 end\n");
    const auto levels = test::events(r.trace, "level");
    ASSERT_EQ(levels.size(), 1u) << "both snapshots are taken in level 1";
    // The cut at the first space drops the time, which is checked separately.
    EXPECT_EQ(levels[0].substr(levels[0].find(' ') + 1), "level n=1 lives=10 score=0");
    EXPECT_EQ(time_of(levels[0]), 500);
    for (const char* file : {"first_wave.png", "late.png"}) {
        const std::vector<uint8_t> shown = test::snapshot(file);
        // The level field's box, black but for the glyph of '1' in yellow in cell (1, 12).
        int wrong = 0;
        for (int y = 14; y <= 28; ++y)
            for (int x = 90; x <= 116; ++x) {
                const bool in_cell = x >= 96 && x < 104 && y < 28;
                // in_cell is tested first, because outside the cell the row index or the shift
                // would leave its range: y 28 would ask for row 14 of a glyph with rows 0 to 13.
                // Bit 0x80 is the leftmost pixel.
                const bool set = in_cell && (machine::font_8x14[uint8_t('1')][y - 14] & (0x80 >> (x - 96)));
                wrong += test::at(shown, x, y) != (set ? 14 : 0);
            }
        EXPECT_EQ(wrong, 0) << file;
    }
}

TEST(LevelLoop, EscapeBetweenWavesEndsTheGameAtTheLevelBeingPlayed) {
    const auto r = test::run_game(into_play + "3000 key Esc\n");
    const auto final = test::events(r.trace, "final");
    ASSERT_EQ(final.size(), 1u);
    // Escape neither completes the level nor costs a life, so the level stays 1 and the lives stay
    // 10.
    EXPECT_EQ(test::field(final[0], "level"), 1);
    EXPECT_EQ(test::field(final[0], "lives"), 10);
    EXPECT_EQ(r.status, 3) << "the final screen waits for a key the script does not give";
}

}  // namespace
