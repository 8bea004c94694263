// The ranking of a final score against the top ten on disk.
#pragma once

// Called by game_over with final_score set: ranks it against the file and ends in a table
// screen. Where the file cannot be opened for update, a new file with the default table is
// made and the score ranked against it. Never returns.
[[noreturn]] void record_score();
