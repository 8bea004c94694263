// The score file under several zalke-sim games at once and under kills during a game's end.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "topten_fixture.h"

namespace {

using namespace topten_test;

constexpr int games = 10;
constexpr int kills = 40;
constexpr uint32_t kill_seed = 13;
const std::string game_date = "5-1-2026";

// Every old row scores below 0, so a game ended at once by Escape (score 0) enters the table.
bytes low_table() {
    bytes all;
    for (int i = 0; i < 10; ++i) {
        const bytes r = record(std::string("old") + char('0' + i), -100 - i, "1-1-1990");
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

// A game ended by Escape during its first wave whose player types the name given.
std::string game_script(const std::string& name) {
    std::string s =
        "start 2026-05-01 12:00:00\n100 key x\n200 key 1\n300 key 1\n400 press right\n"
        "500 press right\n3000 key Esc\n20000 key Space\n";
    int t = 21000;
    for (char c : name) s += std::to_string(t += 100) + " key " + c + "\n";
    return s + std::to_string(t + 100) + " key Enter\n";
}

pid_t start_sim(const std::string& script_path) {
    const std::string sim = ZALKE_SIM;
    char* argv[] = {const_cast<char*>(sim.c_str()), const_cast<char*>(script_path.c_str()),
                    nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, sim.c_str(), nullptr, nullptr, argv, environ);
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> names_in(const bytes& file) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 26 <= std::min<size_t>(file.size(), 260); i += 26)
        names.emplace_back(reinterpret_cast<const char*>(file.data() + i));
    std::sort(names.begin(), names.end());
    return names;
}

class ScoreFileGames : public in_fresh_directory {};

// Ten games started together each rank and name their entry; none is lost to another.
TEST_F(ScoreFileGames, TenGamesAtOnceKeepAllTenNamedEntries) {
    write_bytes("zalke.dat", low_table());
    std::vector<std::string> expected;
    for (int i = 0; i < games; ++i) {
        const std::string typed = {'P', char('0' + i)};
        std::ofstream("game" + std::to_string(i) + ".txt") << game_script(typed);
        expected.push_back(typed + std::string(8, ' '));
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < games; ++i) pids.push_back(start_sim("game" + std::to_string(i) + ".txt"));
    for (pid_t pid : pids) {
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }
    const bytes file = read_bytes("zalke.dat");
    ASSERT_EQ(file.size(), 260u);
    EXPECT_EQ(names_in(file), expected);
    const bytes score_and_date = record("", 0, game_date);
    for (int i = 0; i < games; ++i)
        EXPECT_EQ(bytes(file.begin() + 26 * i + 11, file.begin() + 26 * (i + 1)),
                  bytes(score_and_date.begin() + 11, score_and_date.end()));
}

// Each row is an old row or one a game wrote (score 0, its date, a blank name or K).
bool whole_table(const bytes& file, const bytes& tail) {
    if (file.size() != 260 + tail.size()) return false;
    if (!std::equal(tail.begin(), tail.end(), file.begin() + 260)) return false;
    const bytes old = low_table();
    for (int i = 0; i < 10; ++i) {
        const bytes row(file.begin() + 26 * i, file.begin() + 26 * (i + 1));
        bool known =
            row == record("          ", 0, game_date) || row == record("K         ", 0, game_date);
        for (int j = 0; j < 10 && !known; ++j)
            known = row == bytes(old.begin() + 26 * j, old.begin() + 26 * (j + 1));
        if (!known) return false;
    }
    return true;
}

// Games killed at moments spread over their run, the end of the game among them, leave the
// table whole with its tail as it was, and after the next game no temporary file.
TEST_F(ScoreFileGames, KillsDuringTheEndOfAGameLeaveTheTableWholeAndNoTemporaryFile) {
    const bytes tail(1 << 20, 't');
    write_bytes("zalke.dat", concat({low_table(), tail}));
    std::ofstream("game.txt") << game_script("K");

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(WEXITSTATUS(wait_status(start_sim("game.txt"))), 1);
    const auto run = std::chrono::steady_clock::now() - begin;

    std::mt19937 random(kill_seed);
    std::uniform_int_distribution<int64_t> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(run).count());
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = start_sim("game.txt");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGKILL);
        wait_status(pid);
        ASSERT_TRUE(whole_table(read_bytes("zalke.dat"), tail)) << "after kill " << k;
        // Only a kill between naming the new file and its rename can leave one, removed by the
        // next rewrite: they never pile up.
        EXPECT_LE(directory_entries().size(), 3u) << "after kill " << k;
    }
    // Enough games that got past their rewrite fill the table with scores of 0, which the next
    // game's 0 does not pass: the table goes back to its low rows, so that the next game
    // rewrites it whatever the kills' timing.
    write_bytes("zalke.dat", concat({low_table(), tail}));
    ASSERT_EQ(WEXITSTATUS(wait_status(start_sim("game.txt"))), 1);
    EXPECT_TRUE(whole_table(read_bytes("zalke.dat"), tail));
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"game.txt", "zalke.dat"}));
}

// A file size limit below the file's size makes the rewrite fail like any other write: the game
// ends with status 1 instead of being killed, and the file stays as it was.
TEST_F(ScoreFileGames, FileSizeLimitIsAFailedWriteNotAKill) {
    const bytes old = concat({low_table(), bytes(100000, 't')});
    write_bytes("zalke.dat", old);
    std::ofstream("game.txt") << game_script("K");
    const std::string sim = ZALKE_SIM;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_DFL);
        execl(sim.c_str(), sim.c_str(), "game.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_bytes("zalke.dat"), old);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"game.txt", "zalke.dat"}));
}

}  // namespace
