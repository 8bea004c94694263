// IP addresses on POSIX systems: inet_pton and inet_ntop over sockaddr_in and sockaddr_in6.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "machine/os/ip_address.h"

namespace machine::os {

// listen_address::get() hands out its byte buffer as a sockaddr, so the buffer must be large
// enough and aligned for any address type of the platform; a platform where it isn't fails to
// compile here.
static_assert(sizeof(sockaddr_storage) <= listen_address::room && alignof(sockaddr_storage) <= 8);

bool is_ip_address(const std::string& text) {
    // Sized for the larger family, since the same buffer takes IPv4's 4 bytes or IPv6's 16.
    unsigned char parsed[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), parsed) == 1 || inet_pton(AF_INET6, text.c_str(), parsed) == 1;
}

std::optional<ip_bytes> ip_address_bytes(const std::string& text) {
    ip_bytes out;
    if (inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
        out.size = 4;
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(out.bytes.data(), v6.s6_addr + 12, 4);
        out.size = 4;
    } else {
        std::memcpy(out.bytes.data(), v6.s6_addr, 16);
        out.size = 16;
    }
    return out;
}

std::string ip_bytes_text(const ip_bytes& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    // Any size but 4 is read as IPv6, so a default ip_bytes prints as "::".
    inet_ntop(address.size == 4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}

std::string ip_address_text(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a != nullptr) {
        // The family field tells which structure the pointer really refers to, so it is read
        // before either cast.
        if (a->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
        else if (a->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    }
    return text;
}

namespace {

constexpr size_t ipv6_group_bytes = 8;  // a /64
constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The address as IPv4's four bytes or IPv6's sixteen, a mapped IPv4 address as its four.
std::optional<std::pair<int, in6_addr>> parse_address(const std::string& text) {
    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // The four bytes go to the front of the in6_addr, where inet_ntop reads them for AF_INET;
        // one type thus carries both families, and the paired family must travel with it.
        std::memcpy(&v6, &v4, sizeof v4);
        return std::pair{AF_INET, v6};
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    // Without this step ip_address_group would put every mapped IPv4 address into the single group
    // "::/64".
    if (std::memcmp(&v6, mapped_prefix, sizeof mapped_prefix) == 0) {
        in6_addr mapped{};
        std::memcpy(&mapped, reinterpret_cast<const unsigned char*>(&v6) + sizeof mapped_prefix, sizeof(in_addr));
        return std::pair{AF_INET, mapped};
    }
    return std::pair{AF_INET6, v6};
}

std::string address_text(int family, const in6_addr& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(family, &a, text, sizeof text);
    return text;
}

}  // namespace

std::optional<std::string> canonical_ip_address(const std::string& text) {
    const auto parsed = parse_address(text);
    if (!parsed) return std::nullopt;
    return address_text(parsed->first, parsed->second);
}

std::string ip_address_group(const std::string& text) {
    auto parsed = parse_address(text);
    if (!parsed) return text;
    if (parsed->first == AF_INET) return address_text(AF_INET, parsed->second);
    // Clearing the last 8 bytes turns "2001:db8:0:1:a:b:c:d" into "2001:db8:0:1::", so all
    // addresses of one /64 give the same text.
    std::memset(reinterpret_cast<unsigned char*>(&parsed->second) + ipv6_group_bytes, 0,
                sizeof(in6_addr) - ipv6_group_bytes);
    return address_text(AF_INET6, parsed->second) + "/64";
}

// As shutdown doesn't free the descriptor, its number can't pass to a new connection before the
// holder closes it.
void cut_connection(int descriptor) { shutdown(descriptor, SHUT_RDWR); }

void close_socket(int descriptor) { close(descriptor); }

std::optional<listen_address> listen_address::parse(const std::string& text, uint16_t port) {
    listen_address out;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // A mapped IPv4 address stays IPv6 here, unlike in parse_address.
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        std::memcpy(out.bytes_, &v6, sizeof v6);
        out.ipv6_ = true;
        return out;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    std::memcpy(out.bytes_, &v4, sizeof v4);
    return out;
}

}  // namespace machine::os
