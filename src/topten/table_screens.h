// The top-ten screens: the plain table, the table with a new row, and the name entry.
#pragma once

// Called by record_score after the new row is written: draws the table with row new_rank
// highlighted and returns.
void show_new_table();
// Called when the final score has not entered: draws the table, waits for a key and ends the
// program.
[[noreturn]] void show_table();
struct score_record;

// Called after show_new_table: takes the name into the row that holds entry, the new row this
// game wrote at new_rank, wherever it stands in the file by then; rewrites the file and ends
// the program.
[[noreturn]] void enter_name(const score_record& entry);
// The same for the entry row new_rank holds in the file when the name entry begins.
[[noreturn]] void enter_name();
// Whether the name entry of the game that ended took a name, a blank one being none; false too
// where the game reached no name entry (its score entered no row). For a machine that posts it.
bool name_typed();
