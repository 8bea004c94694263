// The window machine's run of the program: the game until it exits, then SDL handed back.
#include <SDL.h>

#include "machine/host/terminal.h"
#include "machine/machine.h"
#include "machine/pc.h"

namespace machine {

int run_program(int, char**, void (*program)()) {
    SDL_SetMainReady();
    const int status = run_until_exit(program);
    display_close();
    SDL_Quit();
    host::finish_terminal();
    return status;
}

}  // namespace machine
