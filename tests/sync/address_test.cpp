/*
 * Checks the sync layer's address handling. parse_socket_address accepts only strict numeric IPv4
 * and bracketed IPv6 literals with a port, and reports failures with the input text. parse_ipv6
 * places groups around "::" and embedded IPv4 tails. order_local_ipv4 filters and orders adapter
 * addresses, including those converted from the platform list by adapter_addresses. ReplayCache
 * keeps a bounded set of nonces, evicting the oldest first, and frame_nonce reads a nonce from the
 * front of a sealed body.
 */
#include "sync/address.hpp"

#include <gtest/gtest.h>

#include "sync/local_addrs.hpp"
#include "sync/replay_cache.hpp"

namespace quorvel::sync {
namespace {

// ---- socket address literals ------------------------------------------------

class SocketAddressValid : public ::testing::TestWithParam<std::string> {};

// Leading zeros are accepted in the port ("00080") but, per the invalid list, not in IPv4 octets.
// A zone after % is accepted only as a number.
TEST_P(SocketAddressValid, Parses) {
    auto r = parse_socket_address(GetParam());
    EXPECT_TRUE(r) << GetParam() << " -> " << r.error();
}

INSTANTIATE_TEST_SUITE_P(
    Literals, SocketAddressValid,
    ::testing::Values("192.168.1.5:47421", "0.0.0.0:0", "255.255.255.255:65535", "10.0.0.1:00080",
                      "[fe80::1]:80", "[::]:1", "[::1]:47421", "[1:2:3:4:5:6:7:8]:9",
                      "[1:2:3:4:5:6:7::]:9", "[::2:3:4:5:6:7:8]:9", "[FE80::ABCD]:1",
                      "[::ffff:192.168.1.5]:80", "[64:ff9b::1.2.3.4]:80", "[fe80::1%2]:80"));

class SocketAddressInvalid : public ::testing::TestWithParam<std::string> {};

// The error is a fixed prefix followed by the exact input, including any stray spaces.
TEST_P(SocketAddressInvalid, RefusedWithTheAddressText) {
    auto r = parse_socket_address(GetParam());
    ASSERT_FALSE(r) << GetParam();
    EXPECT_EQ(r.error(), "地址无效: " + GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Literals, SocketAddressInvalid,
    ::testing::Values(
        // What the C library's lenient readers would take.
        "127.1:80", "0x7f.0.0.1:80", "0177.0.0.1:80", "192.168.001.5:80", "2130706433:80",
        // Malformed IPv4 and ports.
        "256.0.0.1:80", "1.2.3:80", "1.2.3.4.5:80", "1.2.3.4.:80", "1..3.4:80", "1.2.3.4",
        "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:+80", "1.2.3.4:-1", "1.2.3.4: 80", " 1.2.3.4:80",
        "1.2.3.4:80 ", "1.2.3.4:80x", "１.2.3.4:80",
        // Host names and IPv6 outside brackets.
        "localhost:80", "my-pc:47421", "fe80::1:80", "::1:80",
        // Malformed IPv6.
        "[fe80::1]", "[fe80::1]:", "[fe80::1]80", "[fe80::1:80", "[]:80", "[:]:80",
        "[1:2:3:4:5:6:7:8:9]:1", "[1:2:3:4:5:6:7:8::]:1", "[1::2::3]:1", "[12345::]:1",
        "[1.2.3.4::]:1", "[::1.2.3]:1", "[::ffff:1.2.3.4:5]:1", "[fe80::1%]:80",
        "[fe80::1%eth0]:80", "[g::1]:80", "[[::1]]:80"));

TEST(SocketAddress, FieldsOfParsedAddresses) {
    auto v4 = parse_socket_address("192.168.1.5:047421");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family, SocketAddress::Family::ipv4);
    EXPECT_EQ(v4->port, 47421);
    EXPECT_EQ(v4->host, "192.168.1.5");
    EXPECT_EQ((Ipv4{v4->ip[0], v4->ip[1], v4->ip[2], v4->ip[3]}), (Ipv4{192, 168, 1, 5}));
    EXPECT_EQ(to_platform(*v4), (platform::SocketAddress{"192.168.1.5", 47421}));

    auto v6 = parse_socket_address("[fe80::a:1.2.3.4%7]:80");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family, SocketAddress::Family::ipv6);
    EXPECT_EQ(v6->scope_id, 7u);
    EXPECT_EQ(v6->host, "fe80::a:1.2.3.4%7");
    const Ipv6 expected{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 1, 2, 3, 4};
    EXPECT_EQ(v6->ip, expected);
}

// In "1::2" the first group fills bytes 0–1 and the last fills bytes 14–15. In "1:2:3:4:5:6:7::"
// the "::" stands for the last group only, so byte 13 holds 7 and byte 15 holds 0. Nine groups, or
// seven without "::", are refused.
TEST(Ipv6, DoubleColonFillsTheRightGroups) {
    const auto a = parse_ipv6("1::2");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Ipv6{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    const auto b = parse_ipv6("1:2:3:4:5:6:7::");
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[15], 0);
    EXPECT_EQ((*b)[13], 7);
    EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7:8:9"));
    EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7"));
}

// ---- local addresses ---------------------------------------------------------

std::vector<std::string> order(std::vector<AdapterAddress> in) { return order_local_ipv4(in); }

TEST(LocalAddresses, FiltersThenPutsTenFirst) {
    EXPECT_EQ(order({{"192.168.1.5"}, {"10.8.0.2"}, {"127.0.0.1"}, {"169.254.3.4"}, {"10.0.0.7"}}),
              (std::vector<std::string>{"10.8.0.2", "10.0.0.7", "192.168.1.5"}));
}

TEST(LocalAddresses, LeavesOutWhatCannotBeReachedFromTheLan) {
    EXPECT_EQ(order({{"0.0.0.0"},
                     {"127.5.5.5"},
                     {"169.254.0.1"},
                     {"172.16.0.3", /*preferred=*/false},
                     {"fe80::1"},
                     {"not an address"},
                     {"169.253.0.1"},
                     {"100.64.0.1"}}),
              (std::vector<std::string>{"169.253.0.1", "100.64.0.1"}));
    EXPECT_TRUE(order({{"127.0.0.1"}, {"169.254.3.4"}}).empty());
    EXPECT_TRUE(order({}).empty());
}

TEST(LocalAddresses, OnlyAdjacentDuplicatesAreDropped) {
    EXPECT_EQ(order({{"192.168.1.5"}, {"192.168.1.5"}}), (std::vector<std::string>{"192.168.1.5"}));
    // Two copies that end up next to each other after sorting become one.
    EXPECT_EQ(order({{"10.0.0.1"}, {"192.168.1.5"}, {"10.0.0.1"}}),
              (std::vector<std::string>{"10.0.0.1", "192.168.1.5"}));
    // Another address between them keeps both.
    EXPECT_EQ(order({{"192.168.1.5"}, {"172.16.0.1"}, {"192.168.1.5"}}),
              (std::vector<std::string>{"192.168.1.5", "172.16.0.1", "192.168.1.5"}));
}

TEST(LocalAddresses, PlatformListKeepsTheAddressStateOnly) {
    // Interface flags play no part; the address's own state does.
    std::vector<platform::LocalAddress> from_platform{
        {"lo", "127.0.0.1", true, true, false, true},
        {"eth0", "192.168.1.5", false, false, false, false},
        {"eth1", "10.0.0.7", true, false, false, true, /*preferred=*/false},
    };
    // eth0 is kept although all its flags are false. eth1 goes because its address is not
    // preferred, and lo goes because its address is loopback.
    EXPECT_EQ(order_local_ipv4(adapter_addresses(from_platform)),
              (std::vector<std::string>{"192.168.1.5"}));
}

// ---- replay cache ------------------------------------------------------------

Nonce nonce(uint8_t tag) {
    // The tag goes in byte 0 and its complement in byte 11, so distinct tags give distinct nonces.
    Nonce n{};
    n[0] = tag;
    n[11] = static_cast<uint8_t>(~tag);
    return n;
}

// With capacity 3, after 1, 2 and 3 are recorded, adding 4 evicts 1. Repeats of 2 and 4 are then
// refused without refreshing them, so adding 5 evicts 2 and keeps 3.
TEST(ReplayCache, RepeatIsRefusedUntilEvicted) {
    ReplayCache cache(3);
    EXPECT_TRUE(cache.check_and_record(nonce(1)));
    EXPECT_FALSE(cache.check_and_record(nonce(1)));
    EXPECT_TRUE(cache.check_and_record(nonce(2)));
    EXPECT_TRUE(cache.check_and_record(nonce(3)));
    EXPECT_EQ(cache.size(), 3u);
    // A fourth pushes out the oldest; memory stays at the capacity.
    EXPECT_TRUE(cache.check_and_record(nonce(4)));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.contains(nonce(1)));
    EXPECT_FALSE(cache.check_and_record(nonce(2)));
    EXPECT_FALSE(cache.check_and_record(nonce(4)));
    // A refused repeat does not count as recent use: 2 is still the oldest.
    EXPECT_TRUE(cache.check_and_record(nonce(5)));
    EXPECT_FALSE(cache.contains(nonce(2)));
    EXPECT_TRUE(cache.contains(nonce(3)));
}

// The key is the SHA-256 of a fixed text. The nonce must equal the first bytes of the sealed body,
// and an 11-byte body is too short to yield one.
TEST(ReplayCache, NonceOfASealedBody) {
    const crypto::Key32 key = crypto::sha256(std::string_view("0123456789abcdef"));
    crypto::Bytes body = crypto::seal(key, std::vector<uint8_t>{1, 2, 3}).value();
    auto n = frame_nonce(body);
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::equal(n->begin(), n->end(), body.begin()));
    EXPECT_FALSE(frame_nonce(std::vector<uint8_t>(11, 0)));
}

}  // namespace
}  // namespace quorvel::sync
