// The zalke program: the game on the window machine.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "machine/machine.h"
#include "machine/pc.h"
#include "shell/spine.h"

int main() {
    int status = 1;
    machine::pc_power_on();
    try {
        start_program();
    } catch (const machine::program_exit& e) {
        status = e.status;
    }
    machine::display_close();
    SDL_Quit();
    return status;
}
