// The top-ten file: its records, reading the table and replacing it on disk.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// The file: ten records of 26 bytes, no header. Each record holds the name (11 bytes of text),
// the score (signed 32-bit, least significant byte first) and the date (11 bytes of text).
inline constexpr char score_file_name[] = "zalke.dat";
inline constexpr int table_rows = 10;
inline constexpr int text_field_size = 11;
inline constexpr int text_field_chars = text_field_size - 1;
inline constexpr int record_name_offset = 0;
inline constexpr int record_score_offset = 11;
inline constexpr int record_date_offset = 15;
inline constexpr int record_size = 26;
inline constexpr int table_size = table_rows * record_size;

// One record in memory; encode_record and decode_record give its 26 bytes in the file.
struct score_record {
    char name[text_field_size];
    int32_t score;
    char date[text_field_size];
};

// The ten records in file order, row 0 the best.
extern score_record score_table[table_rows];

void encode_record(const score_record& r, uint8_t bytes[record_size]);
void decode_record(const uint8_t bytes[record_size], score_record& r);

// Row i of the table a new file starts with.
score_record default_record(int row);

// Sets a text field to text, cut to ten characters, the bytes after it zero.
void set_field_text(char (&field)[text_field_size], const char* text);

// A text field as a zero-terminated text of at most ten characters, even when the field holds
// no zero byte.
void field_text(const char (&field)[text_field_size], char (&text)[text_field_size]);

// Tells the player, outside the screen, that the table could not be read, created or rewritten.
void say_table_not_kept();

// The score file opened through the machine, closed however the routine holding it ends.
class table_file {
public:
    table_file(const char* name, machine::file_mode mode) : handle_(machine::file_open(name, mode)) {}
    ~table_file() { reset(); }
    table_file(const table_file&) = delete;
    table_file& operator=(const table_file&) = delete;

    explicit operator bool() const { return bool(handle_); }
    machine::file_handle get() const { return handle_; }
    void reset() {
        if (handle_) machine::file_close(handle_);
        handle_ = {};
    }

private:
    machine::file_handle handle_;
};

// The lock every game takes on the score file while it reads and writes the table, so that two
// games at once keep both entries; released however the routine holding it ends.
class table_lock {
public:
    table_lock() : handle_(machine::file_lock(score_file_name)) {}
    ~table_lock() {
        if (handle_) machine::file_unlock(handle_);
    }
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;

private:
    machine::lock_handle handle_;
};

// The row of the table nearest to row near that holds exactly entry's name, score and date; -1
// when none does. Other games may have moved this game's entry since it was written.
int find_row(const score_record& entry, int near);

// Fills score_table from the file at offset 0, one whole record at a time; rows the file does
// not supply are default rows.
void read_table(machine::file_handle file);

// Replaces the file's table with score_table, keeping whatever the file holds beyond it, so a
// crash leaves either the old table or the new one. False, with the file as it was, when that
// cannot be done.
bool rewrite_table(machine::file_handle file);
