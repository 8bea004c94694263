// SHA-256 (FIPS 180-4), for the ids of whole games and of tapes: the same digest on every build,
// the browser's and the Windows game's among them, with no library to link.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

class sha256 {
public:
    static constexpr size_t digest_size = 32;

    sha256();
    void add(std::string_view bytes);
    // The digest of everything added so far, in lowercase hex; more may be added after.
    std::string hex() const;

private:
    static constexpr size_t block_size = 64;
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, block_size> pending_{};
    size_t pending_size_ = 0;
    uint64_t total_bytes_ = 0;
};

// The hex digest of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace machine
