// Fuzz target: any bytes as zalke.dat and any final score, through ranking, both table screens and name entry.
//
// Input: 4 bytes final score (least significant first), 1 byte flags (bit 0: no file at all),
// 1 byte count of name keys, that many key bytes (0 takes the next byte as its scan code), the
// rest the file's contents.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/game_state.h"
#include "gfx/graphlib.h"
#include "gfx/gx.h"
#include "machine/headless/headless.h"
#include "shell/spine.h"
#include "topten/ranking.h"
#include "topten/score_file.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t max_file = 2 * table_size;  // room for a tail beyond the table
constexpr size_t max_keys = 16;              // more than a name takes, so the entry's end is reached
constexpr int status_quit = 1;
constexpr int status_script_done = 3;

bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* path, const bytes& b) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) std::abort();
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "score_file_fuzz: %s\n", what);
    std::abort();
}

int32_t score_at(const bytes& file, int row) {
    uint32_t s = 0;
    for (int k = 0; k < 4; ++k)
        s |= uint32_t(file[size_t(row * record_size + record_score_offset + k)]) << (8 * k);
    return int32_t(s);
}

// The table the game starts from: the file's whole records, default rows for the rest.
bytes table_of(const bytes& file, bool exists) {
    bytes table(table_size);
    for (int row = 0; row < table_rows; ++row) {
        const size_t at = size_t(row) * record_size;
        if (exists && file.size() >= at + record_size) {
            std::copy_n(file.begin() + long(at), record_size, table.begin() + long(at));
        } else {
            encode_record(default_record(row), table.data() + at);
        }
    }
    return table;
}

bool same_record(const bytes& a, int ra, const bytes& b, int rb) {
    return std::equal(a.begin() + ra * record_size, a.begin() + (ra + 1) * record_size,
                      b.begin() + rb * record_size);
}

void run_record_score(const headless::script& s, int32_t score) {
    headless::configure(s);
    power_on_program();
    gx_setmode(16);
    final_score = score;
    const int status = headless::run(record_score, false);
    require(status == status_quit || status == status_script_done, "unexpected exit status");
}

int rank_in_trace() {
    for (const std::string& line : headless::trace_lines()) {
        const size_t at = line.find(" rank row=");
        if (at == std::string::npos) continue;
        const std::string value = line.substr(at + 10);
        return value == "none" ? -1 : std::atoi(value.c_str());
    }
    require(false, "no rank in the trace");
    return -1;
}

}  // namespace

// A scratch directory in memory where there is one: the rewrite syncs the file to disk each run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char in_memory[] = "/dev/shm/zalke-fuzz-XXXXXX";
    char on_disk[] = "/tmp/zalke-fuzz-XXXXXX";
    const char* dir = mkdtemp(in_memory);
    if (!dir) dir = mkdtemp(on_disk);
    if (!dir || chdir(dir) != 0) std::abort();
    static const std::string scratch = dir;
    std::atexit([] {
        std::remove(score_file_name);
        rmdir(scratch.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int32_t entered = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                    uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
    const bool exists = (data[4] & 1) == 0;
    size_t at = 6;
    headless::script s;
    const size_t keys = std::min<size_t>(data[5], max_keys);
    for (size_t k = 0; k < keys && at < size; ++k) {
        headless::event e;
        e.what = headless::event::kind::key;
        e.time_ms = int64_t(k + 1);
        e.key.ch = data[at++];
        if (e.key.ch == 0 && at < size) e.key.scan = data[at++];
        s.events.push_back(e);
    }
    const bytes before(data + at, data + std::min(size, at + max_file));

    std::remove(score_file_name);
    if (exists) write_file(score_file_name, before);
    run_record_score(s, entered);

    const bytes after = read_file(score_file_name);
    const bytes table = table_of(before, exists);
    const int rank = rank_in_trace();
    if (rank < 0) {
        require(entered <= score_at(table, table_rows - 1), "a entered above row 9 was not ranked");
        require(exists ? after == before : after == table, "a entered that did not enter changed the file");
        return 0;
    }
    require(rank < table_rows, "rank out of the table");
    require(entered > score_at(table, table_rows - 1), "a entered not above row 9 was ranked");
    require(after.size() == std::max<size_t>(table_size, exists ? before.size() : 0),
            "the rewritten file has the wrong length");
    if (exists && before.size() > table_size)
        require(std::equal(before.begin() + table_size, before.end(), after.begin() + table_size),
                "the bytes beyond the table changed");
    require(score_at(after, rank) == entered, "the new row does not hold the final entered");
    // Every old row but the last keeps its relative order around the new one.
    for (int row = 0, old = 0; row < table_rows; ++row) {
        if (row == rank) continue;
        require(same_record(after, row, table, old), "an old row moved or changed");
        ++old;
    }
    if (rank > 0) require(entered <= score_at(table, rank - 1), "the new row passed a entered not below it");
    if (rank < table_rows - 1) require(entered > score_at(table, rank), "the new row stopped above a smaller entered");
    return 0;
}
