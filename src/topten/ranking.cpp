// The ranking of a final score: the new entry written into the table as it is on disk.
#include "topten/ranking.h"

#include <cstdio>
#include <utility>

#include "core/game_state.h"
#include "core/quit.h"
#include "core/trace.h"
#include "machine/machine.h"
#include "topten/score_file.h"
#include "topten/table_screens.h"

namespace {

constexpr char blank_name[] = "          ";

// Only a file that does not exist is created; one that exists but refused the update is left
// as it is.
void create_table() {
    table_file file{score_file_name, machine::file_mode::create_new};
    if (!file) {
        say_table_not_kept();
        quit_game();
    }
    uint8_t bytes[table_size];
    for (int i = 0; i < table_rows; ++i) {
        score_table[i] = default_record(i);
        encode_record(score_table[i], bytes + i * record_size);
    }
    if (!machine::file_write(file.get(), bytes, sizeof bytes)) say_table_not_kept();
}

// Called with the table lock held: ranks the final score against the table as it is on disk
// and writes the new entry, setting new_rank; false when the score does not enter.
// file_just_created: create_table has already run once in this game, so a file that still
// cannot be opened ends the game instead of being created again.
bool rank_final_score(bool file_just_created, score_record& entry) {
    table_file file{score_file_name, machine::file_mode::update};
    if (!file) {
        if (file_just_created) {
            say_table_not_kept();
            quit_game();
        }
        create_table();
        return final_score > 0 && rank_final_score(true, entry);
    }
    read_table(file.get());

    entry = {};
    set_field_text(entry.name, blank_name);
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

}  // namespace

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
