// The top-ten file: its records, the ranking of a final score and the crash-safe rewrite.
#include "topten/score_file.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/game_state.h"
#include "core/quit.h"
#include "core/trace.h"
#include "machine/machine.h"
#include "topten/table_screens.h"

score_record score_table[table_rows];

namespace {

constexpr char default_name[] = "..........";
constexpr char default_date[] = "  -  -    ";
constexpr char blank_name[] = "          ";
constexpr int32_t best_default_score = 1000000000;

// The field's bytes after its text are zero.
void set_text(char (&field)[text_field_size], const char* text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, strnlen(text, text_field_chars));
}

// Only a file that does not exist is created; one that exists but refused the update is left
// as it is.
void create_table() {
    table_file file{score_file_name, machine::file_mode::create_new};
    if (!file) quit_game();
    uint8_t bytes[table_size];
    for (int i = 0; i < table_rows; ++i) {
        score_table[i] = default_record(i);
        encode_record(score_table[i], bytes + i * record_size);
    }
    machine::file_write(file.get(), bytes, sizeof bytes);
}

// Called with the table lock held: ranks the final score against the table as it is on disk
// and writes the new entry, setting new_rank; false when the score does not enter.
// file_just_created: create_table has already run once in this game, so a file that still
// cannot be opened ends the game instead of being created again.
bool rank_final_score(bool file_just_created, score_record& entry) {
    table_file file{score_file_name, machine::file_mode::update};
    if (!file) {
        if (file_just_created) quit_game();
        create_table();
        return final_score > 0 && rank_final_score(true, entry);
    }
    read_table(file.get());

    entry = {};
    set_text(entry.name, blank_name);
    entry.score = final_score;
    const machine::calendar_date today = machine::clock_date();
    std::snprintf(entry.date, sizeof entry.date, "%d-%d-%d", today.month, today.day, today.year);

    if (final_score <= score_table[table_rows - 1].score) return false;

    // Ties stay above: the new entry only passes strictly smaller scores.
    score_table[table_rows - 1] = entry;
    int16_t row = table_rows - 1;
    while (row > 0 && score_table[row].score > score_table[row - 1].score) {
        std::swap(score_table[row], score_table[row - 1]);
        row = int16_t(row - 1);
    }

    if (!rewrite_table(file.get())) quit_game();
    new_rank = row;
    return true;
}

bool same_record(const score_record& a, const score_record& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.score == b.score &&
           std::memcmp(a.date, b.date, sizeof a.date) == 0;
}

}  // namespace

void encode_record(const score_record& r, uint8_t bytes[record_size]) {
    std::memcpy(bytes + record_name_offset, r.name, text_field_size);
    const uint32_t s = uint32_t(r.score);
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
    set_text(r.name, default_name);
    r.score = best_default_score;
    for (int i = 0; i < row; ++i) r.score /= 10;
    set_text(r.date, default_date);
    return r;
}

void field_text(const char (&field)[text_field_size], char (&text)[text_field_size]) {
    std::memset(text, 0, sizeof text);
    std::memcpy(text, field, strnlen(field, text_field_chars));
}

void read_table(machine::file_handle file) {
    int row = 0;
    for (; row < table_rows; ++row) {
        uint8_t bytes[record_size];
        if (machine::file_read(file, bytes, sizeof bytes) != sizeof bytes) break;
        decode_record(bytes, score_table[row]);
    }
    for (; row < table_rows; ++row) score_table[row] = default_record(row);
}

// Whatever lies beyond the table belongs to someone else: the machine carries it over unchanged.
bool rewrite_table(machine::file_handle file) {
    uint8_t bytes[table_size];
    for (int i = 0; i < table_rows; ++i) encode_record(score_table[i], bytes + i * record_size);
    return machine::file_replace(file, bytes, sizeof bytes);
}

int find_row(const score_record& entry, int near) {
    for (int distance = 0; distance < table_rows; ++distance) {
        for (const int row : {near - distance, near + distance})
            if (row >= 0 && row < table_rows && same_record(score_table[row], entry)) return row;
    }
    return -1;
}

// The new row is shown as written, before another game can move it; the lock is not held
// while a screen waits for keys.
void record_score() {
    score_record entry{};
    bool entered;
    {
        table_lock lock;
        entered = rank_final_score(false, entry);
        if (entered) {
            trace_event("rank", {{"row", new_rank}});
            show_new_table();
        }
    }
    if (!entered) {
        trace_event("rank", {{"row", 0, "none"}});
        show_table();
    }
    enter_name(entry);
}
