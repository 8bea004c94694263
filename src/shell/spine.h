// The program's spine: start-up checks, the level loop and the one orderly way out.
#pragma once

void init_graphics();
void init_mouse();
[[noreturn]] void quit_game();

// The game's main: the whole run, from the display check to the exit. Never returns.
[[noreturn]] void zalke_main();

// Puts the game, the layer and the graphics library back to program start, then runs zalke_main.
[[noreturn]] void start_program();
