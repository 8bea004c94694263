// IP addresses on POSIX systems: inet_pton and inet_ntop over sockaddr_in and sockaddr_in6.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "machine/os/ip_address.h"

namespace machine::os {

// The parse function copies a whole IPv4 or IPv6 socket address into bytes_, which get() hands out
// as a sockaddr, so a platform whose largest address needs more room or stricter alignment must
// not build.
static_assert(sizeof(sockaddr_storage) <= listen_address::room && alignof(sockaddr_storage) <= 8);

bool is_ip_address(const std::string& text) {
    // Sized for IPv6's 16 bytes, so the 4 bytes of an IPv4 address fit as well.
    unsigned char parsed[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), parsed) == 1 || inet_pton(AF_INET6, text.c_str(), parsed) == 1;
}

std::string ip_address_text(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a != nullptr) {
        if (a->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
        else if (a->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    }
    return text;
}

std::optional<listen_address> listen_address::parse(const std::string& text, uint16_t port) {
    listen_address out;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // Socket addresses hold the port in network byte order: 8080 (0x1F90) is stored as the bytes
    // 1F 90.
    v6.sin6_port = htons(port);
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
