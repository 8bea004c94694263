// The status bar and the cell-text screens around play.
#pragma once

void clear_screen();
void draw_status_labels();
void draw_level();
void draw_score();
void draw_lives();
void choose_game();
void show_controls();
void bonus_screen();
// The dark grey ground band under the ship's row.
void draw_ground_band();
