// The top-ten file: its records, reading the table and the crash-safe rewrite.
#include "topten/score_file.h"

#include <cstring>

#include "machine/machine.h"

// Keeps the top ten in memory as score_table and translates it to and from the file's bytes.
// read_table fills the table through decode_record, callers change rows in place, and
// rewrite_table saves all ten through encode_record. Nothing here opens or locks the file. A
// rewrite saves whatever the table holds, so it must follow a read made under the same lock, or an
// entry another game wrote in between is lost.
score_record score_table[table_rows];

namespace {

constexpr char default_name[] = "..........";
constexpr char default_date[] = "  -  -    ";
constexpr int32_t best_default_score = 1000000000;

// Compares whole fields, so bytes after a name's first zero count too. The struct is not compared
// in one piece because it may hold padding bytes.
bool same_record(const score_record& a, const score_record& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.score == b.score &&
           std::memcmp(a.date, b.date, sizeof a.date) == 0;
}

}  // namespace

void encode_record(const score_record& r, uint8_t bytes[record_size]) {
    std::memcpy(bytes + record_name_offset, r.name, text_field_size);
    const uint32_t s = uint32_t(r.score);
    // Shifts fix the byte order whatever the processor: 1000 is stored as E8 03 00 00.
    for (int k = 0; k < 4; ++k) bytes[record_score_offset + k] = uint8_t(s >> (8 * k));
    std::memcpy(bytes + record_date_offset, r.date, text_field_size);
}

void decode_record(const uint8_t bytes[record_size], score_record& r) {
    std::memcpy(r.name, bytes + record_name_offset, text_field_size);
    uint32_t s = 0;
    for (int k = 0; k < 4; ++k) s |= uint32_t(bytes[record_score_offset + k]) << (8 * k);
    r.score = int32_t(s);
    std::memcpy(r.date, bytes + record_date_offset, text_field_size);
}

score_record default_record(int row) {
    score_record r{};
    set_field_text(r.name, default_name);
    r.score = best_default_score;
    // Row 0 keeps 1000000000, row 3 gets 1000000 and row 9 gets 1, so the default rows already
    // stand best first.
    for (int i = 0; i < row; ++i) r.score /= 10;
    set_field_text(r.date, default_date);
    return r;
}

void set_field_text(char (&field)[text_field_size], const char* text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, strnlen(text, text_field_chars));
}

void field_text(const char (&field)[text_field_size], char (&text)[text_field_size]) {
    std::memset(text, 0, sizeof text);
    std::memcpy(text, field, strnlen(field, text_field_chars));
}

void say_table_not_kept() { machine::report_file_failure("cannot keep the top ten in", score_file_name); }

void read_table(machine::file_handle file) {
    int row = 0;
    for (; row < table_rows; ++row) {
        uint8_t bytes[record_size];
        // A record cut short is dropped whole, and its row becomes a default one below.
        if (machine::file_read(file, bytes, sizeof bytes) != sizeof bytes) break;
        decode_record(bytes, score_table[row]);
    }
    for (; row < table_rows; ++row) score_table[row] = default_record(row);
}

// Whatever lies beyond the table belongs to someone else: the machine carries it over unchanged.
bool rewrite_table(machine::file_handle file) {
    uint8_t bytes[table_size];
    for (int i = 0; i < table_rows; ++i) encode_record(score_table[i], bytes + i * record_size);
    if (machine::file_replace(file, bytes, sizeof bytes)) return true;
    say_table_not_kept();
    return false;
}

int find_row(const score_record& entry, int near) {
    for (int distance = 0; distance < table_rows; ++distance) {
        // At equal distance the row above is tried first; places outside the table are skipped.
        for (const int row : {near - distance, near + distance})
            if (row >= 0 && row < table_rows && same_record(score_table[row], entry)) return row;
    }
    return -1;
}
