// The status bar over the field and the ground band under the ship, which play and the screens
// redraw.
#pragma once

#include <cstddef>

// The text buffers of the level, score and lives, one each; the bonus screen writes them too.
extern char level_text[8];
extern char score_text[16];
extern char lives_text[8];

void clear_screen();
void draw_status_labels();
void draw_level();
void draw_score();
// Ends the game through game_over when no life is left.
void draw_lives();
// The dark grey ground band under the ship's row.
void draw_ground_band();
