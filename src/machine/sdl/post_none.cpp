// zalke --post where the build has no HTTP client (the Windows game): says so.
#include <cstdio>

#include "machine/sdl/post.h"

namespace machine {

int post_tape(const post_order&) {
    std::fprintf(stderr, "zalke: this build cannot post to a hall; post the tape from the hall's page\n");
    return status_post_failed;
}

}  // namespace machine
