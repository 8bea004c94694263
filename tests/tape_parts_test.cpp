// The tape's parts on their own, without a machine: what the recorder writes the player gives back
// in the order the game asks, a fault is told to the player's caller, and the replay's private
// files behave as the game's files do.
#include <gtest/gtest.h>

#include <filesystem>

#include "machine/tape/player.h"
#include "machine/tape/private_files.h"
#include "machine/tape/recorder.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;
using machine::tape::channel;
using machine::tape::player;
using next = machine::tape::player::next;

constexpr int64_t start_seconds = 1'770'000'000;

// A tape at path with a pointer's move, three idle waits, a key poll, a step and the machine's end.
void record_tape(const fs::path& path) {
    machine::tape::recorder r;
    std::string error;
    // ASSERT_TRUE leaves only this function, so after a failed start the calling test still goes
    // on to open the tape.
    ASSERT_TRUE(r.start(path.string(), start_seconds, error)) << error;
    r.put(channel::pointer, {10, 20});
    // Equal waits in a row come back from the player as one idle: 3 x 1000 = 3000 microseconds,
    // and the step of 500 then brings the clock to 3500.
    for (int i = 0; i < 3; ++i) r.put(channel::idle, {1000});
    r.put(channel::key_waiting, {1});
    r.put(channel::step, {500});
    r.put_end(3, true);
    r.finish(1);
    EXPECT_FALSE(r.on());
}

player opened(const fs::path& path) {
    player p;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that yields
    // a value.
    EXPECT_TRUE(p.open(path.string(), error)) << error;
    return p;
}

TEST(TapeParts, ThePlayerGivesWhatTheRecorderWroteOnTheWayToEachAnswer) {
    const fs::path tape = test::scratch() / "parts.ztape";
    record_tape(tape);
    player p = opened(tape);
    // The question stays the same until its answer comes: each call hands over one thing recorded
    // before the key poll, first the move, then the waits.
    EXPECT_EQ(p.advance(channel::key_waiting), next::pointer);
    EXPECT_EQ(p.head().values[0], 10);
    EXPECT_EQ(p.head().values[1], 20);
    EXPECT_EQ(p.advance(channel::key_waiting), next::idle) << "the folded waits at once";
    EXPECT_EQ(p.time_us(), 3000);
    EXPECT_EQ(p.advance(channel::key_waiting), next::answer);
    EXPECT_EQ(p.head().values[0], 1);
    EXPECT_EQ(p.advance(channel::step), next::answer);
    EXPECT_EQ(p.time_us(), 3500);
    // No clock reading was recorded, yet this is no fault: the machine's end is next on the tape
    // and is given in place of an answer.
    EXPECT_EQ(p.advance(channel::clock_seconds), next::machine_end);
    EXPECT_FALSE(p.failed());
}

TEST(TapeParts, APlayersFaultIsToldToItsCaller) {
    const fs::path tape = test::scratch() / "parts.ztape";
    record_tape(tape);
    {
        player p = opened(tape);
        // Gives the level that the fault's message names; without this call the second block below
        // gets level 0.
        p.level_start(2);
        EXPECT_EQ(p.advance(channel::step), next::pointer);
        // The same waits that a key poll passes on the way to its answer may not stand before a
        // step.
        EXPECT_EQ(p.advance(channel::step), next::fault) << "an idle wait is no step";
        EXPECT_TRUE(p.failed());
        // rfind from position 0 matches only at the start, so the version that ends the message is
        // left open.
        EXPECT_EQ(p.fault().rfind("the game asks for a wave step where the tape holds an idle wait, "
                                  "at level 2, 0.0 s into the game: the tape was made by zalke ", 0),
                  0u)
            << p.fault();
    }
    {
        player p = opened(tape);
        // Only the move is taken; the waits, the poll and the step are still unread when the game
        // ends.
        ASSERT_TRUE(p.take_pointer());
        const auto early = p.ending_fault(1);
        ASSERT_TRUE(early.has_value());
        EXPECT_EQ(early->rfind("the game ended at level 0, 0.0 s into the game, before the tape did", 0), 0u)
            << *early;
    }
}

// A live game's tape as its pieces arrive: the player waits at its end so far, goes on with what
// came since, and refuses a tape that changed under it; one it does not follow is cut short.
TEST(TapeParts, AGrowingTapeIsFollowedToItsEnd) {
    // Both paths are made before anything is written, because each call of scratch() empties the
    // same directory.
    const fs::path written = test::scratch() / "live.ztape", shown = test::scratch() / "shown.ztape";
    machine::tape::recorder r;
    std::string error;
    ASSERT_TRUE(r.start(written.string(), start_seconds, error)) << error;
    r.put(channel::pointer, {10, 20});
    for (int i = 0; i < 3; ++i) r.put(channel::idle, {1000});
    // Brings the tape file up to date while the recorder stays open, so that the copy holds the
    // move and the waits but no end.
    r.sync();
    fs::copy_file(written, shown, fs::copy_options::overwrite_existing);
    {
        player cut = opened(shown);
        EXPECT_EQ(cut.advance(channel::key_waiting), next::pointer);
        EXPECT_EQ(cut.advance(channel::key_waiting), next::idle);
        EXPECT_EQ(cut.advance(channel::key_waiting), next::fault) << "a tape not followed was cut short";
    }
    player p = opened(shown);
    p.follow_growth();
    EXPECT_EQ(p.advance(channel::key_waiting), next::pointer);
    EXPECT_EQ(p.advance(channel::key_waiting), next::idle);
    EXPECT_EQ(p.advance(channel::key_waiting), next::more);
    EXPECT_EQ(p.held_us(), 3000);
    ASSERT_TRUE(p.grow(error)) << error;
    // Growing by nothing succeeds and leaves the player waiting where it was.
    EXPECT_EQ(p.advance(channel::key_waiting), next::more) << "nothing came yet";

    r.put(channel::key_waiting, {1});
    r.put(channel::step, {500});
    r.put_end(3, true);
    r.finish(1);
    fs::copy_file(written, shown, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(p.grow(error)) << error;
    // Counts the time the tape holds, not the time played: 3000 + 500, though the player has not
    // yet passed the step. Its place is kept too, so the next answer is the key poll and not the
    // move again.
    EXPECT_EQ(p.held_us(), 3500);
    EXPECT_EQ(p.advance(channel::key_waiting), next::answer);
    EXPECT_EQ(p.advance(channel::step), next::answer);
    EXPECT_EQ(p.advance(channel::clock_seconds), next::machine_end);

    machine::tape::recorder other;  // another game's tape in its place
    ASSERT_TRUE(other.start(shown.string(), start_seconds, error)) << error;
    // The start time is the same as before, but the first record differs from the one already
    // played, 11 in place of 10.
    other.put(channel::pointer, {11, 20});
    other.finish(1);
    EXPECT_FALSE(p.grow(error));
    EXPECT_EQ(error.rfind("the tape changed under its replay", 0), 0u) << error;
}

TEST(TapeParts, PrivateFilesOpenReadAndChangeAsTheGamesFilesDo) {
    using machine::file_mode;
    machine::tape::private_files files;
    // Tells the set that the game found no such file, so the read below fails until create_new
    // makes it.
    files.learn("table", false, "");
    EXPECT_FALSE(files.open("table", file_mode::read)) << "a file that is not there";
    const machine::file_handle made = files.open("table", file_mode::create_new);
    ASSERT_TRUE(made);
    files.write(made, "abc", 3);
    files.replace(made, "X", 1);
    files.close(made);
    EXPECT_FALSE(files.open("table", file_mode::create_new)) << "made new where it exists";
    // The handle is already closed, so these bytes must not reach the file; the read below still
    // finds three.
    files.write(made, "lost", 4);

    const machine::file_handle read = files.open("table", file_mode::read);
    ASSERT_TRUE(read);
    char bytes[8] = {};
    EXPECT_EQ(files.read(read, bytes, sizeof bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "Xbc") << "a replace keeps what lies beyond it";
    EXPECT_EQ(files.read(read, bytes, sizeof bytes), 0u);

    // Known to be absent and never created, so it does not appear among the files left, while the
    // table, absent at first too, does.
    files.learn("gone", false, "");
    const std::map<std::string, std::string> left = files.left();
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"table", "Xbc"}}));
}

}  // namespace
