// The zalke program: the game on the window machine.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "machine/machine.h"
#include "machine/pc.h"
#include "shell/spine.h"

int main() {
    machine::pc_power_on();
    const int status = machine::run_until_exit(start_program);
    machine::display_close();
    SDL_Quit();
    return status;
}
