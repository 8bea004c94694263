// The cell-text screens around play: the game choices, the controls and the bonus lives.
#pragma once

void choose_game();
void show_controls();
void bonus_screen();
