// zalke --post and --live where the build has no HTTP client (the Windows game): says so.
#include <cstdio>

#include "machine/sdl/post.h"

namespace machine {

int post_tape(const post_order&) {
    std::fprintf(stderr, "zalke: this build cannot post to a hall; post the tape from the hall's page\n");
    return status_post_failed;
}

std::unique_ptr<live_sender> open_live(const post_order&, int& status) {
    std::fprintf(stderr, "zalke: this build cannot send live games; play live from the hall's page\n");
    status = status_post_failed;
    return nullptr;
}

}  // namespace machine
