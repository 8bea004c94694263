// Fuzz target: any bytes as a tape, through the tape reader and the decoding of every record; the
// replay of what it accepts through the game is replay_fuzz.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "machine/tape/format.h"

namespace {

// Reads the bytes as a tape and aborts on the first broken promise, which the fuzzer reports as a
// failure. A refused tape needs only a reason. An accepted one has its header and body size
// checked, then each record is decoded, held to its limits and encoded again.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "tape_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace machine::tape;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    tape_contents t;
    if (const auto error = read_tape(file, t)) {
        require(!error->empty(), "a tape refused without a reason");
        return 0;
    }
    require(t.head.format >= 1 && t.head.format <= format_version, "a format this reader lacks");
    require(t.body.size() <= max_body_bytes, "a body past the limit");
    size_t pos = 0;
    record r;
    decoded d;
    int64_t tape_us = 0;
    while ((d = decode(t.body, pos, r)) == decoded::record) {
        require(int(r.what) < channel_count, "a channel past the last");
        require(r.repeats >= 1, "a record repeated no times");
        require(r.repeats <= most_answers_in_no_time, "a fold past what a game asks");
        require(!out_of_bounds(r), "a value no PC answers");
        if (is_time_note(r.what)) {
            require(r.values[0] >= 0, "a time note that runs backwards");
            // Both at most the longest game, so neither the product nor the sum can overflow.
            require(r.values[0] <= longest_game_us, "a time note past the longest game");
            tape_us += r.values[0] * int64_t(r.repeats);
            require(tape_us <= longest_game_us, "a tape past the longest game");
        }
        std::string again;
        encode(r, again);
        size_t at = 0;
        record back;
        require(decode(again, at, back) == decoded::record && back.same_answer(r) &&
                    back.repeats == r.repeats && at == again.size(),
                "a record that does not encode back to itself");
    }
    require(d == decoded::end, "a tape accepted with a damaged record");
    return 0;
}
