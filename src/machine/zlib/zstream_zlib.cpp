// The tape body's stream through zlib.
#include <zlib.h>

#include "machine/zlib/zstream.h"

namespace machine::zlib {

namespace {

constexpr int compression_level = 9;
constexpr size_t chunk_size = 64 * 1024;

z_stream* as_z(void* p) { return static_cast<z_stream*>(p); }

}  // namespace

bool body_stream::start() {
    stop();
    // The braces null the allocator fields, which makes zlib use its own. On the heap the z_stream
    // keeps its address when a body_stream is moved, and deflate's state points back to it.
    auto* z = new z_stream{};
    if (deflateInit(z, compression_level) != Z_OK) {
        delete z;
        return false;
    }
    // Set only once deflateInit has succeeded, so stop() never ends a stream that was not begun.
    state_ = z;
    return true;
}

bool body_stream::put(std::string_view body, flush f, std::string& out) {
    z_stream* z = as_z(state_);
    if (z == nullptr) return false;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z->avail_in = uInt(body.size());
    const int mode = f == flush::finish ? Z_FINISH : f == flush::sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    unsigned char chunk[chunk_size];
    // Runs at least once, so an empty body can still sync or finish. A full chunk may mean more
    // output is waiting, so deflate is called again with the same mode.
    do {
        z->next_out = chunk;
        z->avail_out = sizeof chunk;
        // Z_BUF_ERROR passes: it only says there was nothing to do, as when the last output
        // exactly filled the chunk.
        if (deflate(z, mode) == Z_STREAM_ERROR) return false;
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z->avail_out);
    } while (z->avail_out == 0 || z->avail_in > 0);
    return true;
}

void body_stream::stop() {
    if (state_ == nullptr) return;
    deflateEnd(as_z(state_));
    delete as_z(state_);
    state_ = nullptr;
}

std::optional<std::string> inflate_body(std::string_view packed, std::string& body, bool& cut_short,
                                        size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::string("cannot be read: zlib did not start");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    std::string chunk(chunk_size, '\0');
    int rc = Z_OK;
    // Z_OK means progress was made. The loop ends at the stream's end, at damage, or with
    // Z_BUF_ERROR once nothing more can be done.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Appended before rc is looked at, so a cut or damaged stream still leaves what came
        // before in body.
        body.append(chunk.data(), chunk.size() - z.avail_out);
        if (body.size() > limit) {
            inflateEnd(&z);
            return std::string("corrupt: its body inflates past any game's size");
        }
    }
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        if (trailing) return std::string("corrupt: bytes follow the end of its body");
        return std::nullopt;
    }
    // No progress with all input used means the stream stops early. cut_short is set here and left
    // as it was on the other paths, so the caller clears it first.
    if (rc == Z_BUF_ERROR && !trailing) {
        cut_short = true;
        return std::nullopt;
    }
    return std::string("corrupt: its compressed body is damaged");
}

}  // namespace machine::zlib
