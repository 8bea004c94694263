// The top-ten file and the ranking of a final score.
#pragma once

void record_score();
void create_table();
