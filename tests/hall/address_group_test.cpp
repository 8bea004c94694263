// The groups the front counts its clients by: an IPv4 address alone, an IPv6 address by its /64.
#include <gtest/gtest.h>

#include <string>

#include "machine/os/ip_address.h"

namespace {

TEST(address_group, ipv6_by_its_64_ipv4_alone) {
    struct group_case {
        const char* address;
        const char* group;
    };
    const group_case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:ffff::", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},  // an IPv4 client on a dual-stack socket
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const group_case& c : cases) EXPECT_EQ(machine::os::ip_address_group(c.address), c.group) << c.address;
}

TEST(address_group, canonical_text_for_comparing_proxies) {
    EXPECT_EQ(machine::os::canonical_ip_address("0:0:0:0:0:0:0:1"), "::1");
    EXPECT_EQ(machine::os::canonical_ip_address("::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(machine::os::canonical_ip_address("127.0.0.1"), "127.0.0.1");
    EXPECT_FALSE(machine::os::canonical_ip_address("127.0.0.1, 10.0.0.1"));
    EXPECT_FALSE(machine::os::canonical_ip_address(""));
}

}  // namespace
