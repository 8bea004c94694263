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
        {"dir", "zalke-sim: dir: cannot read the script\n"},
        {"fifo", "zalke-sim: fifo: cannot read the script\n"},
        {"/dev/null", "zalke-sim: /dev/null: cannot read the script\n"},
        {"missing.txt", "zalke-sim: missing.txt: cannot read the script\n"},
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
        EXPECT_EQ(o.err, "zalke-sim: cannot write snapshot /dev/full\n") << r.what;
        EXPECT_FALSE(std::filesystem::exists("later.png")) << r.what;
    }
}

}  // namespace
