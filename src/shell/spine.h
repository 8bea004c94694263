// The program's spine: start-up checks, the level loop and the one orderly way out.
#pragma once

void init_graphics();
void init_mouse();

// The game's main: the whole run, from the display check to the exit. Never returns.
[[noreturn]] void zalke_main();

// Puts the whole program in its power-on state: the machine, the game's and play's variables,
// the layer with its world window, and the graphics library.
void power_on_program();

// The program: power-on, then zalke_main.
[[noreturn]] void start_program();
