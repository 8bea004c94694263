// The tapes' ids, from OpenSSL's SHA-256.
#include "hall/tape_id.h"

#include <openssl/evp.h>

#include <algorithm>

namespace hall {

// Turns a tape's bytes into the name it is kept under, two hex digits per digest byte, and checks
// text against that same form.
std::string tape_id(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half comes first: a byte of 0xAF adds "a", then "f".
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 15];
    }
    return id;
}

bool is_tape_id(std::string_view text) {
    // Uppercase digits are refused, so a digest has just one accepted spelling.
    return text.size() == id_length && std::all_of(text.begin(), text.end(), [](char ch) {
               return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
           });
}

}  // namespace hall
