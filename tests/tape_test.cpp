// The machine tape: records of a game replay it exactly; damaged tapes end with status 4.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "sim_run.h"
#include "machine/tape/format.h"

namespace {

namespace fs = std::filesystem;
using machine::tape::channel;
using machine::tape::record;

// Through the title and the choices (duration 1, difficulty 5) into play, shots at two places,
// the ship moved under the pointer, Escape, and a name typed into the table.
const std::string played_game =
    "start 2026-03-05 08:00:00\n"
    "100 key a\n200 key 1\n300 key 5\n400 press right\n500 press right\n"
    "600 move 100\n700 press left\n1000 move 500\n1200 press left\n3000 move 614\n"
    "3500 press left\n6000 key Esc\n30000 key x\n30100 key B\n30200 key Enter\n";
const std::vector<int> snap_ms = {50, 150, 450, 650, 1210, 2500, 5000, 29000};

using test::read_file;
using test::scratch;
using test::sim;
using test::sim_run;
using test::write_file;

std::string snap_args(const std::string& prefix) {
    std::string a;
    for (const int ms : snap_ms) a += " --snap " + std::to_string(ms) + ":" + prefix + std::to_string(ms) + ".png";
    return a;
}

// A recording of the played game in dir, as tape.ztape, with its trace and snapshots.
sim_run record_game(const fs::path& dir) {
    write_file(dir / "game.txt", played_game);
    return sim(dir, "--trace --record tape.ztape" + snap_args("rec-") + " game.txt");
}

TEST(Tape, AReplayGivesTheSameTraceEverySnapshotAndLeavesTheTableAlone) {
    const fs::path dir = scratch();
    const sim_run recorded = record_game(dir);
    ASSERT_EQ(recorded.status, 1) << recorded.err;
    ASSERT_NE(recorded.err.find("rank row="), std::string::npos) << "the game reached the table";
    const std::string table = read_file(dir / "zalke.dat");
    ASSERT_EQ(table.size(), 260u);

    // The player's table now differs from the one the tape carries: the replay must not see it.
    const std::string other_table(260, '\x7f');
    write_file(dir / "zalke.dat", other_table);
    const sim_run replayed = sim(dir, "--trace --replay tape.ztape" + snap_args("rep-"));
    EXPECT_EQ(replayed.status, 1);
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_EQ(read_file(dir / "zalke.dat"), other_table) << "watching never writes the table";
    for (const int ms : snap_ms) {
        const auto a = test::snapshot((dir / ("rec-" + std::to_string(ms) + ".png")).string());
        const auto b = test::snapshot((dir / ("rep-" + std::to_string(ms) + ".png")).string());
        EXPECT_EQ(a, b) << "snapshot at " << ms << " ms";
    }
}

TEST(Tape, AGameWithoutATableFileReplaysWithoutOne) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::string created = read_file(dir / "zalke.dat");
    fs::remove(dir / "zalke.dat");
    const sim_run recorded = sim(dir, "--trace --record second.ztape game.txt");
    fs::remove(dir / "zalke.dat");
    const sim_run replayed = sim(dir, "--trace --replay second.ztape");
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_FALSE(fs::exists(dir / "zalke.dat")) << "the replay created the table on disk";
}

// The offset just past the last zlib sync flush before the stream's end: where a recording
// killed during the last level would have stopped.
size_t last_flush(const std::string& tape) {
    const std::string marker("\x00\x00\xff\xff", 4);
    const size_t at = tape.rfind(marker);
    return at == std::string::npos ? 0 : at + marker.size();
}

std::string header_of(int format) {
    return "ZALKETAPE " + std::to_string(format) + "\nversion zalke 0.9\nstart 2026-01-01 12:00:00 UTC\n";
}

std::string packed(const std::vector<record>& records) {
    std::string body;
    for (const record& r : records) machine::tape::encode(r, body);
    // A stored zlib stream: header, one final stored block, the Adler-32 of the body.
    EXPECT_LE(body.size(), 0xFFFFu) << "more than one stored block holds";
    std::string z = "\x78\x01";
    z += '\x01';
    const auto n = uint16_t(body.size());
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z += body;
    uint32_t a = 1, b = 0;
    for (const unsigned char c : body) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    for (int k = 3; k >= 0; --k) z += char(adler >> (8 * k));
    return z;
}

// The tape's records with the answer before the end taken away, as another version would lack it.
std::vector<record> without_last_answer(const std::string& tape) {
    machine::tape::tape_contents t;
    EXPECT_FALSE(machine::tape::read_tape(tape, t).has_value());
    std::vector<record> records;
    size_t pos = 0;
    record r;
    while (machine::tape::decode(t.body, pos, r) == machine::tape::decoded::record) records.push_back(r);
    EXPECT_GE(records.size(), 2u);
    record& last = records[records.size() - 2];
    if (last.repeats > 1) --last.repeats;
    else records.erase(records.end() - 2);
    return records;
}

TEST(Tape, ABadTapeEndsTheReplayWithOneMessageAndStatusFour) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::string good = read_file(dir / "tape.ztape");
    const size_t body_at = good.find("UTC\n") + 4;
    std::string flipped = good;
    flipped[body_at + (good.size() - body_at) / 2] ^= 0x55;
    record key;
    key.what = channel::key_read;
    key.values = {'q', 16};
    record end;
    end.what = channel::end;
    struct row {
        const char* what;
        std::string tape;
        const char* message;
    };
    const std::vector<row> rows = {
        {"killed in play", good.substr(0, last_flush(good)), "stops at level 1, "},
        {"cut within its header", good.substr(0, 15), "its header is damaged"},
        {"cut within its body", good.substr(0, body_at + 40), "stops at level 0, "},
        {"a flipped byte", flipped, "corrupt"},
        {"a picture", "\x89PNG\r\n\x1a\n", "not a tape of this game"},
        {"empty", "", "not a tape of this game"},
        {"a newer format", header_of(2) + good.substr(body_at), "newer version"},
        {"another program's answers", header_of(1) + packed({key, end}),
         "asks for the display's opening where the tape holds a keystroke"},
        {"no end of the game", header_of(1) + packed({key}), "corrupt"},
        {"one answer fewer than the game asks", header_of(1) + packed(without_last_answer(good)),
         "the game asks for more than the tape holds, at level 1, 30."},
    };
    for (const row& r : rows) {
        write_file(dir / "bad.ztape", r.tape);
        const sim_run run = sim(dir, "--replay bad.ztape");
        EXPECT_EQ(run.status, 4) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.what << ": " << run.err;
        EXPECT_EQ(run.err.find("tape bad.ztape: "), 0u) << r.what << " names the tape: " << run.err;
    }
}

TEST(Tape, RecordsRoundTripAndFoldRuns) {
    record big;
    big.what = channel::clock_seconds;
    big.values = {INT64_MIN, 0, 0};
    record small;
    small.what = channel::mouse_position;
    small.values = {-1, 349, 3};
    small.repeats = 1000;
    record file;
    file.what = channel::file_contents;
    file.values = {1, 0, 0};
    file.text = "zalke.dat";
    file.bytes = std::string("\0\xff\x80", 3);
    std::string body;
    for (const record* r : {&big, &small, &file}) machine::tape::encode(*r, body);
    size_t pos = 0;
    for (const record* want : {&big, &small, &file}) {
        record got;
        ASSERT_EQ(machine::tape::decode(body, pos, got), machine::tape::decoded::record);
        EXPECT_TRUE(got.same_answer(*want));
        EXPECT_EQ(got.repeats, want->repeats);
    }
    record none;
    EXPECT_EQ(machine::tape::decode(body, pos, none), machine::tape::decoded::end);
    size_t cut = 0;
    EXPECT_EQ(machine::tape::decode(std::string_view(body).substr(0, 5), cut, none),
              machine::tape::decoded::incomplete);
    size_t bad = 0;
    EXPECT_EQ(machine::tape::decode("\x7f", bad, none), machine::tape::decoded::malformed)
        << "a channel past the last";
}

TEST(Tape, StartTimesAreWrittenAsTheirUtcMoment) {
    struct row {
        int64_t seconds;
        const char* text;
    };
    for (const row& r : {row{0, "1970-01-01 00:00:00 UTC"}, row{1767268800, "2026-01-01 12:00:00 UTC"},
                         row{951782400 + 86399, "2000-02-29 23:59:59 UTC"},
                         row{-1, "1969-12-31 23:59:59 UTC"}})
        EXPECT_EQ(machine::tape::utc_text(r.seconds), r.text);
}

}  // namespace
