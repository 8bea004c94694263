// The address ranges an operator bans from posting.
#include "hall/bans.h"

#include <algorithm>

#include "machine/options.h"
#include "machine/os/ip_address.h"

namespace hall {

namespace {

constexpr size_t bits_a_byte = 8;

struct range {
    machine::os::ip_bytes base;
    size_t bits;
};

// Without a slash the whole text is the address and the prefix covers all its bits, 32 for a
// four-byte address.
std::optional<range> read_range(std::string_view text) {
    const size_t slash = text.find('/');
    const auto base = machine::os::ip_address_bytes(std::string(text.substr(0, slash)));
    if (!base) return std::nullopt;
    const size_t all = base->size * bits_a_byte;
    size_t bits = all;
    if (slash != std::string_view::npos) {
        const auto given = options::whole_number<size_t>(text.substr(slash + 1), 0, all);
        if (!given) return std::nullopt;
        bits = *given;
    }
    return range{*base, bits};
}

// Whether the first bits of a and b agree.
bool same_prefix(const machine::os::ip_bytes& a, const machine::os::ip_bytes& b, size_t bits) {
    // Addresses of different lengths never match, so an IPv4 range does not cover IPv6 addresses.
    if (a.size != b.size) return false;
    for (size_t i = 0; i < a.size && bits > 0; ++i, bits -= std::min(bits, bits_a_byte)) {
        // A /20 compares two bytes in full and the third under 0xF0, then stops. With 0 bits the
        // loop does not run, and every address of that length matches.
        const unsigned mask = bits >= bits_a_byte ? 0xFFU : (0xFFU << (bits_a_byte - bits)) & 0xFFU;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> ban_range(std::string_view text) {
    auto r = read_range(text);
    if (!r) return std::nullopt;
    for (size_t i = 0; i < r->base.size; ++i) {
        // Bits of byte i inside the prefix: 8, 8, 4, 0 for a /20. The comparison comes first
        // because the unsigned subtraction would wrap.
        const size_t kept = std::min(bits_a_byte, r->bits > i * bits_a_byte ? r->bits - i * bits_a_byte : 0);
        r->base.bytes[i] &= uint8_t(kept == 0 ? 0 : (0xFFU << (bits_a_byte - kept)) & 0xFFU);
    }
    return machine::os::ip_bytes_text(r->base) + "/" + std::to_string(r->bits);
}

// The ranges are parsed again on each call, and one that cannot be read is skipped.
bool is_banned(const std::string& address, const std::vector<std::string>& ranges) {
    const auto a = machine::os::ip_address_bytes(address);
    if (!a) return false;
    for (const std::string& text : ranges)
        if (const auto r = read_range(text); r && same_prefix(*a, r->base, r->bits)) return true;
    return false;
}

}  // namespace hall
