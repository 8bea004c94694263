// The posts-a-minute table on a clock of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "hall/rate_limit.h"

namespace {

using clock_type = hall::rate_limit::clock;

std::string address(size_t n) {
    return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
}

TEST(rate_limit, an_address_held_back_stays_held_whatever_else_arrives) {
    hall::rate_limit limit(3);
    clock_type::time_point now{};
    int retry = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limit.allow("192.0.2.1", now, retry));
    ASSERT_FALSE(limit.allow("192.0.2.1", now, retry));

    // More addresses than the table keeps, each once, after the held one.
    for (size_t n = 0; n <= hall::rate_limit::most_addresses; ++n) {
        now += std::chrono::milliseconds(1);
        ASSERT_TRUE(limit.allow(address(n), now, retry));
    }
    EXPECT_LE(limit.size(), hall::rate_limit::most_addresses + 1);
    EXPECT_FALSE(limit.allow("192.0.2.1", now, retry)) << "the held address was forgotten";
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 60);

    // Once its minute has passed it may post again, and it may then be forgotten like any other.
    now = clock_type::time_point{} + hall::rate_limit::window;
    EXPECT_TRUE(limit.allow("192.0.2.1", now, retry));
}

TEST(rate_limit, the_longest_quiet_address_goes_first) {
    hall::rate_limit limit(2);
    clock_type::time_point now{};
    int retry = 0;
    ASSERT_TRUE(limit.allow("192.0.2.1", now, retry));
    ASSERT_TRUE(limit.allow("192.0.2.2", now, retry));
    ASSERT_TRUE(limit.allow("192.0.2.2", now, retry));  // 192.0.2.2 is now held
    now += std::chrono::seconds(1);
    ASSERT_TRUE(limit.allow("192.0.2.1", now, retry));  // 192.0.2.1 is held too, and quiet for less long
    for (size_t n = 0; n < hall::rate_limit::most_addresses; ++n) ASSERT_TRUE(limit.allow(address(n), now, retry));
    EXPECT_FALSE(limit.allow("192.0.2.1", now, retry));
    EXPECT_FALSE(limit.allow("192.0.2.2", now, retry));
    // The first of the once-posting addresses went to make room; it starts afresh.
    EXPECT_TRUE(limit.allow(address(0), now, retry));
    EXPECT_TRUE(limit.allow(address(0), now, retry));
    EXPECT_LE(limit.size(), hall::rate_limit::most_addresses + 2);
}

}  // namespace
