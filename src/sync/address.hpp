#pragma once
// Socket address literals as peers are stored: "host:port" where host is a
// dotted IPv4 address or a bracketed IPv6 address. Host names are never
// resolved and nothing here asks the system's resolver, whose readers accept
// "127.1", hexadecimal and octal parts that no user meant as an address.
//
// Pure functions; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/network.hpp"

namespace quorvel::sync {

using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;

struct SocketAddress {
    enum class Family { ipv4, ipv6 };
    Family family = Family::ipv4;
    // The address in network order; an IPv4 address fills the first 4 bytes.
    Ipv6 ip{};
    uint32_t scope_id = 0;  // IPv6 zone index, 0 when none was written
    uint16_t port = 0;
    // The address as written, without brackets ("192.168.1.5", "fe80::1%2").
    std::string host;

    bool operator==(const SocketAddress&) const = default;
};

// Four decimal parts 0..255 separated by dots; a part has one to three digits
// and no leading zero ("0" itself is fine). Nothing else: no sign, no white
// space, no shortened or hexadecimal form.
std::optional<Ipv4> parse_ipv4(std::string_view text);

// The standard text form: up to eight groups of one to four hexadecimal
// digits, at most one "::" standing for one or more zero groups, and an
// optional dotted IPv4 address in place of the last two groups.
std::optional<Ipv6> parse_ipv6(std::string_view text);

// "a.b.c.d:port" or "[ipv6]:port" / "[ipv6%zone]:port" with a numeric zone.
// The port is one or more decimal digits (leading zeros allowed), 0..65535,
// with no sign. Anything else fails with "地址无效: " followed by the text.
Result<SocketAddress> parse_socket_address(std::string_view text);

// The platform's form of the address, for connecting.
platform::SocketAddress to_platform(const SocketAddress& address);

// Dotted-decimal text of an IPv4 address.
std::string format_ipv4(const Ipv4& ip);

}  // namespace quorvel::sync
