// SHA-256 as FIPS 180-4 defines it.
#include "machine/sha256.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

// Turns a stream of bytes into a SHA-256 digest while holding back at most one unfinished 64-byte
// block. add gathers input in pending_ and hands each full block to compress, which folds it into
// state_. hex pads and finishes a copy of the object, then prints the copy's state, so the running
// hash is never closed. sha256_hex runs these steps for a single string.
constexpr std::array<uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr std::array<uint32_t, 8> initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// The padding's first byte, and the room its closing bit count takes in the last block.
constexpr uint8_t pad_first = 0x80;
constexpr size_t length_bytes = 8;

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

}  // namespace

sha256::sha256() : state_(initial_state) {}

void sha256::compress(const uint8_t* block) {
    std::array<uint32_t, 64> w{};
    // Bytes join most significant first whatever the host's byte order: 61 62 63 80 becomes
    // 0x61626380.
    for (size_t i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds change a copy, because the old state is added back to their result at the end.
    std::array<uint32_t, 8> v = state_;
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
        const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
        const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
        const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t t2 = s0 + majority;
        // The whole right side is built from the old v before the assignment, so the shift down by
        // one place needs no temporaries.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (size_t i = 0; i < 8; ++i) state_[i] += v[i];
}

void sha256::add(std::string_view bytes) {
    total_bytes_ += bytes.size();
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        // pending_size_ is below block_size on each pass, so n is at least 1 and the loop
        // advances. Given 70 bytes, an empty object compresses 64 and keeps 6.
        const size_t n = std::min(left, block_size - pending_size_);
        std::memcpy(pending_.data() + pending_size_, data, n);
        pending_size_ += n;
        data += n;
        left -= n;
        if (pending_size_ == block_size) {
            compress(pending_.data());
            pending_size_ = 0;
        }
    }
}

std::string sha256::hex() const {
    sha256 last = *this;
    // The length comes from this object, since the padding raises the copy's total_bytes_ as well.
    const uint64_t bits = total_bytes_ * 8;
    const char first = char(pad_first);
    last.add(std::string_view(&first, 1));
    // Zeros run until 8 bytes are left in a block. A 3-byte message needs 52 of them; one of 60
    // bytes has no room for the length, so 3 zeros fill its block and 56 more start another.
    const char zero = 0;
    while (last.pending_size_ != block_size - length_bytes) last.add(std::string_view(&zero, 1));
    char length[length_bytes];
    for (size_t i = 0; i < length_bytes; ++i) length[i] = char(uint8_t(bits >> (8 * (length_bytes - 1 - i))));
    // These 8 bytes fill the block exactly, so add compresses it and state_ is final.
    last.add(std::string_view(length, length_bytes));
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const uint32_t word : last.state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 15];
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    sha256 h;
    h.add(bytes);
    return h.hex();
}

}  // namespace machine
