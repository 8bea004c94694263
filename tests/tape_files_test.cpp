// Tapes and outputs as files: FIFOs, which are read once and never waited on, and a tape taken
// from under its recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "sim_run.h"

namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::scratch;
using test::write_file;

// Into play, Escape, and a name typed into the table, which the game then writes.
const std::string ranked_game =
    "100 key a\n200 key 1\n300 key 5\n400 press right\n500 press right\n"
    "600 move 100\n700 press left\n6000 key Esc\n30000 key x\n30100 key B\n30200 key Enter\n";

// Long past any bound the program keeps: a run still going by then is waiting on its FIFO.
constexpr int run_bound_seconds = 10;
constexpr int status_timed_out = 124;  // timeout(1)'s

// zalke-sim with the arguments in dir, ended if it runs past the bound; a writer, when given, is
// a command started beside it.
test::sim_run bounded_sim(const fs::path& dir, const std::string& args, const std::string& beside = "") {
    const std::string bound = "timeout " + std::to_string(run_bound_seconds) + " ";
    std::string cmd = "cd '" + dir.string() + "' && ";
    if (!beside.empty()) cmd += "{ " + bound + "sh -c '" + beside + "' & } && ";
    cmd += bound + ZALKE_SIM + " " + args + " >stdout.txt 2>stderr.txt; status=$?; wait; exit $status";
    const int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), read_file(dir / "stderr.txt")};
}

// A tape served once through a FIFO plays and verifies as the file does; a FIFO that no program writes to, as
// the tape, or reads, as an output, ends the run with its message, at once.
TEST(TapeFiles, AFifoIsReadOnceAndNeverWaitedOn) {
    const fs::path dir = scratch();
    write_file(dir / "game.txt", ranked_game);
    ASSERT_EQ(test::sim(dir, "--record game.ztape game.txt").status, 1);
    const test::sim_run from_file = test::sim(dir, "--trace --replay game.ztape");
    ASSERT_EQ(from_file.status, 1) << from_file.err;

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const test::sim_run served = bounded_sim(dir, "--trace --replay fifo", "cat game.ztape > fifo");
    EXPECT_EQ(served.status, 1) << served.err;
    EXPECT_EQ(served.err, from_file.err);

    // Verified, a tape of another version says so from the one read that it replayed.
    std::string other = read_file(dir / "game.ztape");
    const size_t version_at = other.find("\nversion ") + 1;
    other.replace(version_at, other.find('\n', version_at) - version_at, "version zalke 0.9.9-other");
    write_file(dir / "other.ztape", other);
    const test::sim_run verified = test::sim(dir, "--verify other.ztape");
    const std::string verdict = read_file(dir / "stdout.txt");
    ASSERT_NE(verdict.find("\"version\":\"zalke 0.9.9-other\""), std::string::npos) << verdict;
    const test::sim_run verified_served = bounded_sim(dir, "--verify fifo", "cat other.ztape > fifo");
    EXPECT_EQ(verified_served.status, verified.status) << verified_served.err;
    EXPECT_EQ(read_file(dir / "stdout.txt"), verdict);

    fs::create_directory(dir / "files");
    ASSERT_EQ(mkfifo((dir / "files" / "zalke.dat").c_str(), 0600), 0);
    struct row {
        const char* what;
        const char* args;
        int status;
        const char* message;
        const char* said = "";  // what standard output holds
    };
    for (const row& r : {row{"the tape", "--replay fifo", 4, "tape fifo: a FIFO that no program writes to\n"},
                         row{"the tape verified", "--verify fifo", 4, "",
                             "\"tape_error\":\"a FIFO that no program writes to\""},
                         row{"the tape recorded", "--record fifo game.txt", 2,
                             "zalke-sim: fifo: is not a regular file, which a tape is recorded into\n"},
                         row{"the GIF", "--gif fifo game.txt", 2, "zalke-sim: fifo: cannot create the GIF\n"},
                         row{"a snapshot", "--snap 100:fifo game.txt", 5, "zalke-sim: cannot write snapshot fifo: a FIFO that no program reads\n"},
                         row{"the last snapshot", "--snap-end fifo game.txt", 5,
                             "zalke-sim: cannot write snapshot fifo: a FIFO that no program reads\n"},
                         row{"the replay's file", "--replay game.ztape --replay-files files", 5,
                             "zalke-sim: cannot write files/zalke.dat\n"}}) {
        const test::sim_run run = bounded_sim(dir, r.args);
        EXPECT_NE(run.status, status_timed_out) << r.what << " was waited on";
        EXPECT_EQ(run.status, r.status) << r.what << ": " << run.err;
        EXPECT_EQ(run.err, r.message) << r.what;
        EXPECT_NE(read_file(dir / "stdout.txt").find(r.said), std::string::npos) << r.what;
    }
}

// A script long enough that its trace fills a small pipe many times over: levels of shots, each
// bonus screen passed with the right button.
std::string long_game() {
    std::string script = "100 key a\n200 key 1\n300 key 5\n400 press right\n500 press right\n";
    for (int t = 600; t < 300'000; t += 50) {
        script += std::to_string(t) + " move " + std::to_string(t % 600) + "\n" +
                  std::to_string(t + 25) + " press left\n";
        if (t % 1000 == 0) script += std::to_string(t + 30) + " press right\n";
    }
    return script;
}

// A recording of the long game in dir, held mid-game by a small trace pipe that is read no
// further than the first level while cut does its work on the tape; its status and its standard
// error, the trace with any message.
test::sim_run record_cut(const fs::path& dir, const std::function<void()>& cut) {
    int trace[2];
    if (pipe(trace) != 0) return {-1, "no pipe"};
    constexpr int small_pipe = 4096;
    fcntl(trace[1], F_SETPIPE_SZ, small_pipe);
    const std::string cmd = "cd '" + dir.string() + "' && exec " + ZALKE_SIM +
                            " --trace --record cut.ztape long.txt >/dev/null";
    const pid_t recorder = fork();
    if (recorder == 0) {
        dup2(trace[1], 2);
        close(trace[0]);
        close(trace[1]);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(trace[1]);
    std::string err;
    char ch = 0;
    while (err.find("level n=1") == std::string::npos && read(trace[0], &ch, 1) == 1) err += ch;
    cut();
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(trace[0], chunk, sizeof chunk)) > 0) err.append(chunk, size_t(n));
    close(trace[0]);
    int status = 0;
    waitpid(recorder, &status, 0);
    return {WEXITSTATUS(status), err};
}

// A tape cut short or removed by another program while it is recorded: the game plays on to its
// own end and status, and one line says the recording is lost.
TEST(TapeFiles, ATapeTakenFromUnderItsRecorderIsSaidToBe) {
    const fs::path dir = scratch();
    write_file(dir / "long.txt", long_game());
    const fs::path tape = dir / "cut.ztape";
    struct row {
        const char* what;
        std::function<void()> cut;
    };
    for (const row& r : {row{"emptied", [&] { fs::resize_file(tape, 0); }},
                         row{"cut in half", [&] { fs::resize_file(tape, fs::file_size(tape) / 2); }},
                         row{"removed", [&] { fs::remove(tape); }},
                         row{"replaced", [&] { write_file(dir / "new.ztape", "ZALKETAPE 1\n"); fs::rename(dir / "new.ztape", tape); }}}) {
        fs::remove(tape);
        const test::sim_run run = record_cut(dir, r.cut);
        EXPECT_EQ(run.status, 3) << r.what << ": the script runs out, as it would have";
        EXPECT_NE(run.err.find("exit status=3"), std::string::npos) << r.what;
        const std::string said = "tape cut.ztape: was cut short or removed by another program; the recording stops here\n";
        const size_t at = run.err.find(said);
        EXPECT_NE(at, std::string::npos) << r.what;
        EXPECT_EQ(run.err.find("tape ", at + 1), std::string::npos) << r.what << ": said once";
    }
    // Left alone, the same recording says nothing of its tape.
    fs::remove(tape);
    const test::sim_run whole = record_cut(dir, [] {});
    EXPECT_EQ(whole.status, 3);
    EXPECT_EQ(whole.err.find("tape "), std::string::npos) << whole.err;
}

// A tape that the system refuses to grow: the recording stops with the system's own reason, once,
// and the game plays on to its own end.
TEST(TapeFiles, ATapeThatCannotBeWrittenSaysWhy) {
    const fs::path dir = scratch();
    write_file(dir / "long.txt", long_game());
    const std::string cmd = "cd '" + dir.string() + "' && ulimit -f 1 && exec " + ZALKE_SIM +
                            " --record small.ztape long.txt >/dev/null 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    const std::string err = read_file(dir / "stderr.txt");
    EXPECT_EQ(WEXITSTATUS(status), 3) << err;
    const std::string said = "tape small.ztape: cannot be written: File too large; the recording stops here\n";
    const size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("tape ", at + 1), std::string::npos) << err;
}

}  // namespace
