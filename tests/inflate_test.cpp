// The tape's own inflater against zlib: the same contents from every kind of block zlib writes,
// and zlib's verdict on streams cut short or damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "machine/zlib/inflate.h"

namespace {

using machine::zlib::inflate_zlib;
using machine::zlib::inflated;
using namespace std::string_literals;

// 1 GiB is far above the largest contents here, 300'000 bytes, so too_long cannot be the verdict
// for a good stream unless a test passes a smaller limit.
constexpr size_t no_limit = size_t(1) << 30;

// Bytes like a tape body's: runs of a few values with noise, so every code length is used.
std::string tape_like(size_t n, unsigned seed) {
    // The standard fixes mt19937's sequence, so a seed gives the same bytes on every run and a
    // failure can be repeated.
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < n) {
        // About one value in seven is drawn from all 256 bytes, the rest from 0 to 11. That skew
        // gives the Huffman codes very different lengths.
        const auto value = char(random() % 7 == 0 ? random() : random() % 12);
        out.append(1 + random() % 40, value);
        // Copies up to 299 bytes from the middle of what is written so far. The distance back is
        // about half the current size, so it grows with the contents and gives the compressor far
        // matches as well as the near ones the runs make.
        if (random() % 3 == 0) out += std::string(out, out.size() / 2, random() % 300);
    }
    // The last run or copy may overshoot n, so the tail is cut to the exact size.
    out.resize(n);
    return out;
}

std::string noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = char(random());
    return out;
}

// contents compressed by zlib at level and strategy, a sync flush after each piece of pieces.
std::string deflated(const std::string& contents, int level, int strategy, size_t pieces = 1) {
    // Zeroed fields leave the allocator pointers null, which makes zlib use its own.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 8, strategy), Z_OK);
    // deflateBound covers a stream finished in one go. Each sync flush adds an empty stored block,
    // hence 64 spare bytes per piece.
    std::string out(deflateBound(&z, uLong(contents.size())) + 64 * pieces, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // The added 1 keeps the step above zero for empty contents and the passes within pieces:
    // 200'000 bytes in 13 pieces step by 15'385, twelve full ones and a last of 15'380.
    const size_t piece = contents.size() / pieces + 1;
    // The test for at == 0 lets empty contents through once, so Z_FINISH still writes the header,
    // an empty block and the checksum.
    for (size_t at = 0; at < contents.size() || at == 0; at += piece) {
        const size_t n = std::min(piece, contents.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data() + at));
        z.avail_in = uInt(n);
        const bool last = at + n >= contents.size();
        EXPECT_NE(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
        if (last) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What zlib makes of a stream: its contents and whether it reached the end.
std::pair<std::string, int> zlib_inflated(const std::string& packed) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    std::string out, chunk(1 << 16, '\0');
    int rc = Z_OK;
    // Once the input is used up inflate can make no progress and returns Z_BUF_ERROR, which ends
    // the loop for a cut stream. Z_STREAM_END, Z_DATA_ERROR and Z_NEED_DICT end it too.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Appended before rc is looked at, so bytes produced by the call that fails are kept.
        out.append(chunk.data(), chunk.size() - z.avail_out);
    }
    inflateEnd(&z);
    return {out, rc};
}

struct stream_case {
    const char* what;
    std::string contents;
    int level, strategy;
    size_t pieces;
};

// Level 0 stores, Z_FIXED rules out dynamic codes, Z_HUFFMAN_ONLY rules out matches and Z_RLE
// holds match distances to one. A stored block's length has 16 bits, so 150'000 bytes need at
// least three of them.
std::vector<stream_case> stream_cases() {
    return {
        {"empty", "", 6, Z_DEFAULT_STRATEGY, 1},
        {"stored blocks", tape_like(150'000, 1), 0, Z_DEFAULT_STRATEGY, 1},
        {"fixed codes", tape_like(100'000, 2), 6, Z_FIXED, 1},
        {"dynamic codes, fastest", tape_like(300'000, 3), 1, Z_DEFAULT_STRATEGY, 1},
        {"dynamic codes, best", tape_like(300'000, 4), 9, Z_DEFAULT_STRATEGY, 1},
        {"codes without matches", tape_like(50'000, 5), 9, Z_HUFFMAN_ONLY, 1},
        {"one-byte runs", std::string(70'000, 'z'), 9, Z_RLE, 1},
        {"incompressible", noise(80'000, 6), 9, Z_DEFAULT_STRATEGY, 1},
        {"sync flushes as a recording makes", tape_like(200'000, 7), 9, Z_DEFAULT_STRATEGY, 13},
    };
}

TEST(Inflate, GivesWhatZlibCompressedFromEveryKindOfBlock) {
    for (const stream_case& c : stream_cases()) {
        const std::string packed = deflated(c.contents, c.level, c.strategy, c.pieces);
        // The five bytes already in out show that inflate_zlib appends and that matches are not
        // counted from the wrong start. The message below subtracts them again.
        std::string out = "kept ";
        EXPECT_EQ(inflate_zlib(packed, out, no_limit), inflated::whole) << c.what;
        EXPECT_TRUE(out == "kept " + c.contents) << c.what << ": " << out.size() - 5 << " bytes of "
                                                 << c.contents.size();
    }
}

// A recording killed in its course leaves a stream that stops: everything before the cut is
// read, as zlib reads it, and the stream counts as cut short, not damaged.
TEST(Inflate, AStreamCutAnywhereGivesWhatZlibGivesAndIsCutShort) {
    for (const stream_case& c : stream_cases()) {
        const std::string packed = deflated(c.contents, c.level, c.strategy, c.pieces);
        // The small cuts fall in the two-byte header and just after it. Taking off 5 bytes loses
        // the four-byte checksum and one byte before it; taking off 1 loses a single checksum
        // byte, when the contents are already complete.
        for (const size_t cut : {size_t(0), size_t(1), size_t(2), size_t(3), packed.size() / 3,
                                 packed.size() / 2 + 1, packed.size() - 5, packed.size() - 1}) {
            // Also drops a cut that wrapped round to a huge size_t, as packed.size() - 5 would for
            // a stream under five bytes.
            if (cut >= packed.size()) continue;
            const std::string part = packed.substr(0, cut);
            const auto [expected, rc] = zlib_inflated(part);
            // Confirms that zlib itself ran out of input here, without which comparing the two
            // outputs would say nothing about a cut.
            ASSERT_EQ(rc, Z_BUF_ERROR) << c.what << " cut at " << cut;
            std::string out;
            EXPECT_EQ(inflate_zlib(part, out, no_limit), inflated::cut_short) << c.what << " cut at " << cut;
            EXPECT_TRUE(out == expected) << c.what << " cut at " << cut << ": " << out.size()
                                         << " bytes, zlib " << expected.size();
        }
    }
}

TEST(Inflate, RefusesWhatZlibRefuses) {
    const std::string contents = tape_like(20'000, 8);
    const std::string good = deflated(contents, 9, Z_DEFAULT_STRATEGY);
    const auto changed = [&](size_t at, char to) {
        std::string s = good;
        s[at] = to;
        return s;
    };
    struct refusal {
        const char* what;
        std::string packed;
        inflated expected;
        int zlib_rc;
    };
    // The hand-written streams start with a header that passes its check, 0x7801 being 31 * 991,
    // so the fault lies in what follows. In 0x07 the low bit marks the last block and the next
    // two, both set, the reserved kind. Length 5 needs the complement FA FF. Strings holding a
    // zero byte carry the s suffix, or they would end there.
    const refusal cases[] = {
        {"a method other than deflate", changed(0, '\x79'), inflated::damaged, Z_DATA_ERROR},
        {"a header that fails its check", changed(1, char(good[1] ^ 1)), inflated::damaged, Z_DATA_ERROR},
        {"a preset dictionary", "\x78\xBB" + good.substr(2), inflated::damaged, Z_NEED_DICT},
        {"a wrong checksum", changed(good.size() - 1, char(good.back() ^ 0x40)), inflated::damaged,
         Z_DATA_ERROR},
        {"a block of the reserved kind", "\x78\x01\x07", inflated::damaged, Z_DATA_ERROR},
        {"a stored block whose length's complement is wrong", "\x78\x01\x01\x05\x00\xFA\xFE"s,
         inflated::damaged, Z_DATA_ERROR},
        {"a single distance code longer than one bit",
         "\x78\xda\x24\x94\x8b\x95\xc4\x30\x08\x03\xf9\x54\x8a\xe9\xbf\x87\xcc\x90\x26\x00"s,
         inflated::damaged, Z_DATA_ERROR},
        {"a byte after the end", good + "x", inflated::trailing, Z_STREAM_END},
    };
    for (const refusal& r : cases) {
        // zlib's own result is checked against the table too. For the trailing byte zlib reports a
        // normal end and leaves the byte unread, while inflate_zlib gives a verdict of its own.
        const auto [zlib_out, rc] = zlib_inflated(r.packed);
        EXPECT_EQ(rc, r.zlib_rc) << r.what;
        std::string out;
        EXPECT_EQ(inflate_zlib(r.packed, out, no_limit), r.expected) << r.what;
    }
}

// Damage inside the codes: wherever a byte is flipped, the verdict is never a whole stream with
// other contents, and nothing is read outside the input.
TEST(Inflate, AFlippedByteAnywhereNeverPassesForWhole) {
    const std::string contents = tape_like(5'000, 9);
    const std::string good = deflated(contents, 9, Z_DEFAULT_STRATEGY);
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // The exclusive or flips one bit, so the byte is sure to differ from the good one.
        bad[at] = char(bad[at] ^ 0x10);
        std::string out;
        const inflated got = inflate_zlib(bad, out, no_limit);
        // A flip in the unused bits that pad the last block to a byte changes no contents, so
        // whole is accepted when the contents match.
        EXPECT_TRUE(got != inflated::whole || out == contents) << "flipped at " << at;
        EXPECT_EQ(got == inflated::whole, zlib_inflated(bad).second == Z_STREAM_END) << "flipped at " << at;
    }
}

TEST(Inflate, StopsAtTheLimit) {
    const std::string contents(100'000, 'a');
    const std::string packed = deflated(contents, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    // The limit is inclusive: 100'000 bytes fail at 99'999 and pass at 100'000.
    EXPECT_EQ(inflate_zlib(packed, out, 99'999), inflated::too_long);
    EXPECT_LE(out.size(), 99'999u);
    // Output is appended, so what the first call left must go before the second.
    out.clear();
    EXPECT_EQ(inflate_zlib(packed, out, 100'000), inflated::whole);
}

}  // namespace
