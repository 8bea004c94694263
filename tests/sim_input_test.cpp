// zalke-sim's own input and output: scripts that are no regular file or too large, snapshots
// that cannot be written.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim_run.h"
#include "topten_fixture.h"

namespace {

class SimInput : public topten_test::in_fresh_directory {};

TEST_F(SimInput, AScriptThatIsNoRegularFileOrTooLargeIsRefusedWithStatusTwo) {
    std::filesystem::create_directory("dir");
    mkfifo("fifo", 0600);
    std::ofstream("huge.txt").close();
    // Sparse: one byte over the bound costs no disk.
    std::filesystem::resize_file("huge.txt", (std::uintmax_t(64) << 20) + 1);
    const struct {
        const char* path;
        const char* message;
    } rows[] = {
        {"dir", "zalke-sim: dir: cannot read the script: a directory\n"},
        {"fifo", "zalke-sim: fifo: cannot read the script: not a regular file\n"},
        {"/dev/null", "zalke-sim: /dev/null: cannot read the script: not a regular file\n"},
        {"missing.txt", "zalke-sim: missing.txt: cannot read the script: No such file or directory\n"},
        {"huge.txt", "zalke-sim: huge.txt: the script is larger than 64 MiB\n"},
    };
    for (const auto& r : rows) {
        const test::sim_run o = test::sim(".", r.path);
        EXPECT_EQ(o.status, 2) << r.path;
        EXPECT_EQ(o.err, r.message) << r.path;
    }
}

// A snapshot on a full device fails only at its flush or close: the run stops there with the
// snapshot's status, a replay too, whose tape is not to blame.
TEST_F(SimInput, ASnapshotThatCannotBeWrittenCompletelyStopsTheRunWithStatusFive) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::ofstream("game.txt") << "100 key a\n200 key 1\n300 key 5\n400 press right\n2000 key Esc\n";
    ASSERT_EQ(test::sim(".", "--record game.ztape game.txt").status, 3);
    std::ofstream("snap.txt") << "100 snap /dev/full\n200 snap later.png\n300 end\n";
    const struct {
        const char* what;
        const char* args;
    } rows[] = {
        {"a script's snapshot", "snap.txt"},
        {"a replay's snapshot", "--replay game.ztape --snap 100:/dev/full --snap 200:later.png"},
        {"a replay's last snapshot", "--replay game.ztape --snap-end /dev/full"},
    };
    for (const auto& r : rows) {
        const test::sim_run o = test::sim(".", r.args);
        EXPECT_EQ(o.status, 5) << r.what;
        EXPECT_EQ(o.err, "zalke-sim: cannot write snapshot /dev/full: No space left on device\n") << r.what;
        EXPECT_FALSE(std::filesystem::exists("later.png")) << r.what;
    }
}

// A script's words and the names of its files, of a tape or an output, reach the terminal with
// their control characters escaped, as text from a tape does.
TEST_F(SimInput, NamesAndAScriptsWordsAreShownEscaped) {
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x9b";
    const std::string escaped = "\\x1B]0;owned\\x07\\x1B[2J\\x9B";
    std::ofstream("word.txt") << "start 2026-01-01 12:00:00\n100 " << hostile << " now\n";
    std::ofstream("snap.txt") << "100 snap no-such-dir/" << hostile << ".png\n";
    std::ofstream("game.txt") << "100 key a\n200 end\n";
    const struct {
        const char* what;
        std::string args;
        std::string shown;
    } rows[] = {
        {"an unknown command word", "word.txt", "zalke-sim: word.txt:2: unknown command '" + escaped + "'\n"},
        {"a script's name", "'" + hostile + "'", "zalke-sim: " + escaped + ": cannot read the script: No such file or directory\n"},
        {"a tape's name", "--replay '" + hostile + "'", "tape " + escaped + ": cannot be read: No such file or directory\n"},
        {"a snapshot's name in a script", "snap.txt",
         "zalke-sim: cannot write snapshot no-such-dir/" + escaped + ".png: No such file or directory\n"},
        {"a tape recorded", "--record 'no-such-dir/" + hostile + "' game.txt",
         "zalke-sim: no-such-dir/" + escaped + ": cannot create the tape: No such file or directory\n"},
    };
    for (const auto& r : rows) {
        const test::sim_run o = test::sim(".", r.args);
        EXPECT_EQ(o.err, r.shown) << r.what;
    }
}

// The last screen shown before a script's run ends, byte for byte as tests/screens keeps it from
// when the simulator composed the screen at every present: whether the script stops the run (a
// move after the last present is not in it), its input runs out, or the game ends after clearing
// the screen; a GIF recorded beside it changes nothing.
TEST_F(SimInput, TheLastScreenShownIsWrittenAsItWasShown) {
    const struct {
        const char* script;
        const char* gif;
        int status;
    } rows[] = {
        {"wave", "", 3},
        {"choices", "", 3},
        {"ranked", "", 1},
        {"ranked", "--gif run.gif", 1},
        {"wave", "--gif run.gif --gif-scale native", 3},
    };
    int n = 0;
    for (const auto& r : rows) {
        const std::filesystem::path dir = std::to_string(++n);
        std::filesystem::create_directory(dir);
        const std::string kept = std::string(ZALKE_SCREENS) + "/" + r.script;
        const test::sim_run o = test::sim(dir, std::string(r.gif) + " --snap-end end.png '" + kept + ".txt'");
        EXPECT_EQ(o.status, r.status) << r.script << " " << r.gif << ": " << o.err;
        EXPECT_TRUE(test::read_file(dir / "end.png") == test::read_file(kept + ".png")) << r.script << " " << r.gif;
    }
}

}  // namespace
