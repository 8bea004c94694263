// Fuzz target: any bytes as a zlib stream, through the tape's own inflater and zlib, which must
// agree on what the stream holds.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/zlib/inflate.h"

namespace {

// Far above what a fuzzer's few kilobytes inflate to, short of exhausting its memory.
constexpr size_t limit = size_t(64) << 20;

// Aborting is what makes the fuzzer report the current input as a failure, and the message tells
// which check broke.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "inflate_fuzz: %s\n", what);
    std::abort();
}

// Inflates with zlib as the reference and returns its last code, leaving in out whatever was
// produced before the end or the error.
int zlib_inflate(std::string_view in, std::string& out) {
    z_stream z{};
    require(inflateInit(&z) == Z_OK, "zlib did not start");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    std::string chunk(1 << 16, '\0');
    int rc = Z_OK;
    // The size is tested only between chunks, so out can pass the limit by up to one chunk of 64
    // KiB.
    while (rc == Z_OK && out.size() <= limit) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = uInt(chunk.size());
        // When the input runs out before the stream ends, a call that can make no progress returns
        // Z_BUF_ERROR. That ends the loop and marks a stream cut short.
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
    }
    // zlib stops at the end of the stream and leaves later bytes unread. Turning that case into an
    // error code lets the caller tell trailing bytes from a whole stream.
    if (rc == Z_STREAM_END && z.avail_in != 0) rc = Z_STREAM_ERROR;
    inflateEnd(&z);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace machine::zlib;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string ours, theirs;
    const inflated verdict = inflate_zlib(in, ours, limit);
    const int rc = zlib_inflate(in, theirs);
    require(ours.size() <= limit, "more than the limit inflated");
    if (verdict == inflated::whole) {
        require(rc == Z_STREAM_END, "a whole stream that zlib refuses");
        require(ours == theirs, "a whole stream inflated to other bytes than zlib's");
    }
    if (verdict == inflated::trailing) require(rc == Z_STREAM_ERROR, "trailing bytes zlib did not see");
    if (verdict == inflated::cut_short) {
        require(rc == Z_BUF_ERROR, "a stream cut short that zlib reads otherwise");
        require(ours == theirs, "a stream cut short inflated to other bytes than zlib's");
    }
    // The converse of the check on whole: our inflater may not refuse what zlib accepts to the
    // last byte.
    if (rc == Z_STREAM_END) require(verdict == inflated::whole, "a stream zlib reads whole, refused");
    return 0;
}
