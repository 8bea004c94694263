// A live game's rules in-process: the pace and the clock of tapes made here, piece by piece, on a
// virtual clock; the pieces' offsets, tokens and quiet games of live_games.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "hall/live.h"
#include "machine/tape/format.h"

namespace {

using machine::tape::channel;
using machine::tape::record;

// Builds small tapes in memory, hands them over in pieces with made-up arrival times, and checks
// whether the seal holds or which reason broke it. Records are encoded and compressed by
// tape_maker, then read by a pace_reader that compares the game's own time with the arrival times
// and the hall's clock. The last test drives live_games through opening, uploading by offset and
// sweeping. Every time is passed in as an argument, so no test waits.
constexpr int64_t hall_clock = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
constexpr int64_t second = 1'000'000;

// Each step record moves the game's time on by this many microseconds; the clock and date records
// are readings made at the time reached so far.
record note(int64_t us) { return {channel::step, {us, 0, 0}, {}, {}, 1}; }
record clock_at(int64_t seconds) { return {channel::clock_seconds, {seconds, 0, 0}, {}, {}, 1}; }
record date(int64_t y, int64_t m, int64_t d) { return {channel::clock_date, {y, m, d}, {}, {}, 1}; }

// A tape's pieces as a live recorder makes them: the header first, the stream flushed at each
// piece's end.
class tape_maker {
public:
    // One compressed stream runs through all the pieces, so they must be read in order and by the
    // same reader.
    tape_maker() { deflateInit(&z_, 9); }
    ~tape_maker() { deflateEnd(&z_); }

    std::string piece(const std::vector<record>& records) {
        std::string body;
        for (const record& r : records) machine::tape::encode(r, body);
        // The header is plain text before the compressed data and belongs to the first piece
        // alone.
        std::string out = first_ ? "ZALKETAPE 1\nversion zalke test\nstart 2027-01-15 08:00:00 UTC\n" : "";
        first_ = false;
        z_.next_in = reinterpret_cast<Bytef*>(body.data());
        z_.avail_in = uInt(body.size());
        unsigned char chunk[4096];
        do {
            z_.next_out = chunk;
            z_.avail_out = sizeof chunk;
            // A sync flush pushes out everything given so far without ending the stream, so a
            // reader can decode each piece as it arrives.
            deflate(&z_, Z_SYNC_FLUSH);
            out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z_.avail_out);
        } while (z_.avail_out == 0);
        // Output space left over means that the flush is complete; a completely filled chunk may
        // have more behind it.
        return out;
    }

private:
    // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own.
    z_stream z_{};
    bool first_ = true;
};

struct arrival {
    std::vector<record> records;
    int64_t at_us;  // since the opening
};

struct pace_case {
    const char* what;
    std::vector<arrival> pieces;
    const char* broken;  // what the seal was lost to; empty when it holds
};

// A game's first second, its clock read at the hall's time, then a piece every two seconds.
std::vector<arrival> honest() {
    // Each piece adds two seconds of game time and arrives shortly after they have passed: 2, 4
    // and 6 seconds of game at 2.05, 4.08 and 6.01 seconds. The clock readings fall at game
    // seconds 1 and 3.
    return {{{note(second), clock_at(hall_clock + 1), date(2027, 1, 15), note(second)}, 2 * second + 50'000},
            {{note(second), clock_at(hall_clock + 3), note(second)}, 4 * second + 80'000},
            {{note(second), note(second)}, 6 * second + 10'000}};
}

TEST(pace, the_seal_holds_only_for_a_game_at_the_pace_of_real_time_on_the_halls_clock) {
    // In the second case the readings fall at 1.99 and 2.98 game seconds and say 1 and 3, so a
    // reading just over the turn is accepted. The failing cases miss by far more: four seconds of
    // game sent after 0.1 seconds, two seconds of game arriving at 14, or a clock at 4 after two
    // seconds.
    const std::vector<pace_case> cases = {
        {"a game at its pace, read the hall's clock", honest(), ""},
        {"clocks read just before and just after a second's turn, a step past their notes",
         {{{note(1'990'000), clock_at(hall_clock + 1), note(990'000), clock_at(hall_clock + 3)}, 3 * second}}, ""},
        {"a game sent at once",
         {{{note(second), clock_at(hall_clock + 1), note(second), note(second), note(second)}, 100'000}},
         "ran ahead of the real time"},
        {"a piece far behind its game",
         {{{note(second), clock_at(hall_clock + 1)}, second}, {{note(second)}, 14 * second}}, "behind its game"},
        {"a start an hour before the hall's", {{{note(second), clock_at(hall_clock - 3599)}, 2 * second}},
         "its clock was not the hall's"},
        {"a clock that skips ahead of the game's time",
         {{{note(second), clock_at(hall_clock + 1), note(second), clock_at(hall_clock + 4)}, 2 * second}},
         "its clock was not the hall's"},
        {"a date of the player's zone, not UTC",
         {{{note(second), clock_at(hall_clock + 1), date(2027, 1, 14)}, 2 * second}}, "its date was not the hall's"},
    };
    for (const pace_case& c : cases) {
        tape_maker maker;
        // The reader starts from the hall's time at the opening, and each case gets a new one, as
        // a broken seal must not carry over.
        hall::pace_reader pace(hall_clock);
        for (const arrival& a : c.pieces) pace.piece(maker.piece(a.records), a.at_us);
        if (*c.broken == '\0')
            EXPECT_TRUE(pace.sealed()) << c.what << ": " << pace.broken();
        else
            EXPECT_NE(pace.broken().find(c.broken), std::string::npos) << c.what << ": " << pace.broken();
    }
}

TEST(pace, a_piece_cut_anywhere_reads_as_the_whole) {
    tape_maker maker;
    std::string whole;
    for (const arrival& a : honest()) whole += maker.piece(a.records);
    // Starts at 1 so that both parts hold something. The cuts fall inside the header as well as
    // inside the compressed data.
    for (size_t cut = 1; cut < whole.size(); cut += 7) {
        hall::pace_reader pace(hall_clock);
        // The whole game lasts six seconds, so the first part cannot be ahead at second 6, and the
        // rest is only one second late at 7.
        pace.piece(std::string_view(whole).substr(0, cut), 6 * second);
        pace.piece(std::string_view(whole).substr(cut), 7 * second);
        EXPECT_TRUE(pace.sealed()) << "cut at " << cut << ": " << pace.broken();
        EXPECT_EQ(pace.game_us(), 6 * second) << "cut at " << cut;
    }
}

TEST(live_games, pieces_by_offset_a_token_and_a_quiet_game) {
    using steady = std::chrono::steady_clock;
    hall::live_limits limits;
    // Short enough for the two sweeps below to fall on either side of it.
    limits.quiet_seconds = 5;
    hall::live_games games(limits);
    const steady::time_point t0{};
    const auto opened = games.open("127.0.0.1", hall_clock, std::nullopt, t0);
    ASSERT_EQ(opened.status, 201u);
    const std::string id = opened.body["id"], token = opened.body["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(games.put(id, token, 0, "ZALKE", false, t0).status, 200u);
    // The offset is right and the token has the right length, so only its value can be the cause
    // of the refusal.
    EXPECT_EQ(games.put(id, std::string(token.size(), '0'), 5, "x", false, t0).status, 403u);
    // Five bytes are stored, so a piece at offset 9 would leave a hole; the answer names the
    // offset to continue from.
    const auto gap = games.put(id, token, 9, "x", false, t0);
    EXPECT_EQ(gap.status, 409u);
    EXPECT_EQ(gap.body["offset"], 5);
    // An overlapping piece is accepted when the shared bytes agree: bytes 2 to 4 repeat the stored
    // LKE, and the other four bring the offset to 9.
    EXPECT_EQ(games.put(id, token, 2, "LKETAPE", false, t0).body["offset"], 9);
    // The same overlap with a different fifth byte is a conflict, so stored bytes cannot be
    // rewritten.
    EXPECT_EQ(games.put(id, token, 0, "ZALKX", false, t0).status, 409u);
    EXPECT_EQ(games.open("127.0.0.1", hall_clock, std::nullopt, t0).status, 201u);
    // Two games are already open from this address, so a third is refused.
    EXPECT_EQ(games.open("127.0.0.1", hall_clock, std::nullopt, t0).status, 429u);
    EXPECT_TRUE(games.sweep(t0 + std::chrono::seconds(4)).empty());
    // Both games were last heard from at t0, so at 6 seconds they have passed the limit of 5.
    EXPECT_EQ(games.sweep(t0 + std::chrono::seconds(6)).size(), 2u);
    const auto late = games.put(id, token, 9, "x", false, t0 + std::chrono::seconds(6));
    EXPECT_EQ(late.status, 410u);
    EXPECT_EQ(late.body["state"], "abandoned");
    // The swept games no longer count against the address, so it can open one again.
    EXPECT_EQ(games.open("127.0.0.1", hall_clock, std::nullopt, t0).status, 201u);
}

}  // namespace
