// A zlib stream's inflater of the tape's own, for the builds that have no zlib: every kind of
// deflate block, so that they read the tapes a zlib build compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace machine::zlib {

enum class inflated {
    whole,      // the stream ends with its checksum right and nothing after it
    cut_short,  // the bytes stop inside the stream: out holds all that came before
    trailing,   // bytes follow the stream's end
    damaged,    // not a zlib stream, or one that breaks its own rules
    too_long,   // its contents pass the limit
};

// The zlib stream's checksum of bytes, carried on from that of the bytes before them (1 for none).
uint32_t adler32(uint32_t before, std::string_view bytes);

// Called by the tape's reader: inflates the zlib stream packed holds, appending to out no more
// than limit bytes of it.
inflated inflate_zlib(std::string_view packed, std::string& out, size_t limit);

}  // namespace machine::zlib
