// zalke-sim's own input and output: scripts that are no regular file or too large, snapshots
// that cannot be written.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "topten_fixture.h"

namespace {

struct sim_result {
    int status;
    std::string err;
};

sim_result run_sim_on(const std::string& path) {
    FILE* p = popen((std::string(ZALKE_SIM) + " " + path + " 2>&1 >/dev/null").c_str(), "r");
    std::string err;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) err.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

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
        const sim_result o = run_sim_on(r.path);
        EXPECT_EQ(o.status, 2) << r.path;
        EXPECT_EQ(o.err, r.message) << r.path;
    }
}

// A snapshot on a full device fails only at its flush or close: the run stops there.
TEST_F(SimInput, ASnapshotThatCannotBeWrittenCompletelyStopsTheRunWithStatusFive) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::ofstream("snap.txt") << "100 snap /dev/full\n200 snap later.png\n300 end\n";
    const sim_result o = run_sim_on("snap.txt");
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.err, "zalke-sim: cannot write snapshot /dev/full\n");
    EXPECT_FALSE(std::filesystem::exists("later.png"));
}

}  // namespace
