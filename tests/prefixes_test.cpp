#include <gtest/gtest.h>

#include "config/prefixes.hpp"

namespace {

using sa::platform::AddressEntry;
using sa::platform::AddressFamily;

AddressEntry v4(const char* address) { return {"eth0", AddressFamily::ipv4, address}; }

TEST(Prefixes, TakesTheFirstThreeFieldsOfUsableIpv4Addresses) {
    const std::vector<AddressEntry> entries = {
        {"lo", AddressFamily::link, ""},
        v4("127.0.0.1"),
        v4("10.20.30.40"),
        v4("10.20.30.41"),  // same network: one prefix
        {"eth0", AddressFamily::ipv6, "fe80::1"},
        {"eth0", AddressFamily::ipv6, "::ffff:192.168.5.5"},
        {"eth1", AddressFamily::other, ""},
        v4("192.168.1.7"),
        v4("010.001.002.003"),  // the system's own text, not normalised
    };
    EXPECT_EQ(sa::prefixes_from_entries(entries), (std::set<std::string>{"10.20.30", "192.168.1", "010.001.002"}));
}

TEST(Prefixes, RefusesAddressTextsThatAreNotFourDigitFields) {
    for (const char* address :
         {"", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", " 1.2.3.4", "1.2.3.", ".1.2.3", "1.2.3.x", "127.5.5.5"}) {
        EXPECT_TRUE(sa::prefixes_from_entries({v4(address)}).empty()) << address;
    }
}

TEST(Prefixes, OnlyLoopbackGivesNone) {
    EXPECT_TRUE(sa::prefixes_from_entries({v4("127.0.0.1"), {"lo", AddressFamily::ipv6, "::1"}}).empty());
}

}  // namespace
