// Deflate decoding with canonical Huffman codes read a bit at a time: small rather than fast, as
// a tape is read once, whole, before its replay starts.
#include "machine/zlib/inflate.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace machine::zlib {

namespace {

// Bounds the lengths build may be given, as they index count and offset directly. Three-bit
// lengths stop at 7 and decoded ones at 15, so both stay inside.
constexpr int max_code_bits = 15;
constexpr size_t max_literal_codes = 286;
constexpr size_t max_distance_codes = 30;
constexpr size_t code_length_codes = 19;
// Two more than a dynamic block may have: the fixed code gives lengths to 286 and 287 as well,
// though codes() refuses them. As the largest alphabet it also sizes huffman::symbol.
constexpr size_t fixed_literal_codes = 288;
constexpr int end_of_block = 256;
constexpr int first_length_symbol = 257;
constexpr uint32_t adler_base = 65521;
constexpr unsigned zlib_method_deflate = 8;
constexpr unsigned largest_window_code = 7;
constexpr unsigned preset_dictionary = 0x20;
constexpr unsigned header_check = 31;

// Indexed by symbol - 257, with the extra bits added to the base: symbol 266 is index 9, base 13
// with one extra bit, so a length of 13 or 14.
constexpr std::array<uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same scheme for distances: symbol 4 has base 5 and one extra bit, so 5 or 6. The last one
// reaches 24577 + 8191 = 32768.
constexpr std::array<uint16_t, 30> distance_base = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> distance_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code-length code's lengths come in.
constexpr std::array<uint8_t, code_length_codes> length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

struct cut_off {};   // the input ends inside the stream
struct broken {};    // the stream breaks deflate's rules
struct overflow {};  // the contents pass the limit

// A canonical code: how many codes each bit length has, and the symbols in code order.
struct huffman {
    // count[0] holds the symbols that have no code. build subtracts it to get codes, and decode
    // starts at length 1, past it.
    std::array<uint16_t, max_code_bits + 1> count{};
    int codes = 0;
    std::array<uint16_t, fixed_literal_codes> symbol{};
};

// Builds the code for lengths; how many codes short of complete it is, negative when it has
// more than the bits allow.
int build(huffman& h, const uint8_t* lengths, size_t n) {
    h.count.fill(0);
    for (size_t s = 0; s < n; ++s) ++h.count[lengths[s]];
    h.codes = int(n - h.count[0]);
    // An empty code counts as complete, so a block of literals alone may leave its distance code
    // empty. Decoding with it fails at the first bit, since no symbol is left to find.
    if (h.codes == 0) return 0;
    // Codes still free at the current length; one more bit doubles them. Lengths 1, 2, 2 give 2 -
    // 1 = 1, then 2 - 2 = 0, complete. A lone one-bit code ends at 16384.
    int left = 1;
    for (int len = 1; len <= max_code_bits; ++len) {
        left = 2 * left - h.count[size_t(len)];
        if (left < 0) return left;
    }
    std::array<uint16_t, max_code_bits + 1> offset{};
    for (size_t len = 1; len < max_code_bits; ++len) offset[len + 1] = uint16_t(offset[len] + h.count[len]);
    // Going through the symbols in rising order keeps those of one length sorted, as canonical
    // codes need. Lengths {2, 1, 2} give offsets 0 and 1 and the symbols 1, 0, 2, with the codes
    // 0, 10 and 11.
    for (size_t s = 0; s < n; ++s)
        if (lengths[s] != 0) h.symbol[offset[lengths[s]]++] = uint16_t(s);
    return left;
}

class inflater {
public:
    inflater(std::string_view in, std::string& out, size_t limit)
        : in_(in), out_(out), start_(out.size()), limit_(limit) {}

    inflated run() {
        // A failure at any depth below unwinds to here and becomes a result. What was appended
        // before it stays in out.
        try {
            header();
            bool last = false;
            while (!last) {
                last = bits(1) != 0;
                switch (bits(2)) {
                    case 0: stored(); break;
                    case 1: fixed(); break;
                    case 2: dynamic(); break;
                    default: throw broken{};
                }
            }
            checksum();
        } catch (const cut_off&) {
            return inflated::cut_short;
        } catch (const broken&) {
            return inflated::damaged;
        } catch (const overflow&) {
            return inflated::too_long;
        }
        // bits() takes a byte only when it runs short, so pos_ is exactly one past the checksum
        // here and anything beyond it is not part of the stream.
        return pos_ == in_.size() ? inflated::whole : inflated::trailing;
    }

private:
    uint8_t byte() {
        if (pos_ == in_.size()) throw cut_off{};
        return uint8_t(in_[pos_++]);
    }

    // The next need bits, the first of them the lowest.
    unsigned bits(int need) {
        // Fewer than eight bits wait here between calls. With one left, bits(3) adds a byte above
        // it, returns the low three and keeps six. bits(0) reads nothing and returns 0, which the
        // symbols without extra bits rely on.
        uint32_t value = bit_buffer_;
        while (bit_count_ < need) {
            value |= uint32_t(byte()) << bit_count_;
            bit_count_ += 8;
        }
        bit_buffer_ = value >> need;
        bit_count_ -= need;
        return value & ((1u << need) - 1);
    }

    void to_byte_boundary() {
        // What is dropped is the rest of a byte already taken, never a whole one, so the next
        // byte() continues in the right place.
        bit_buffer_ = 0;
        bit_count_ = 0;
    }

    void put(char c) {
        // Counted from start_, so what out held beforehand does not use up the limit. Exactly
        // limit bytes pass; the next one throws.
        if (out_.size() - start_ >= limit_) throw overflow{};
        out_ += c;
    }

    void header() {
        const unsigned method = byte();
        const unsigned flags = byte();
        // The first two bytes, read as one big-endian number, must divide by 31: 0x78 0x01 is
        // 30721, or 31 * 991. A stream that needs a preset dictionary is refused, as there is none
        // to give it.
        if ((method & 0x0F) != zlib_method_deflate || (method >> 4) > largest_window_code ||
            (method << 8 | flags) % header_check != 0 || (flags & preset_dictionary) != 0)
            throw broken{};
    }

    void checksum() {
        to_byte_boundary();
        uint32_t stated = 0;
        // The checksum has its highest byte first, and covers this stream's output alone, hence
        // the substr from start_.
        for (int i = 0; i < 4; ++i) stated = stated << 8 | byte();
        if (stated != adler32(1, std::string_view(out_).substr(start_))) throw broken{};
    }

    void stored() {
        to_byte_boundary();
        const unsigned length = byte() | unsigned(byte()) << 8;
        const unsigned complement = byte() | unsigned(byte()) << 8;
        if (length != (~complement & 0xFFFFu)) throw broken{};
        for (unsigned i = 0; i < length; ++i) put(char(byte()));
    }

    int decode(const huffman& h) {
        // first is the lowest code of the current length and index its place in symbol. With the
        // code 0, 10, 11 for symbols 1, 0, 2, the bits 1, 0 miss at length 1, which leaves index 1
        // and first 2; then code 2 picks symbol[1], which is 0. A code's highest bit comes first,
        // unlike the numbers bits() reads.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_code_bits; ++len) {
            code |= int(bits(1));
            const int count = h.count[size_t(len)];
            if (code - count < first) return h.symbol[size_t(index + code - first)];
            index += count;
            // No longer code is left: these bits begin none, and more input would not help.
            if (index >= h.codes) break;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw broken{};
    }

    void codes(const huffman& literals, const huffman& distances) {
        for (;;) {
            const int symbol = decode(literals);
            if (symbol < end_of_block) {
                put(char(symbol));
                continue;
            }
            if (symbol == end_of_block) return;
            const size_t l = size_t(symbol - first_length_symbol);
            // Only the fixed code can get here with 286 or 287; a dynamic block has at most 286
            // literal codes, numbered to 285.
            if (l >= length_base.size()) throw broken{};
            const unsigned length = length_base[l] + bits(length_extra[l]);
            const size_t d = size_t(decode(distances));
            if (d >= distance_base.size()) throw broken{};
            const size_t distance = distance_base[d] + bits(distance_extra[d]);
            // A copy may not reach back past this stream's first byte into what out held before
            // it.
            if (distance > out_.size() - start_) throw broken{};
            // Byte by byte, because source and target may overlap: after "a", distance 1 and
            // length 4 append "aaaa", reading bytes this loop has just put. The index moves on as
            // out_ grows.
            for (unsigned i = 0; i < length; ++i) put(out_[out_.size() - distance]);
        }
    }

    void fixed() {
        // The fixed codes never change, so they are built at the first fixed block and kept for
        // the later ones.
        if (!fixed_built_) {
            std::array<uint8_t, fixed_literal_codes + max_distance_codes> lengths{};
            std::fill(lengths.begin(), lengths.begin() + 144, uint8_t(8));
            std::fill(lengths.begin() + 144, lengths.begin() + 256, uint8_t(9));
            std::fill(lengths.begin() + 256, lengths.begin() + 280, uint8_t(7));
            std::fill(lengths.begin() + 280, lengths.begin() + fixed_literal_codes, uint8_t(8));
            std::fill(lengths.begin() + fixed_literal_codes, lengths.end(), uint8_t(5));
            build(fixed_literals_, lengths.data(), fixed_literal_codes);
            // Thirty of the 32 five-bit codes are used, so this code is short of complete by
            // design and the result is not checked. decode throws on the two unused patterns.
            build(fixed_distances_, lengths.data() + fixed_literal_codes, max_distance_codes);
            fixed_built_ = true;
        }
        codes(fixed_literals_, fixed_distances_);
    }

    // A dynamic block's code may stop short of complete only when it is a single one-bit code.
    static void check_code(const huffman& h, int left) {
        if (left < 0 || (left > 0 && !(h.codes == 1 && h.count[1] == 1))) throw broken{};
    }

    void dynamic() {
        // The three counts come before the lengths, in this order. Five bits can state up to 288
        // literal and 32 distance codes, more than lengths has room for, hence the check before
        // anything is stored.
        const size_t literal_count = bits(5) + size_t(first_length_symbol);
        const size_t distance_count = bits(5) + 1;
        const size_t length_count = bits(4) + 4;
        if (literal_count > max_literal_codes || distance_count > max_distance_codes) throw broken{};

        std::array<uint8_t, max_literal_codes + max_distance_codes> lengths{};
        for (size_t i = 0; i < length_count; ++i) lengths[length_order[i]] = uint8_t(bits(3));
        huffman length_code;
        // Unlike the two codes built from it, this one must be complete. All lengths zero passes
        // here, but the first decode then throws.
        if (build(length_code, lengths.data(), code_length_codes) != 0) throw broken{};

        // Both codes' lengths form one run, so a repeat may begin among the literals and end among
        // the distances.
        const size_t total = literal_count + distance_count;
        lengths.fill(0);
        for (size_t index = 0; index < total;) {
            const int symbol = decode(length_code);
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t repeated = 0;
            size_t times = 0;
            if (symbol == 16) {
                // Symbol 16 repeats the length before it, and at the start there is none.
                if (index == 0) throw broken{};
                repeated = lengths[index - 1];
                times = 3 + bits(2);
            } else if (symbol == 17) {
                times = 3 + bits(3);
            } else {
                times = 11 + bits(7);
            }
            // A repeat can be as long as 11 + 127 = 138, so it is checked before it is written.
            if (index + times > total) throw broken{};
            for (size_t i = 0; i < times; ++i) lengths[index++] = repeated;
        }
        // Without a code for the end of the block, codes() could never return normally.
        if (lengths[end_of_block] == 0) throw broken{};

        huffman literals, distances;
        check_code(literals, build(literals, lengths.data(), literal_count));
        check_code(distances, build(distances, lengths.data() + literal_count, distance_count));
        codes(literals, distances);
    }

    std::string_view in_;
    size_t pos_ = 0;
    uint32_t bit_buffer_ = 0;
    int bit_count_ = 0;
    std::string& out_;
    size_t start_;
    size_t limit_;
    bool fixed_built_ = false;
    huffman fixed_literals_, fixed_distances_;
};

}  // namespace

uint32_t adler32(uint32_t before, std::string_view bytes) {
    uint32_t a = before & 0xFFFF, b = before >> 16;
    // a sums the bytes and b sums the values of a, both reduced at each byte so neither overflows.
    // From 1, the byte 97 makes both 98, giving 0x00620062, which can be passed back as before to
    // carry on.
    for (const unsigned char c : bytes) {
        a = (a + c) % adler_base;
        b = (b + a) % adler_base;
    }
    return b << 16 | a;
}

inflated inflate_zlib(std::string_view packed, std::string& out, size_t limit) {
    return inflater(packed, out, limit).run();
}

}  // namespace machine::zlib
