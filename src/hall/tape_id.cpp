// The tapes' ids.
#include "hall/tape_id.h"

#include <algorithm>

#include "machine/sha256.h"

namespace hall {

std::string tape_id(std::string_view bytes) { return machine::sha256_hex(bytes); }

// The length is tested too, as all_of alone would pass an empty text; uppercase hex fails, so each
// digest has one spelling.
bool is_tape_id(std::string_view text) {
    return text.size() == id_length && std::all_of(text.begin(), text.end(), [](char ch) {
               return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
           });
}

}  // namespace hall
