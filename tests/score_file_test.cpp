// The score file: the default table, the ranking, its rewrite and the files it must not harm.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "topten_fixture.h"

namespace {

using namespace topten_test;

// The name entry that follows a new row takes Enter, leaving the ten spaces.
const std::string enter_after = "100 key Enter\n";
const std::string blank = "          ";

class ScoreFile : public in_fresh_directory {};

TEST_F(ScoreFile, RecordIsTwentySixBytesWithTheScoreLittleEndianAtEleven) {
    score_record r{};
    std::memcpy(r.name, "ABCDEFGHIJ", 11);
    r.score = -2;
    std::memcpy(r.date, "12-31-2026", 11);
    uint8_t out[26];
    encode_record(r, out);
    EXPECT_EQ(bytes(out, out + 26), record("ABCDEFGHIJ", -2, "12-31-2026"));
    EXPECT_EQ(out[11], 0xFE);
    EXPECT_EQ(out[14], 0xFF);
    score_record back{};
    const bytes in = record("x", 0x01020304, "y");
    decode_record(in.data(), back);
    EXPECT_EQ(back.score, 0x01020304);
}

// A missing file is created with the default table; the score is ranked against it.
TEST_F(ScoreFile, NoFileGivesTheDefaultTableAndRanksAgainstIt) {
    struct row {
        int32_t final;
        const char* rank;
        bytes file;
    };
    const row rows[] = {
        {0, "row=none", default_file()},
        {-5, "row=none", default_file()},
        {1, "row=none", default_file()},  // equal to row 9: not entered
        {5, "row=9", default_file_with({{9, record(blank, 5, "1-1-2026")}})},
        // Equal to row 0: placed below it, and the 1 of row 9 leaves the table.
        {1000000000, "row=1",
         concat({default_row(0), record(blank, 1000000000, "1-1-2026"), default_row(1),
                 default_row(2), default_row(3), default_row(4), default_row(5), default_row(6),
                 default_row(7), default_row(8)})},
        {2147483647, "row=0",
         concat({record(blank, 2147483647, "1-1-2026"), default_row(0), default_row(1),
                 default_row(2), default_row(3), default_row(4), default_row(5), default_row(6),
                 default_row(7), default_row(8)})},
    };
    for (const row& r : rows) {
        std::filesystem::remove("zalke.dat");
        start(enter_after);
        final_score = r.final;
        EXPECT_EQ(exit_status_of(record_score), 1) << r.final;
        EXPECT_EQ(read_bytes("zalke.dat"), r.file) << r.final;
        EXPECT_TRUE(traced(std::string("rank ") + r.rank)) << r.final;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"}) << r.final;
    }
}

TEST_F(ScoreFile, DateIsMonthDayYearWithoutLeadingZeros) {
    const struct {
        const char* start;
        const char* date;
    } rows[] = {{"2027-03-05 08:00:00", "3-5-2027"}, {"2026-12-31 23:59:58", "12-31-2026"}};
    for (const auto& r : rows) {
        write_bytes("zalke.dat", default_file());
        start(std::string("start ") + r.start + "\n" + enter_after);
        final_score = 5;
        ASSERT_EQ(exit_status_of(record_score), 1);
        EXPECT_EQ(read_bytes("zalke.dat"), default_file_with({{9, record(blank, 5, r.date)}}));
    }
}

TEST_F(ScoreFile, EqualScoresOfTwoGamesKeepTheEarlierAbove) {
    write_bytes("zalke.dat", default_file());
    start("start 2026-03-05 12:00:00\n" + enter_after);
    final_score = 500;
    ASSERT_EQ(exit_status_of(record_score), 1);
    start("start 2026-12-31 12:00:00\n" + enter_after);
    final_score = 500;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(new_rank, 8);
    EXPECT_EQ(read_bytes("zalke.dat"),
              default_file_with({{7, record(blank, 500, "3-5-2026")},
                                 {8, record(blank, 500, "12-31-2026")},
                                 {9, default_row(7)}}));
}

// Only the new entry moves, against row 9 and then upward while the row above is smaller,
// whatever order the file was in.
TEST_F(ScoreFile, NewEntryMovesAloneInAFileOutOfOrder) {
    auto table = [](std::initializer_list<int32_t> scores) {
        bytes all;
        char name[] = "player-0";
        for (int32_t s : scores) {
            const bytes r = record(name, s, "7-4-1990");
            all.insert(all.end(), r.begin(), r.end());
            ++name[7];
        }
        return all;
    };
    const bytes scrambled = table({50, 10, 300, 20, 5, 400, 3, 2, 1, 100});
    struct row {
        int32_t final;
        bytes file;
    };
    const row rows[] = {
        {99, scrambled},  // beats most rows but not row 9
        // Passes the 1, 2 and 3 below it and stops under the 400; the 100 of row 9 leaves.
        {350, concat({bytes(scrambled.begin(), scrambled.begin() + 26 * 6),
                      record(blank, 350, "1-1-2026"),
                      bytes(scrambled.begin() + 26 * 6, scrambled.begin() + 26 * 9)})},
    };
    for (const row& r : rows) {
        write_bytes("zalke.dat", scrambled);
        start(enter_after);
        final_score = r.final;
        ASSERT_EQ(exit_status_of(record_score), 1);
        EXPECT_EQ(read_bytes("zalke.dat"), r.file) << r.final;
    }
}

TEST_F(ScoreFile, BytesBeyondTheTableStayAsTheyWere) {
    bytes tail(40);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(0xA0 + i);
    write_bytes("zalke.dat", concat({default_file(), tail}));
    start(enter_after);
    final_score = 5;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(read_bytes("zalke.dat"),
              concat({default_file_with({{9, record(blank, 5, "1-1-2026")}}), tail}));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"});
}

// A short file: rows it does not supply, the torn last record among them, are default rows, and
// the file written is whole.
TEST_F(ScoreFile, ShortFileIsCompletedWithDefaultRows) {
    const bytes three = concat({record("Ann", 70, "1-2-2025"), record("Bob", 60, "1-3-2025"),
                                record("Cy", 50, "1-4-2025")});
    write_bytes("zalke.dat", concat({three, bytes(10, 'z')}));
    start(enter_after);
    for (score_record& r : score_table) r = score_record{"stale", 3, "stale"};  // a previous game
    final_score = 7;
    ASSERT_EQ(exit_status_of(record_score), 1);
    bytes expected = default_file_with({{9, record(blank, 7, "1-1-2026")}});
    std::copy(three.begin(), three.end(), expected.begin());
    EXPECT_EQ(read_bytes("zalke.dat"), expected);
}

TEST_F(ScoreFile, ScoreThatDoesNotEnterLeavesAShortFileAsItIs) {
    const bytes torn = concat({record("Ann", 70, "1-2-2025"), bytes(10, 'z')});
    write_bytes("zalke.dat", torn);
    start(enter_after);
    final_score = 1;
    EXPECT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(read_bytes("zalke.dat"), torn);
}

// Fields without a zero byte are carried over as they were when another row is written.
TEST_F(ScoreFile, UnterminatedFieldsAreKeptByteForByte) {
    const bytes full = record("NAMEWITHOUT", 900, "DATEWITHOUT");
    ASSERT_EQ(std::count(full.begin(), full.begin() + 11, 0), 0);
    write_bytes("zalke.dat", default_file_with({{0, full}}));
    start(enter_after);
    final_score = 5;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(read_bytes("zalke.dat"),
              default_file_with({{0, full}, {9, record(blank, 5, "1-1-2026")}}));
}

// A zalke.dat that exists but refuses the update is never replaced by a new table.
TEST_F(ScoreFile, ExistingFileThatRefusesTheUpdateIsLeftAlone) {
    std::filesystem::create_directory("zalke.dat");
    write_bytes("zalke.dat/inside", {1, 2, 3});
    start(enter_after);
    final_score = 5;
    EXPECT_EQ(exit_status_of(record_score), 1);
    EXPECT_TRUE(std::filesystem::is_directory("zalke.dat"));
    EXPECT_EQ(read_bytes("zalke.dat/inside"), bytes({1, 2, 3}));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"});
    EXPECT_FALSE(traced("rank row=9"));
}

TEST_F(ScoreFile, UnreadableFilesAndDirectoriesEndTheGameWithNothingLost) {
    using std::filesystem::perms;
    const bytes table = default_file_with({{0, record("Ann", 2000000000, "1-2-2025")}});
    struct row {
        const char* what;
        perms file;  // perms::unknown: no file
        perms dir;
    };
    const row rows[] = {
        {"read-only file", perms::owner_read, perms::owner_all},
        {"write-only file", perms::owner_write, perms::owner_all},
        {"read-only directory, no file", perms::unknown, perms::owner_read | perms::owner_exec},
    };
    // Each says so on standard error, naming the file and the reason.
    for (const row& r : rows) {
        std::filesystem::permissions(".", perms::owner_all);
        std::filesystem::remove("zalke.dat");
        if (r.file != perms::unknown) {
            write_bytes("zalke.dat", table);
            std::filesystem::permissions("zalke.dat", r.file);
        }
        std::filesystem::permissions(".", r.dir);
        start(enter_after);
        final_score = 5;
        {
            without_file_override as_player;
            if (!as_player.lowered()) GTEST_SKIP() << "file permissions do not bind this process";
            int status = 0;
            EXPECT_EQ(error_output_of(record_score, status), not_kept_line("Permission denied"))
                << r.what;
            EXPECT_EQ(status, 1) << r.what;
        }
        std::filesystem::permissions(".", perms::owner_all);
        if (r.file == perms::unknown) {
            EXPECT_TRUE(directory_entries().empty()) << r.what;
            continue;
        }
        std::filesystem::permissions("zalke.dat", perms::owner_all);
        EXPECT_EQ(read_bytes("zalke.dat"), table) << r.what;
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"}) << r.what;
    }
}

// The file create_table has just written still refuses the update: the second attempt ends the
// game instead of creating the table again and again.
TEST_F(ScoreFile, NewFileThatStillRefusesTheUpdateEndsTheGame) {
    const mode_t old_mask = umask(0477);  // new files are write-only for their owner
    start(enter_after);
    final_score = 5;
    int status;
    {
        without_file_override as_player;
        if (!as_player.lowered()) {
            umask(old_mask);
            GTEST_SKIP() << "file permissions do not bind this process";
        }
        status = exit_status_of(record_score);
    }
    umask(old_mask);
    EXPECT_EQ(status, 1);
    std::filesystem::permissions("zalke.dat", std::filesystem::perms::owner_all);
    EXPECT_EQ(read_bytes("zalke.dat"), default_file());
    EXPECT_FALSE(traced("rank row=9"));
}

// A rewrite that cannot be completed (here the file size limit) leaves the old table and no
// temporary file.
TEST_F(ScoreFile, FailedRewriteLeavesTheOldFile) {
    const bytes old = concat({default_file(), bytes(300, 'q')});
    write_bytes("zalke.dat", old);
    start(enter_after);
    final_score = 5;
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 400;
    setrlimit(RLIMIT_FSIZE, &small);
    const int status = exit_status_of(record_score);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_bytes("zalke.dat"), old);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"});
}

TEST_F(ScoreFile, RewriteKeepsTheFilePermissions) {
    write_bytes("zalke.dat", default_file());
    std::filesystem::permissions("zalke.dat", std::filesystem::perms(0640));
    start(enter_after);
    final_score = 5;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(std::filesystem::status("zalke.dat").permissions(), std::filesystem::perms(0640));
}

}  // namespace

namespace {

using namespace topten_test;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

const std::string blank_name = "          ";
const bytes old_table = default_file_with({{0, record("Ann", 2000000000, "1-2-2025")}});
const bytes ranked_table = default_file_with(
    {{0, record("Ann", 2000000000, "1-2-2025")}, {9, record(blank_name, 5, "1-1-2026")}});

class FileKinds : public in_fresh_directory {};

ino_t inode_of(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 ? st.st_ino : 0;
}

// What zalke.dat is when the game ends with a score of 5: the game always ends with status 1,
// a table is written only into a regular file (in place where it has other hard links, so that
// they stay one file), and nothing is made beside.
TEST_F(FileKinds, OnlyARegularFileOfItsOwnIsWrittenAndTheLinkStaysALink) {
    struct row {
        const char* what;
        void (*make)();
        const char* holds;  // the file that should hold the table afterwards, or nullptr
        bytes expected;
        std::vector<std::string> entries;
        const char* reason = nullptr;  // why standard error says the table is not kept, if it does
    };
    const row rows[] = {
        {"regular file", [] { write_bytes("zalke.dat", old_table); }, "zalke.dat", ranked_table,
         {"zalke.dat"}},
        {"symbolic link to a file in another directory",
         [] {
             fs::create_directory("real");
             write_bytes("real/zalke.dat", old_table);
             fs::create_symlink("real/zalke.dat", "zalke.dat");
         },
         "real/zalke.dat", ranked_table, {"real", "zalke.dat"}},
        {"chain of two links",
         [] {
             write_bytes("target.dat", old_table);
             fs::create_symlink("target.dat", "middle");
             fs::create_symlink("middle", "zalke.dat");
         },
         "target.dat", ranked_table, {"middle", "target.dat", "zalke.dat"}},
        {"dangling symbolic link: nothing is created at its target",
         [] { fs::create_symlink("missing.dat", "zalke.dat"); }, nullptr, {}, {"zalke.dat"},
         "a symbolic link to a missing file"},
        {"hard link", [] {
             write_bytes("zalke.dat", old_table);
             fs::create_hard_link("zalke.dat", "other.dat");
         },
         "other.dat", ranked_table, {"other.dat", "zalke.dat"}},
        {"FIFO", [] { mkfifo("zalke.dat", 0600); }, nullptr, {}, {"zalke.dat"},
         "not a regular file"},
        {"link to /dev/null", [] { fs::create_symlink("/dev/null", "zalke.dat"); }, nullptr, {},
         {"zalke.dat"}, "not a regular file"},
        {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", "zalke.dat"); }, nullptr, {},
         {"zalke.dat"}, "not a regular file"},
        {"directory", [] { fs::create_directory("zalke.dat"); }, nullptr, {}, {"zalke.dat"},
         "Is a directory"},
    };
    for (const row& r : rows) {
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        r.make();
        const ino_t link_before = inode_of("zalke.dat");
        const fs::file_type kind_before = fs::symlink_status("zalke.dat").type();
        start(enter_after);
        final_score = 5;
        int status = 0;
        EXPECT_EQ(error_output_of(record_score, status), r.reason ? not_kept_line(r.reason) : "")
            << r.what;
        EXPECT_EQ(status, 1) << r.what;
        EXPECT_EQ(fs::symlink_status("zalke.dat").type(), kind_before) << r.what;
        if (kind_before == fs::file_type::symlink) {
            EXPECT_EQ(inode_of("zalke.dat"), link_before) << r.what;
        }
        if (r.holds) {
            EXPECT_EQ(read_bytes(r.holds), r.expected) << r.what;
            EXPECT_EQ(read_bytes("zalke.dat"), r.expected) << r.what << ": the table's own name";
        }
        if (fs::exists("other.dat")) {
            EXPECT_TRUE(fs::equivalent("zalke.dat", "other.dat")) << r.what << ": the links stay one file";
        }
        EXPECT_EQ(directory_entries(), r.entries) << r.what;
        EXPECT_EQ(traced("rank row=9"), r.expected == ranked_table) << r.what;
    }
}

// Where no temporary file can be made beside it, a writable zalke.dat takes the table in place.
TEST_F(FileKinds, ReadOnlyDirectoryWithAWritableFileStoresTheScoreInPlace) {
    const bytes tail(3000, 'x');
    write_bytes("zalke.dat", concat({old_table, tail}));
    const ino_t before = inode_of("zalke.dat");
    fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
    start("100 key K\n200 key Enter\n");
    final_score = 5;
    int status;
    {
        without_file_override as_player;
        if (!as_player.lowered()) GTEST_SKIP() << "file permissions do not bind this process";
        status = exit_status_of(record_score);
    }
    fs::permissions(".", fs::perms::owner_all);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_bytes("zalke.dat"),
              concat({default_file_with({{0, record("Ann", 2000000000, "1-2-2025")},
                                         {9, record("K         ", 5, "1-1-2026")}}),
                      tail}));
    EXPECT_EQ(inode_of("zalke.dat"), before);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"});
}

// A temporary file of ours left by a killed rewrite goes at the next one; a file of the player's
// with a name like it stays.
TEST_F(FileKinds, LeftoverTemporaryFilesOfOursAreRemoved) {
    write_bytes("zalke.dat", old_table);
    write_bytes("zalke.dat.new-a1B2c3", bytes(10, 't'));
    write_bytes("zalke.dat.new-keep", bytes(10, 'k'));
    write_bytes("zalke.dat.backup", bytes(10, 'b'));
    start(enter_after);
    final_score = 5;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(read_bytes("zalke.dat"), ranked_table);
    EXPECT_EQ(directory_entries(),
              (std::vector<std::string>{"zalke.dat", "zalke.dat.backup", "zalke.dat.new-keep"}));
}

struct file_owner {
    uid_t uid;
    gid_t gid;
};

file_owner owner_of(const char* path) {
    struct stat st {};
    stat(path, &st);
    return {st.st_uid, st.st_gid};
}

// Runs the ranking of a score of 5 in a child process as the user nobody; its exit status.
int record_score_as_nobody() {
    const pid_t child = fork();
    if (child == 0) {
        int status = 100;
        if (setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
            setresuid(nobody, nobody, nobody) == 0)
            status = exit_status_of(record_score);
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A root game replaces a nobody-owned table with one nobody still owns.
TEST_F(FileKinds, RootGameKeepsTheOwnerOfAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change a file's owner";
    write_bytes("zalke.dat", old_table);
    ASSERT_EQ(chown("zalke.dat", nobody, nobody), 0);
    fs::permissions("zalke.dat", fs::perms(0604));
    start(enter_after);
    final_score = 5;
    ASSERT_EQ(exit_status_of(record_score), 1);
    EXPECT_EQ(read_bytes("zalke.dat"), ranked_table);
    EXPECT_EQ(owner_of("zalke.dat").uid, nobody);
    EXPECT_EQ(owner_of("zalke.dat").gid, nobody);
    EXPECT_EQ(fs::status("zalke.dat").permissions(), fs::perms(0604));
}

// A game run by another user cannot give a new file the owner's name: the shared table is
// rewritten in place and stays its owner's.
TEST_F(FileKinds, GameOfAnotherUserRewritesASharedTableInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the game as nobody";
    write_bytes("zalke.dat", old_table);
    fs::permissions("zalke.dat", fs::perms(0666));
    fs::permissions(".", fs::perms(0777));
    const ino_t before = inode_of("zalke.dat");
    start(enter_after);
    final_score = 5;
    EXPECT_EQ(record_score_as_nobody(), 1);
    EXPECT_EQ(read_bytes("zalke.dat"), ranked_table);
    EXPECT_EQ(owner_of("zalke.dat").uid, 0u);
    EXPECT_EQ(inode_of("zalke.dat"), before);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"});
}

}  // namespace
