// The title screen and the final score screen, in stroke text.
#pragma once

void title_screen();
// The body of game_over: the final score, then the top ten. Never returns.
[[noreturn]] void final_score_screen();
