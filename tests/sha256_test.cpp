// SHA-256 against the standard's examples and the lengths at which its padding takes another block.
#include <gtest/gtest.h>

#include <string>

#include "machine/sha256.h"

namespace {

std::string counting(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += char(i);
    return bytes;
}

TEST(Sha256, GivesTheStandardsDigests) {
    struct example {
        std::string bytes;
        const char* digest;
    };
    const example examples[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Around the block's 64 bytes, where the padding and the length need a block more or not.
        {counting(55), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {counting(56), "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {counting(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {counting(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {counting(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    };
    for (const example& e : examples) EXPECT_EQ(machine::sha256_hex(e.bytes), e.digest) << e.bytes.size();
}

// A million bytes added in pieces that straddle the blocks, the digest read midway and added to
// after, as the replay reads its game's digest at the final score and goes on.
TEST(Sha256, AddsInPiecesAndReadsMidway) {
    machine::sha256 h;
    const std::string piece(37, 'a');
    size_t added = 0;
    for (; added + piece.size() <= 500'000; added += piece.size()) h.add(piece);
    h.add(std::string(500'000 - added, 'a'));
    EXPECT_EQ(h.hex(), machine::sha256_hex(std::string(500'000, 'a')));
    h.add(std::string(500'000, 'a'));
    EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
