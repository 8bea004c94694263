// The top-ten screens: the plain table, the table with a new row, and the name entry.
#pragma once

// Called by record_score after the new row is written: draws the table with row new_rank
// highlighted and returns.
void show_new_table();
// Called when the final score has not entered: draws the table, waits for a key and ends the
// program.
[[noreturn]] void show_table();
// Called after show_new_table: takes the name into row new_rank, rewrites the file and ends
// the program.
[[noreturn]] void enter_name();
