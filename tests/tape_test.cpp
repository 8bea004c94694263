// The machine tape: records of a game replay it exactly; damaged tapes end with status 4.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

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
// The instants fall between the script's events, for example 450 between the presses at 400 and
// 500, so each picture shows a settled stage of the run.
const std::vector<int> snap_ms = {50, 150, 450, 650, 1210, 2500, 5000, 29000};

using test::read_file;
using test::scratch;
using test::sim;
using test::sim_run;
using test::write_file;

// Each instant becomes an option with a leading space, such as " --snap 50:rec-50.png", so the
// result can be appended straight to other options. Recording and replay differ in the prefix
// alone, which lets the test pair their pictures by time.
std::string snap_args(const std::string& prefix) {
    std::string a;
    for (const int ms : snap_ms) a += " --snap " + std::to_string(ms) + ":" + prefix + std::to_string(ms) + ".png";
    return a;
}

// A recording of the played game in dir, as tape.ztape, with its trace and snapshots.
sim_run record_game(const fs::path& dir) {
    // The script stays in the directory, and later tests record from game.txt again without
    // writing it themselves.
    write_file(dir / "game.txt", played_game);
    return sim(dir, "--trace --record tape.ztape" + snap_args("rec-") + " game.txt");
}

// The game is recorded once, then replayed with a different table in place. Equal traces and equal
// pictures at the same instants show that the replay takes its answers from the tape, not from the
// directory.
TEST(Tape, AReplayGivesTheSameTraceEverySnapshotAndLeavesTheTableAlone) {
    const fs::path dir = scratch();
    const sim_run recorded = record_game(dir);
    ASSERT_EQ(recorded.status, 1) << recorded.err;
    ASSERT_NE(recorded.err.find("rank row="), std::string::npos) << "the game reached the table";
    const std::string table = read_file(dir / "zalke.dat");
    // 260 bytes are ten records of 26 bytes each.
    ASSERT_EQ(table.size(), 260u);

    // The player's table now differs from the one the tape carries: the replay must not see it.
    const std::string other_table(260, '\x7f');
    write_file(dir / "zalke.dat", other_table);
    const sim_run replayed = sim(dir, "--trace --replay tape.ztape" + snap_args("rep-"));
    EXPECT_EQ(replayed.status, 1);
    // The trace arrives on standard error, so this one comparison covers the whole sequence of
    // events.
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_EQ(read_file(dir / "zalke.dat"), other_table) << "watching never writes the table";
    for (const int ms : snap_ms) {
        const auto a = test::snapshot((dir / ("rec-" + std::to_string(ms) + ".png")).string());
        const auto b = test::snapshot((dir / ("rep-" + std::to_string(ms) + ".png")).string());
        EXPECT_EQ(a, b) << "snapshot at " << ms << " ms";
    }
}

// The first recording serves to write the script, and it leaves a table behind. That table has to
// go before the second recording, which must start without one.
TEST(Tape, AGameWithoutATableFileReplaysWithoutOne) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::string created = read_file(dir / "zalke.dat");
    fs::remove(dir / "zalke.dat");
    const sim_run recorded = sim(dir, "--trace --record second.ztape game.txt");
    // The recording has just created a table of its own. Removing it means that a file found after
    // the replay can only come from the replay.
    fs::remove(dir / "zalke.dat");
    const sim_run replayed = sim(dir, "--trace --replay second.ztape");
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_FALSE(fs::exists(dir / "zalke.dat")) << "the replay created the table on disk";
}

// The offset just past the last zlib sync flush before the stream's end: where a recording
// killed during the last level would have stopped.
size_t last_flush(const std::string& tape) {
    // The length is given because the marker starts with zero bytes; built from the bare literal,
    // the string would end at the first of them and be empty. A zlib sync flush ends in an empty
    // stored block, whose length and complement are these four bytes.
    const std::string marker("\x00\x00\xff\xff", 4);
    const size_t at = tape.rfind(marker);
    // Without a marker the result is 0, so a caller that cuts there gets an empty string.
    return at == std::string::npos ? 0 : at + marker.size();
}

// The three header lines are plain text and end in "UTC\n"; the compressed body starts right
// after. Tests join this header to a body of their own, or to one cut out of a recorded tape.
std::string header_of(int format) {
    return "ZALKETAPE " + std::to_string(format) + "\nversion zalke 0.9\nstart 2026-01-01 12:00:00 UTC\n";
}

// Wrapping the records in a well-formed stream lets a test reach the checks on the records
// themselves, since neither the header nor the compression gives cause for refusal.
std::string packed(const std::vector<record>& records) {
    std::string body;
    for (const record& r : records) machine::tape::encode(r, body);
    // A stored zlib stream: header, stored blocks, the Adler-32 of the body.
    std::string z = "\x78\x01";
    // A stored block's length has 16 bits, hence steps of 0xFFFF. The test for at == 0 gives an
    // empty body its one, empty block. A body of 70000 bytes makes two blocks: 65535 bytes, then
    // 4465.
    for (size_t at = 0; at == 0 || at < body.size(); at += 0xFFFF) {
        const std::string block = body.substr(at, 0xFFFF);
        // The lowest bit marks the last block and the zero bits above it mean "stored". With 70000
        // bytes, the first pass has 65535 < 70000 and writes 0, the second has 131070 >= 70000 and
        // writes 1.
        z += char(at + 0xFFFF >= body.size() ? 1 : 0);
        // The length goes out low byte first, followed by its complement in the same order. For
        // 4465, which is 0x1171, the four bytes are 71 11 8E EE.
        const auto n = uint16_t(block.size());
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z += block;
    }
    // The sum a starts at 1 and b adds up the successive values of a, both modulo 65521. A body of
    // the single byte 5 gives a = 6 and b = 6, so the checksum is 0x00060006.
    uint32_t a = 1, b = 0;
    // Bytes have to be taken as unsigned; with a signed char, values from 0x80 up would enter the
    // sum as negative numbers.
    for (const unsigned char c : body) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    // The checksum is written high byte first, the opposite of the block lengths above.
    for (int k = 3; k >= 0; --k) z += char(adler >> (8 * k));
    return z;
}

// An empty result from read_tape means success, as it returns a value only for a refusal. The
// decoding loop then stops at whatever is not a whole record, be it the end, a cut or a malformed
// one.
std::vector<record> records_of(const std::string& tape) {
    machine::tape::tape_contents t;
    EXPECT_FALSE(machine::tape::read_tape(tape, t).has_value());
    std::vector<record> records;
    size_t pos = 0;
    record r;
    while (machine::tape::decode(t.body, pos, r) == machine::tape::decoded::record) records.push_back(r);
    return records;
}

// The tape's records with the answer before the end taken away, as another version would lack it.
std::vector<record> without_last_answer(const std::string& tape) {
    std::vector<record> records = records_of(tape);
    EXPECT_GE(records.size(), 2u);
    // The final record is the end of the game, so the last answer is the one before it.
    record& last = records[records.size() - 2];
    // A fold stands for several equal answers, so taking one away lowers its count: 3 repeats
    // become 2. A record that stands for a single answer is removed whole.
    if (last.repeats > 1) --last.repeats;
    else records.erase(records.end() - 2);
    return records;
}

TEST(Tape, ABadTapeEndsTheReplayWithOneMessageAndStatusFour) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::string good = read_file(dir / "tape.ztape");
    // The four added bytes step over "UTC\n" itself, so body_at is the first byte of the
    // compressed stream.
    const size_t body_at = good.find("UTC\n") + 4;
    std::string flipped = good;
    // The byte lies halfway through the compressed body, and the header stays intact. Exclusive-or
    // with a nonzero value changes it whatever it was.
    flipped[body_at + (good.size() - body_at) / 2] ^= 0x55;
    // These two records make tapes that can be read but do not fit the game. Its first question is
    // for the display's opening, and the tape offers a keystroke there; without the end record,
    // the same tape counts as corrupt.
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
    // Each row spoils one thing and leaves the rest whole, so that the expected message can have
    // one cause. The newer format, for instance, keeps the recorded body, and only its header can
    // be refused. Cutting at 15 bytes leaves the 12 bytes of a first line like "ZALKETAPE 1" and
    // breaks off inside the second.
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
        // Position 0 is required, not mere presence, so the tape's name must open the output and
        // nothing may be printed before it.
        EXPECT_EQ(run.err.find("tape bad.ztape: "), 0u) << r.what << " names the tape: " << run.err;
    }
}

// Three records are encoded one after another into a single body and decoded in the same order.
// Their values are chosen at the edges: the least 64-bit number, a negative coordinate, a run of
// 1000, and file bytes that include zero.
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
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    file.bytes = std::string("\0\xff\x80", 3);
    std::string body;
    for (const record* r : {&big, &small, &file}) machine::tape::encode(*r, body);
    // The position is carried from one decode to the next, so a record that consumed too many or
    // too few bytes would spoil the ones after it.
    size_t pos = 0;
    for (const record* want : {&big, &small, &file}) {
        record got;
        ASSERT_EQ(machine::tape::decode(body, pos, got), machine::tape::decoded::record);
        EXPECT_TRUE(got.same_answer(*want));
        EXPECT_EQ(got.repeats, want->repeats);
    }
    record none;
    // This end means that the bytes are used up exactly at a record's border; it is not a record
    // of channel::end.
    EXPECT_EQ(machine::tape::decode(body, pos, none), machine::tape::decoded::end);
    size_t cut = 0;
    // Five bytes break off inside the first record, which must be told apart both from a clean end
    // and from a malformed record.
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
    // The last second of 29 February 2000 tests the leap day of a year divisible by 400: 951782400
    // is that day's midnight and 86399 its last second. The -1 needs division that rounds down, as
    // rounding towards zero would land on the first day of 1970.
    for (const row& r : {row{0, "1970-01-01 00:00:00 UTC"}, row{1767268800, "2026-01-01 12:00:00 UTC"},
                         row{951782400 + 86399, "2000-02-29 23:59:59 UTC"},
                         row{-1, "1969-12-31 23:59:59 UTC"}})
        EXPECT_EQ(machine::tape::utc_text(r.seconds), r.text);
}

// One record stands for that many equal answers, so a huge count takes no more than a few bytes of
// tape. The value fills the first of the three places.
record folded(channel c, uint64_t repeats, int64_t value = 0) {
    record r;
    r.what = c;
    r.values = {value, 0, 0};
    r.repeats = repeats;
    return r;
}

// Tapes that would never end, or whose time overflows, are refused as they are read: folds past
// what a game asks, answers without time passing, time notes at the ends of their range.
TEST(Tape, ATapeThatWouldNeverEndIsRefused) {
    const fs::path dir = scratch();
    // A count of this size has to be refused from the number itself, since answering it one by one
    // would not finish.
    const uint64_t endless = (uint64_t(1) << 62) + 1;
    const int64_t most = INT64_MAX;
    record end;
    end.what = channel::end;
    end.values = {1, 0, 0};
    struct row {
        std::string what;
        std::vector<record> records;
        const char* message;
    };
    std::vector<row> rows;
    // Going by channel_count brings a channel added later into the test without a change here.
    for (int c = 0; c < machine::tape::channel_count; ++c) {
        const auto ch = channel(c);
        // Time notes get the value 1 so that time moves on with every repeat, which leaves the
        // count as the ground for refusal.
        rows.push_back({std::string("an endless fold of ") + machine::tape::shape_of(ch).name,
                        {folded(ch, endless, machine::tape::is_time_note(ch) ? 1 : 0), end},
                        "more often than a game asks"});
    }
    std::vector<record> alternating;
    // Each record has a count of 1, so no single fold is too long; it is the run of 70000 answers
    // without a time note that must be refused. The next line sets every second value to 1, so
    // neighbours differ as they would in a tape that folds equal answers.
    for (int i = 0; i < 70000; ++i) alternating.push_back(folded(channel::pointer, 1, 0));
    for (size_t i = 0; i < alternating.size(); i += 2) alternating[i].values[0] = 1;
    alternating.push_back(end);
    rows.push_back({"pointer moves without end and no time passing", alternating,
                    "more answers with no time passing than a game asks"});
    // Added as signed 64-bit numbers, the two waits would overflow. The expected message is that
    // of a game too long, so the sum must not be allowed to wrap into a negative time.
    rows.push_back({"an idle wait of the longest time, twice",
                    {folded(channel::idle, 1, most), folded(channel::idle, 1, most), end},
                    "runs past the longest game the rules allow"});
    // The count of 60000 is within what is accepted, as the message expected is about length. It
    // is the product, 6,000,000,000,000 in the tape's time units, that goes too far.
    rows.push_back({"steps past the longest game",
                    {folded(channel::step, 60000, 100'000'000), end},
                    "runs past the longest game the rules allow"});
    rows.push_back({"a hold that runs backwards",
                    {folded(channel::hold, 1, INT64_MIN), end}, "a time note runs backwards"});
    for (const row& r : rows) {
        write_file(dir / "endless.ztape", header_of(1) + packed(r.records));
        const sim_run run = sim(dir, "--replay endless.ztape");
        EXPECT_EQ(run.status, 4) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.what << ": " << run.err;
        // The word "corrupt" straight after the name shows that the tape was refused as such, not
        // through a game that ran and then disagreed with it.
        EXPECT_EQ(run.err.find("tape endless.ztape: corrupt: "), 0u) << r.what << ": " << run.err;
    }
}

// The status a replay ends with is its game's: 1 when it ends, whatever its tape's end record
// says; 4 when the game ends otherwise than the tape says it did.
TEST(Tape, AReplayEndsWithItsGamesStatusNeverTheTapes) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::vector<record> whole = records_of(read_file(dir / "tape.ztape"));
    // The rows below replace the last record, which is right only if that record is the end.
    ASSERT_EQ(whole.back().what, channel::end);
    struct row {
        const char* what;
        bool cut;  // the end comes in the middle of the game
        int64_t status, by_machine;
        int expected;
    };
    // The pair is the status and whether the machine ended the run. A whole game ends with 1, so
    // an end that says 0 disagrees and gives 4. In the cut rows the machine's end stops the game
    // in play, and the result is 1 whichever status the record holds.
    for (const row& r : {row{"the game's end as recorded", false, 1, 0, 1},
                         row{"an end saying 0", false, 0, 0, 4},
                         row{"an end saying 2", false, 2, 0, 4},
                         row{"an end saying 5", false, 5, 0, 4},
                         row{"a machine's end where the game ended", false, 1, 1, 4},
                         row{"a machine's end saying 0 in play", true, 0, 1, 1},
                         row{"a machine's end saying 2 in play", true, 2, 1, 1},
                         row{"a machine's end saying 5 in play", true, 5, 1, 1}}) {
        std::vector<record> records = whole;
        // Half of the records stop well before the game's own end; the end record is then
        // appended, where the uncut rows overwrite the one already there.
        if (r.cut) records.resize(records.size() / 2);
        record end;
        end.what = channel::end;
        end.values = {r.status, r.by_machine, 0};
        if (r.cut) records.push_back(end);
        else records.back() = end;
        write_file(dir / "ending.ztape", header_of(1) + packed(records));
        const sim_run run = sim(dir, "--replay ending.ztape");
        EXPECT_EQ(run.status, r.expected) << r.what << ": " << run.err;
        if (r.expected == 4) {
            EXPECT_NE(run.err.find("tape ending.ztape: the game ended "), std::string::npos)
                << r.what << ": " << run.err;
        }
    }
}

// What a tape says comes out as text: its version, a file's name and the display's reason never
// reach a terminal as control characters.
TEST(Tape, TextFromATapeIsShownEscaped) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    const std::string good = read_file(dir / "tape.ztape");
    // The text mixes a title sequence, a bell, a clear screen and a colour change. Its last byte,
    // 0x9B, is a control character above 0x7F, which a check for values below 0x20 alone would let
    // through.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\x9b";
    const std::string header =
        "ZALKETAPE 1\nversion " + hostile + "\nstart 2026-01-01 12:00:00 UTC\n";

    std::vector<record> renamed = records_of(good);
    // With its name replaced in the records, the file the game asks for no longer matches, and the
    // message has to quote the name on the tape.
    for (record& r : renamed)
        if (r.what == channel::file_contents) r.text = hostile;
    record closed;
    closed.what = channel::display_open;
    closed.text = hostile;
    record end;
    end.what = channel::end;
    end.values = {1, 0, 0};
    struct row {
        const char* what;
        std::string tape;
        std::string shown;
    };
    // The doubled backslashes make this the visible text: a backslash, an x and two capital
    // hexadecimal digits for each control byte, with printable characters left as they are.
    const std::string escaped = "\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mred\\x9B";
    // The version appears in the message about a tape that disagrees with the game, so that row
    // uses a tape lacking its last answer to bring the message about.
    for (const row& r : {row{"the version", header + packed(without_last_answer(good)), "made by " + escaped},
                         row{"a file's name", header_of(1) + packed(renamed), "tape holds " + escaped},
                         row{"the display's reason", header_of(1) + packed({closed, end}), escaped}}) {
        write_file(dir / "text.ztape", r.tape);
        const sim_run run = sim(dir, "--replay text.ztape");
        // Both streams are joined because the text must be harmless on whichever of them it
        // appears.
        const std::string shown = run.err + read_file(dir / "stdout.txt");
        EXPECT_NE(shown.find(r.shown), std::string::npos) << r.what << ": " << shown;
        for (const char c : shown)
            EXPECT_TRUE(c == '\n' || (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7f))
                << r.what << " shows byte " << int(uint8_t(c)) << ": " << shown;
    }
}

// A tape is read up to its limit and no further, whatever the file is; a pipe is a tape too.
TEST(Tape, ATapeIsReadNoFurtherThanItsLimit) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    {
        // The inner block closes the stream before the resize, so the header has reached the file
        // by then and no late write follows.
        std::ofstream big(dir / "big.ztape", std::ios::binary);
        big << header_of(1);
    }
    // Growing the file fills it with zero bytes after the header, without the test having to write
    // a gigabyte.
    fs::resize_file(dir / "big.ztape", uintmax_t(1) << 30);
    {
        std::ofstream over(dir / "over.ztape", std::ios::binary);
        over << header_of(1);
    }
    // One byte over is the smallest size to be refused, which pins the limit exactly.
    fs::resize_file(dir / "over.ztape", machine::tape::max_tape_bytes + 1);
    struct row {
        const char* what;
        std::string args;
        int status;
        const char* message;
    };
    // A device and a pipe have no size that could be asked beforehand, so these rows pass only if
    // the limit is applied to the bytes as they are read.
    for (const row& r : {row{"/dev/zero", "--replay /dev/zero", 4, "larger than 16 MiB"},
                         row{"a 1 GiB file", "--replay big.ztape", 4, "larger than 16 MiB"},
                         row{"a byte past the limit", "--replay over.ztape", 4, "larger than 16 MiB"},
                         row{"a directory", "--replay .", 4, "cannot be read"},
                         row{"an endless pipe", "--replay /dev/stdin < /dev/zero", 4, "larger than 16 MiB"}}) {
        const sim_run run = sim(dir, r.args);
        EXPECT_EQ(run.status, r.status) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.what << ": " << run.err;
    }
    // The command is put together here because the simulator has to stand at the end of a
    // pipeline, whose exit status is that of its last command.
    const std::string cmd = "cd '" + dir.string() + "' && cat tape.ztape | " + ZALKE_SIM +
                            " --replay /dev/stdin >stdout.txt 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a tape through a pipe: " << read_file(dir / "stderr.txt");
}

// A tape carries the table's first 260 bytes as the game read them, never what follows, and its
// replay is the recorded game.
TEST(Tape, ATapeCarriesOnlyWhatTheGameReadsOfTheTable) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    // The table is saved now because the next recording changes the file, and the tape must be
    // compared with what the game found at its start.
    const std::string table = read_file(dir / "zalke.dat");
    ASSERT_EQ(table.size(), 260u);
    const std::string tail(84 * 1024, 'T');
    write_file(dir / "zalke.dat", table + tail);
    const sim_run recorded = sim(dir, "--trace --record tail.ztape game.txt");
    ASSERT_EQ(recorded.status, 1) << recorded.err;
    EXPECT_EQ(read_file(dir / "zalke.dat").substr(260), tail) << "the table's tail is kept";
    size_t carried = 0;
    for (const record& r : records_of(read_file(dir / "tail.ztape")))
        if (r.what == channel::file_contents) {
            EXPECT_EQ(r.bytes, table) << "the tape carries the table as the game read it";
            ++carried;
        }
    // Exactly one record is expected, so the loop above cannot pass by finding nothing to compare.
    EXPECT_EQ(carried, 1u);
    const sim_run replayed = sim(dir, "--trace --replay tail.ztape");
    EXPECT_EQ(replayed.status, 1) << replayed.err;
    EXPECT_EQ(replayed.err, recorded.err);
}

// No output of a run is written over a file the run reads, the table, the tape or the script,
// whatever name or link it is given; and a tape is never written over a file that is not one.
TEST(Tape, NoOutputIsWrittenOverAnInput) {
    const fs::path dir = scratch();
    ASSERT_EQ(record_game(dir).status, 1);
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "named");
    // A tape under the table's name lets one file be both the tape replayed and the file zalke.dat
    // of the replay's directory.
    fs::copy_file(dir / "tape.ztape", dir / "named" / "zalke.dat");
    write_file(dir / "notes.txt", "not a tape\n");
    // The file has to exist before the loops below, as a hard link needs a target; its text is
    // written anew for every row.
    write_file(dir / "self.txt", "");
    struct input {
        const char* what;
        std::string file;
        std::string said;
    };
    const input inputs[] = {{"the table", "zalke.dat", "is the top-ten table, zalke.dat: "},
                            {"the tape", "tape.ztape", "is the tape replayed, tape.ztape: "},
                            {"the script", "game.txt", "is the script, game.txt: "},
                            {"the script itself", "self.txt", "is the script, self.txt: "}};
    // Each names the input another way: as given, by another path, a symbolic or a hard link.
    enum class link { none, symbolic, hard };
    struct form {
        const char* what;
        std::string prefix;
        link made;
    };
    const form forms[] = {{"", "", link::none},
                          {"another path to ", "sub/../", link::none},
                          {"a symbolic link to ", "soft-", link::symbolic},
                          {"a hard link to ", "hard-", link::hard}};
    const auto make = [&](link made, const fs::path& target, const fs::path& name) {
        // A symbolic link is resolved from the directory it lies in, so the target is made
        // relative to that: from soft-dir-zalke.dat it reads "../zalke.dat".
        if (made == link::symbolic) fs::create_symlink(fs::relative(target, name.parent_path()), name);
        if (made == link::hard) fs::create_hard_link(target, name);
    };
    struct row {
        std::string what, args, said;
        std::string script;  // what the script self.txt says, for the rows that run it
    };
    std::vector<row> rows;
    const auto add = [&](std::string what, std::string args, std::string said, std::string script = "") {
        rows.push_back({std::move(what), std::move(args), std::move(said), std::move(script)});
    };
    for (const input& in : inputs)
        for (const form& f : forms) {
            const std::string name = f.prefix + in.file;
            make(f.made, dir / in.file, dir / name);
            const std::string what = f.what + std::string(in.what);
            // The running script can name itself only through a snapshot line of its own, so this
            // input gets that one row and skips the options.
            if (in.file == "self.txt") {
                add(what + " as its snapshot", "self.txt", in.said, "50 snap " + name + "\n");
                continue;
            }
            if (in.file == "zalke.dat")
                add(what + " as a script's snapshot", "self.txt", in.said, "50 snap " + name + "\n");
            // The tape is an input only while it is being replayed, so its rows replay it, and the
            // row for recording is left out.
            const bool replayed = in.file == "tape.ztape";
            const std::string run = replayed ? " --replay tape.ztape" : " game.txt";
            if (!replayed) add(what + " as the tape", "--record " + name + run, in.said);
            add(what + " as the GIF", "--gif " + name + run, in.said);
            add(what + " as a snapshot", "--snap 100:" + name + run, in.said);
            add(what + " as the last snapshot", "--snap-end " + name + run, in.said);
            // The replay's file is called zalke.dat, so the rows that follow concern the table and
            // the tape, not the script.
            if (in.file == "game.txt") continue;
            // The replay's file zalke.dat in a directory: the input by that name there.
            const std::string files = f.made == link::none ? f.prefix + "named" : f.prefix + "dir-" + in.file;
            // For a link, a directory of its own is made that holds a zalke.dat linked to the
            // input, so the directory's name looks harmless and the file inside is the input.
            if (f.made != link::none) {
                fs::create_directory(dir / files);
                make(f.made, dir / in.file, dir / files / "zalke.dat");
            }
            // Unlinked, the table is reached by giving the test's own directory, "." or
            // "sub/../.", as the place for the replay's files.
            if (in.file == "zalke.dat")
                add(what + " as the replay's file",
                                "--replay tape.ztape --replay-files " + (f.made == link::none ? f.prefix + "." : files),
                                in.said);
            else
                add(what + " as the replay's file",
                                std::string("--replay ") + (f.made == link::none ? "named/zalke.dat" : "tape.ztape") +
                                    " --replay-files " + files,
                                f.made == link::none ? "is the tape replayed, named/zalke.dat: " : in.said);
        }
    add("the table by its full path", "--record " + (dir / "zalke.dat").string() + " game.txt",
                    "is the top-ten table");
    add("a file that is no tape", "--record notes.txt game.txt", "other than a tape");

    // The script self.txt is left out because every row rewrites it; the loop compares it
    // separately with the row's text.
    const auto contents = [&] {
        std::map<std::string, std::string> all;
        for (const char* name : {"zalke.dat", "tape.ztape", "game.txt", "notes.txt", "named/zalke.dat"})
            all[name] = read_file(dir / name);
        return all;
    };
    for (const row& r : rows) {
        // The script is written before the contents are taken, so that any later difference comes
        // from the run.
        write_file(dir / "self.txt", r.script);
        const auto before = contents();
        const sim_run run = sim(dir, r.args);
        EXPECT_EQ(run.status, 2) << r.what << ": " << run.err;
        EXPECT_EQ(run.err.rfind("zalke-sim: ", 0), 0u) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << r.what << ": " << run.err;
        // One newline means one line of message, with no trace or second complaint after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << r.what << ": " << run.err;
        EXPECT_EQ(contents(), before) << r.what;
        EXPECT_EQ(read_file(dir / "self.txt"), r.script) << r.what;
    }

    // With no table yet, its name is still the table's.
    fs::remove(dir / "zalke.dat");
    // There is no file to compare by identity here, so the refusal has to come from the path
    // alone.
    EXPECT_EQ(sim(dir, "--record ./zalke.dat game.txt").status, 2);
    EXPECT_FALSE(fs::exists(dir / "zalke.dat"));
    // A tape, or an empty file, may be recorded over.
    write_file(dir / "empty.ztape", "");
    for (const char* name : {"tape.ztape", "empty.ztape"}) {
        EXPECT_EQ(sim(dir, std::string("--record ") + name + " game.txt").status, 1) << name;
        // Replaying at once shows that the file written over is a whole tape, with nothing left of
        // the old one.
        EXPECT_EQ(sim(dir, std::string("--replay ") + name).status, 1) << name;
    }
}

// A script long enough that its trace fills a small pipe many times over: levels of shots, each
// bonus screen passed with the right button.
std::string long_game() {
    std::string script = "100 key a\n200 key 1\n300 key 5\n400 press right\n500 press right\n";
    // The times stay in ascending order: at 1000 the ship moves to 400, the shot follows at 1025
    // and the right button at 1030, before the next round at 1050.
    for (int t = 600; t < 300'000; t += 50) {
        script += std::to_string(t) + " move " + std::to_string(t % 600) + "\n" +
                  std::to_string(t + 25) + " press left\n";
        if (t % 1000 == 0) script += std::to_string(t + 30) + " press right\n";
    }
    return script;
}

// A second recorder on a tape that one is writing refuses at its start; the first records on.
TEST(Tape, ASecondRecorderOnTheSameTapeIsRefused) {
    const fs::path dir = scratch();
    write_file(dir / "long.txt", long_game());
    write_file(dir / "game.txt", played_game);
    int trace[2];
    ASSERT_EQ(pipe(trace), 0);
    // A small pipe that the test reads slowly: the first recorder waits on it, mid-game.
    constexpr int small_pipe = 4096;
    // The call returns the capacity actually set, so a positive result means success. With this
    // little room, the recorder blocks on its trace as soon as the test stops reading.
    ASSERT_GT(fcntl(trace[1], F_SETPIPE_SZ, small_pipe), 0);
    // With exec the simulator takes the shell's place, so the process waited for below is the
    // recorder itself and the status is its own.
    const std::string first_cmd = "cd '" + dir.string() + "' && exec " + ZALKE_SIM +
                                  " --trace --record shared.ztape long.txt >/dev/null";
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        // The trace goes to standard error, so the pipe is put there. The original descriptors are
        // then closed, so that the copy is the one writing end left in the child.
        dup2(trace[1], 2);
        close(trace[0]);
        close(trace[1]);
        execl("/bin/sh", "sh", "-c", first_cmd.c_str(), static_cast<char*>(nullptr));
        // If the shell cannot be started, the child must leave without running the parent's
        // cleanup or flushing its copied buffers.
        _exit(127);
    }
    // The parent has to give up its writing end, or the reading loop below would never see the end
    // of the trace.
    close(trace[1]);
    std::string first_trace;
    char ch = 0;
    // Reading a byte at a time takes no more than is needed to see the level begin. The rest stays
    // in the pipe and holds the recorder in mid-game while the second one is tried.
    while (first_trace.find("level n=1") == std::string::npos && read(trace[0], &ch, 1) == 1)
        first_trace += ch;
    ASSERT_NE(first_trace.find("level n=1"), std::string::npos) << "the first recorder plays";

    const sim_run second = sim(dir, "--record shared.ztape game.txt");
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("another game is being recorded on it"), std::string::npos) << second.err;

    char chunk[4096];
    // Draining the pipe lets the first recorder go on; without this it would stay blocked and
    // waitpid would not return.
    ssize_t n = 0;
    while ((n = read(trace[0], chunk, sizeof chunk)) > 0) first_trace.append(chunk, size_t(n));
    close(trace[0]);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the script ran out";
    const sim_run replayed = sim(dir, "--trace --replay shared.ztape");
    EXPECT_EQ(replayed.status, 1) << replayed.err;
    // The two runs end differently, 3 when the script runs out and 1 for the replay, so the traces
    // are compared up to their last "exit status=".
    const auto without_exit = [](const std::string& t) { return t.substr(0, t.rfind("exit status=")); };
    EXPECT_EQ(without_exit(replayed.err), without_exit(first_trace)) << "the first game is on the tape whole";
}

}  // namespace
