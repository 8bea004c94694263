// The game's two ways out: the orderly shutdown, and the end of play that leads to the final
// score.
#pragma once

// Puts the display back as it was found and ends the program with status 1.
[[noreturn]] void quit_game();

// Ends play: the final score screen and the top ten, never returning. The routine lives in the
// shell, above the status bar and play that call it, so they reach it through the one the shell
// installs at power-on.
[[noreturn]] void game_over();
void install_game_over(void (*routine)());
