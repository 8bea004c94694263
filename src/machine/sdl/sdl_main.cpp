// The window machine's run of the program: the game until it exits, then SDL handed back.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/pc.h"
#include "machine/tape/tape.h"

namespace machine {

namespace {

constexpr int status_usage = 2;

int usage() {
    std::fputs("usage: zalke [--record TAPE | --replay TAPE]\n", stderr);
    return status_usage;
}

}  // namespace

int run_program(int argc, char** argv, void (*program)()) {
    SDL_SetMainReady();
    const char* record = nullptr;
    const char* replay = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--record" && i + 1 < argc && !record) record = argv[++i];
        else if (a == "--replay" && i + 1 < argc && !replay) replay = argv[++i];
        else return usage();
    }
    if (record && replay) return usage();
    std::string error;
    if (record && !tape::start_recording(record, error)) {
        std::fprintf(stderr, "zalke: %s: %s\n", record, error.c_str());
        return status_usage;
    }
    if (replay && !tape::start_replay(replay, error)) {
        std::fprintf(stderr, "tape %s: %s\n", replay, error.c_str());
        return tape::status_bad_tape;
    }
    const int status = tape::finish(run_until_exit(program));
    display_close();
    SDL_Quit();
    return status;
}

}  // namespace machine
