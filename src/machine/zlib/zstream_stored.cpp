// The tape body's stream without zlib (the browser's and the Windows builds, where it cannot be
// had): written as a zlib stream of stored blocks, which any zlib reads, and read by the tape's own
// inflater, so that the tapes a zlib build compresses play here too.
#include <algorithm>
#include <cstdint>

#include "machine/zlib/inflate.h"
#include "machine/zlib/zstream.h"

namespace machine::zlib {

namespace {

constexpr size_t max_block = 0xFFFF;
constexpr std::string_view stream_header = "\x78\x01";
constexpr uint8_t final_block = 1;
// These builds include the browser's, whose page has far less memory to give than a desktop: a
// body is held to this, still far past any game's, so that a tape made to inflate without end is
// refused with a message instead of ending the page.
constexpr size_t stored_build_body_limit = size_t(16) << 20;

struct stored_state {
    bool started = false;
    uint32_t adler = 1;  // the checksum of the body so far
};

stored_state* as_stored(void* p) { return static_cast<stored_state*>(p); }

void put_block(std::string_view bytes, bool last, std::string& out) {
    const auto n = uint16_t(bytes.size());
    out += char(last ? final_block : 0);
    out += char(n & 0xFF);
    out += char(n >> 8);
    out += char(~n & 0xFF);
    out += char((~n >> 8) & 0xFF);
    out += bytes;
}

}  // namespace

bool body_stream::start() {
    stop();
    state_ = new stored_state{};
    return true;
}

bool body_stream::put(std::string_view body, flush f, std::string& out) {
    stored_state* s = as_stored(state_);
    if (s == nullptr) return false;
    if (!s->started) out += stream_header;
    s->started = true;
    s->adler = adler32(s->adler, body);
    for (size_t at = 0; at < body.size(); at += max_block)
        put_block(body.substr(at, max_block), false, out);
    if (f == flush::finish) {
        put_block({}, true, out);
        for (int k = 3; k >= 0; --k) out += char(s->adler >> (8 * k));
    }
    return true;
}

void body_stream::stop() {
    delete as_stored(state_);
    state_ = nullptr;
}

std::optional<std::string> inflate_body(std::string_view packed, std::string& body, bool& cut_short,
                                        size_t limit) {
    switch (inflate_zlib(packed, body, std::min(limit, stored_build_body_limit))) {
        case inflated::whole: return std::nullopt;
        case inflated::cut_short: cut_short = true; return std::nullopt;
        case inflated::trailing: return std::string("corrupt: bytes follow the end of its body");
        case inflated::too_long: return std::string("corrupt: its body inflates past any game's size");
        case inflated::damaged: break;
    }
    return std::string("corrupt: its compressed body is damaged");
}

}  // namespace machine::zlib
