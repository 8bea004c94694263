// The zalke program: the game on the machine it is linked with, the window or the browser.
#include "machine/machine.h"
#include "shell/spine.h"
#include "topten/score_file.h"
#include "topten/table_screens.h"

int main(int argc, char** argv) {
    return machine::run_program(argc, argv, start_program, score_file_name, name_typed);
}
