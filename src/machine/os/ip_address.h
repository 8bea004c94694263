// IP addresses as a server reads and writes them: checked, told as text, and made into the
// platform's socket address for a library that listens on one. The hall's; the game's builds have none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct sockaddr;  // the platform's socket address, as the HTTP library takes and gives it

namespace machine::os {

// Whether the text is an IPv4 or an IPv6 address ("192.0.2.1", "::1").
bool is_ip_address(const std::string& text);

// An address's bytes in network order: 4 of them for IPv4, an IPv4-mapped IPv6 address
// ("::ffff:192.0.2.1", as a dual-stack socket gives an IPv4 peer) among them, 16 for IPv6.
struct ip_bytes {
    std::array<uint8_t, 16> bytes{};
    size_t size = 0;
};

std::optional<ip_bytes> ip_address_bytes(const std::string& text);
// The address in its usual text ("192.0.2.1", "2001:db8::1").
std::string ip_bytes_text(const ip_bytes& address);

// A peer's address as text; "?" for none, or for a family other than IPv4's and IPv6's.
std::string ip_address_text(const sockaddr* address);

// The address in the platform's own form of text ("::1" for "0:0:0:0:0:0:0:1"), or nothing when
// it is no address; an IPv4 address mapped into IPv6 is given as the IPv4 address.
std::optional<std::string> canonical_ip_address(const std::string& text);

// The group the address's owner is counted by: an IPv4 address alone, an IPv6 address's /64 (what
// one subscriber is given), as text ("2001:db8:0:1::/64"); the text as given when it is no address.
std::string ip_address_group(const std::string& text);

// Ends both directions of a connected socket at once, its descriptor left open: the library that
// holds it then sees it closed, and closes it.
void cut_connection(int descriptor);

// Closes a listening socket that the library has let go of.
void close_socket(int descriptor);

// An address and port to listen on.
class listen_address {
public:
    // Nothing when the text is neither an IPv4 nor an IPv6 address.
    static std::optional<listen_address> parse(const std::string& text, uint16_t port);

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes_); }
    bool ipv6() const { return ipv6_; }

    // Room for any of the platform's socket addresses.
    static constexpr size_t room = 128;

private:
    listen_address() = default;
    alignas(8) unsigned char bytes_[room] = {};
    bool ipv6_ = false;
};

}  // namespace machine::os
